// OpenProtocol and CloseProtocol: the open records of a protocol interface,
// with the attribute rules (BY_DRIVER and EXCLUSIVE exclusivity, the opens
// an exclusive open takes over) of the UEFI protocol handler services.
#include "PlatformImpl.h"
#include "emu/Concat.h"

namespace emu {

// Runs in a fixed order: parameters, presence of the protocol, injected fault, conflicts with
// existing opens, and then the record. A refused open adds no record, and the trace at the end
// reports every outcome.
EFI_STATUS Platform::Impl::openProtocol(EFI_HANDLE handle, const EFI_GUID *guid, void **iface, EFI_HANDLE agent,
                                        EFI_HANDLE controller, uint32_t attributes) {
  EFI_STATUS st = EFI_SUCCESS;
  void *found = nullptr;
  HandleObj *h = toHandle(handle);
  ProtocolEntry *e = nullptr;
  constexpr uint32_t kByDriver = EFI_OPEN_PROTOCOL_BY_DRIVER, kExclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;
  // Whole values are compared, not single bits: BY_DRIVER with EXCLUSIVE (0x30) passes, but
  // EXCLUSIVE with BY_CHILD_CONTROLLER (0x28) does not. The branches below rely on this when they
  // test `attributes` for equality.
  bool validAttributes =
      attributes == EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL || attributes == EFI_OPEN_PROTOCOL_GET_PROTOCOL ||
      attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL || attributes == EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER ||
      attributes == kByDriver || attributes == (kByDriver | kExclusive) || attributes == kExclusive;
  // The other attributes take an agent or controller without checking it, so their records can
  // hold null handles. EXCLUSIVE alone needs an agent but no controller.
  bool needsAgent = attributes == EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER || (attributes & (kByDriver | kExclusive));
  bool needsController = attributes == EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER || (attributes & kByDriver);
  if (guid == nullptr || h == nullptr || !validAttributes ||
      (iface == nullptr && attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) ||
      (needsAgent && toHandle(agent) == nullptr) || (needsController && toHandle(controller) == nullptr) ||
      (attributes == EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER && handle == controller)) {
    st = EFI_INVALID_PARAMETER;
  } else if ((e = findProtocol(h, *guid)) == nullptr) {
    st = EFI_UNSUPPORTED;
  } else if (auto f = faults.onHandleProtocol("OpenProtocol", handle, *guid,
                                              [&] { return "OpenProtocol " + guidText(*guid); })) {
    st = *f;
  } else {
    // Taken before the conflict checks, because EFI_ALREADY_STARTED has to return the interface as
    // well.
    found = e->iface;
    auto anyOther = [&](uint32_t bits) {
      return std::any_of(e->opens.begin(), e->opens.end(),
                         [&](auto &o) { return (o.attributes & bits) == bits && o.agent != agent; });
    };
    // Matches the attributes exactly, unlike anyOther, which also accepts records with further
    // bits set. That is why the BY_DRIVER branch asks twice, once with and once without EXCLUSIVE.
    auto sameAgent = [&](uint32_t exact) {
      return std::any_of(e->opens.begin(), e->opens.end(),
                         [&](auto &o) { return o.attributes == exact && o.agent == agent; });
    };
    auto anyExclusive = [&] {
      return std::any_of(e->opens.begin(), e->opens.end(), [](auto &o) { return (o.attributes & kExclusive) != 0; });
    };
    // The controller plays no part here: an agent that holds the interface BY_DRIVER for one
    // controller gets EFI_ALREADY_STARTED for a second one too. An EXCLUSIVE record blocks the
    // open even if it is the agent's own.
    if (attributes == kByDriver) {
      if (sameAgent(kByDriver) || sameAgent(kByDriver | kExclusive)) st = EFI_ALREADY_STARTED;
      else if (anyOther(kByDriver) || anyExclusive()) st = EFI_ACCESS_DENIED;
    } else if (attributes == (kByDriver | kExclusive)) {
      // Drivers are disconnected only once no exclusive open stands in the way, so a request that
      // is bound to be refused disturbs nobody. A plain BY_DRIVER open by this same agent is
      // released like that of any other driver.
      if (sameAgent(kByDriver | kExclusive)) st = EFI_ALREADY_STARTED;
      else if (anyExclusive()) st = EFI_ACCESS_DENIED;
      else if (!releaseDriverOpens(h, e)) st = EFI_ACCESS_DENIED;
    } else if (attributes == kExclusive) {
      if (anyExclusive()) st = EFI_ACCESS_DENIED;
      else if (!releaseDriverOpens(h, e)) st = EFI_ACCESS_DENIED;
    }
    // Disconnecting drivers can remove the interface, and releaseDriverOpens returns true in that
    // case as well. The old entry pointer must not be used after it, so the entry is looked up
    // again and the open fails if it has gone.
    e = findProtocol(h, *guid);
    if (e == nullptr) {
      st = EFI_UNSUPPORTED;
      found = nullptr;
    } else if (st == EFI_SUCCESS && attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
      // Repeated opens with the same agent, controller and attributes share one record: two
      // GET_PROTOCOL opens leave one with a count of 2. A repeated BY_DRIVER open does not get
      // this far, as it ended in EFI_ALREADY_STARTED above.
      auto it = std::find_if(e->opens.begin(), e->opens.end(), [&](auto &o) {
        return o.agent == agent && o.controller == controller && o.attributes == attributes;
      });
      if (it != e->opens.end()) ++it->count;
      else e->opens.push_back({.agent = agent, .controller = controller, .attributes = attributes, .count = 1});
    }
  }
  // UEFI: the interface is returned with EFI_ALREADY_STARTED too; TEST_PROTOCOL returns none.
  if (iface != nullptr && attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    *iface = (st == EFI_SUCCESS || st == EFI_ALREADY_STARTED) ? found : nullptr;
  }
  if (tracing("protocol.open"))
    emit("protocol.open",
         concat(guid ? guidText(*guid) : "(null GUID)", " on ", handleText(handle), " agent ", handleText(agent),
                " controller ", handleText(controller), " attr ", hex(attributes, 2), " -> ", statusName(st)),
         {{"guid", guid},
          {"handle", handleJson(handle)},
          {"agent", handleJson(agent)},
          {"controller", handleJson(controller)},
          {"attributes", attributes},
          {"interface", reinterpret_cast<uintptr_t>(found)},
          {"status", statusName(st)}});
  return st;
}

// The agent must be a live handle, while the controller may be null, to match records that were
// opened without one.
EFI_STATUS Platform::Impl::closeProtocol(EFI_HANDLE handle, const EFI_GUID *guid, EFI_HANDLE agent,
                                         EFI_HANDLE controller) {
  EFI_STATUS st = EFI_SUCCESS;
  HandleObj *h = toHandle(handle);
  ProtocolEntry *e = nullptr;
  if (h == nullptr || guid == nullptr || toHandle(agent) == nullptr ||
      (controller != nullptr && toHandle(controller) == nullptr)) {
    st = EFI_INVALID_PARAMETER;
  } else if ((e = findProtocol(h, *guid)) == nullptr) {
    st = EFI_NOT_FOUND;
  } else {
    auto before = e->opens.size();
    // Attributes and count are ignored: one close drops every record of this agent and controller,
    // even one with a count of 3. An unchanged size means that nothing matched.
    std::erase_if(e->opens, [&](auto &o) { return o.agent == agent && o.controller == controller; });
    if (e->opens.size() == before) st = EFI_NOT_FOUND;
  }
  if (tracing("protocol.close"))
    emit("protocol.close",
         concat(guid ? guidText(*guid) : "(null GUID)", " on ", handleText(handle), " agent ", handleText(agent),
                " controller ", handleText(controller), " -> ", statusName(st)),
         {{"guid", guid},
          {"handle", handleJson(handle)},
          {"agent", handleJson(agent)},
          {"controller", handleJson(controller)},
          {"status", statusName(st)}});
  return st;
}

}  // namespace emu
