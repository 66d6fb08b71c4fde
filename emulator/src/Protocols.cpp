// The protocol database: handles, protocol interfaces and protocol
// notifications, with the rules of the UEFI specification's protocol handler
// services. Opening and closing are in ProtocolOpens.cpp, the driver model's
// connect and disconnect in DriverConnect.cpp.
#include "PlatformImpl.h"
#include "emu/Concat.h"

namespace emu {

// Handles are compared by address and not dereferenced until found in the table, so a stale or
// made-up value from a driver gives null instead of a crash. A handle whose last protocol was
// uninstalled stays in the table with `live` false and is refused here.
HandleObj *Platform::Impl::toHandle(EFI_HANDLE h) const {
  if (h == nullptr) return nullptr;
  for (const auto &o : handles) {
    if (o.get() == h) return o->live ? o.get() : nullptr;
  }
  return nullptr;
}

// Does not look at `live`, so the trace of the uninstall that ends a handle still shows its
// number. A value that is not in the table is printed as a pointer.
std::string Platform::Impl::handleText(EFI_HANDLE h) const {
  if (h == nullptr) return "null";
  for (const auto &o : handles) {
    if (o.get() == h) return "h#" + std::to_string(o->id);
  }
  return ptrText(h);
}

// Accepts a null handle, so the result of toHandle can be passed straight in. The pointer is good
// only until the entry is uninstalled; look it up again after anything that may run driver code.
ProtocolEntry *Platform::Impl::findProtocol(HandleObj *h, const EFI_GUID &g) const {
  if (h == nullptr) return nullptr;
  for (auto &e : h->protocols)
    if (e->guid == g) return e.get();
  return nullptr;
}

// Sorted by installation number, since table order is that of handle creation: a protocol added
// late to an old handle has to come after one installed earlier on a newer handle. Reinstalling an
// interface moves it to the end.
std::vector<std::pair<HandleObj *, ProtocolEntry *>> Platform::Impl::byOrder(const EFI_GUID &g) const {
  std::vector<std::pair<HandleObj *, ProtocolEntry *>> out;
  for (const auto &h : handles) {
    if (!h->live) continue;
    if (auto *e = findProtocol(h.get(), g)) out.emplace_back(h.get(), e);
  }
  std::sort(out.begin(), out.end(), [](auto &a, auto &b) { return a.second->order < b.second->order; });
  return out;
}

// Gives the id for a handle in the table, live or not, JSON null for a null handle, and the raw
// address as a number for anything else.
nlohmann::json Platform::Impl::handleJson(EFI_HANDLE h) const {
  for (const auto &o : handles)
    if (o.get() == h) return o->id;
  return h == nullptr ? nlohmann::json() : nlohmann::json(reinterpret_cast<uintptr_t>(h));
}

void Platform::Impl::notifyInstalled(const EFI_GUID &guid) {
  // Snapshot: a notification may register or close further ones.
  std::vector<EventObj *> toSignal;
  for (const auto &r : registrations)
    if (r->live && r->guid == guid) toSignal.push_back(r->event);
  // An earlier notification in this loop may have closed a later event, so `closed` is tested just
  // before each signal.
  for (auto *e : toSignal)
    if (!e->closed) signalOne(e);
  dispatchAbove(tpl);
}

// Adds one interface to a handle, or to a new handle when *handle is null. All checks come before
// the first change, so on failure neither the table nor *handle is touched.
EFI_STATUS Platform::Impl::install(EFI_HANDLE *handle, const EFI_GUID &guid, void *iface, bool traced) {
  EFI_STATUS st = EFI_SUCCESS;
  HandleObj *h = nullptr;
  if (handle == nullptr) {
    st = EFI_INVALID_PARAMETER;
  } else if (*handle != nullptr) {
    h = toHandle(*handle);
    if (h == nullptr) st = EFI_INVALID_PARAMETER;
    else if (findProtocol(h, guid) != nullptr) st = EFI_INVALID_PARAMETER;  // one instance per handle
  }
  bool created = false;
  if (st == EFI_SUCCESS) {
    // `h` is still null here only if the caller passed a null handle; an unknown handle has
    // already failed above.
    if (h == nullptr) {
      handles.push_back(BootSpares::kept().handle());
      h = handles.back().get();
      h->id = nextHandleId++;
      created = true;
    }
    auto e = BootSpares::kept().entry();
    e->guid = guid;
    e->iface = iface;
    // Reinstall draws on the same counter, so a larger number always means a later installation.
    // Registrations compare their position with it to tell what is new.
    e->order = nextOrder++;
    h->protocols.push_back(std::move(e));
    *handle = h;
  }
  if (traced && tracing("protocol.install")) {
    emit("protocol.install",
         concat(guidText(guid), " on ", h ? handleText(h) : "?", created ? " (new)" : "", " iface ", ptrText(iface),
                " -> ", statusName(st)),
         {{"guid", guid},
          {"handle", h ? handleJson(h) : nlohmann::json()},
          {"newHandle", created},
          {"interface", reinterpret_cast<uintptr_t>(iface)},
          {"status", statusName(st)}});
  }
  // Comes last, when the entry is complete and *handle is set, because a notification may look up
  // the new interface at once. It also puts the install event in the trace before whatever the
  // notifications cause.
  if (st == EFI_SUCCESS) notifyInstalled(guid);
  return st;
}

// Returns true once no BY_DRIVER open is left or the interface itself has gone, and false if a
// disconnect fails. Either way the caller's entry pointer may be stale afterwards. The limit of
// eight rounds stops a disconnect that reports success but leaves its open record from looping
// forever.
bool Platform::Impl::releaseDriverOpens(HandleObj *h, ProtocolEntry *e) {
  // Ask each driver holding the interface BY_DRIVER to let go (DisconnectController).
  for (int round = 0; round < 8; ++round) {
    EFI_HANDLE agent = nullptr;
    // Without a break the last matching record wins; the next round picks up any others.
    for (auto &o : e->opens)
      if ((o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) agent = o.agent;
    if (agent == nullptr) return true;
    if (disconnectController(h, agent, nullptr) != EFI_SUCCESS) return false;
    e = findProtocol(h, e->guid);
    if (e == nullptr) return true;
  }
  return false;
}

// The interface pointer must equal the installed one, so a caller cannot remove an instance it
// does not know. Only BY_DRIVER opens have to be released first; records of other kinds disappear
// with the entry.
EFI_STATUS Platform::Impl::uninstall(EFI_HANDLE handle, const EFI_GUID &guid, void *iface) {
  EFI_STATUS st = EFI_SUCCESS;
  HandleObj *h = toHandle(handle);
  ProtocolEntry *e = nullptr;
  if (h == nullptr) st = EFI_INVALID_PARAMETER;
  else if ((e = findProtocol(h, guid)) == nullptr || e->iface != iface) st = EFI_NOT_FOUND;
  else if (!releaseDriverOpens(h, e)) st = EFI_ACCESS_DENIED;
  if (st == EFI_SUCCESS) {
    // Looked up again because the disconnects may already have removed it. In that case the result
    // is null, the erase matches nothing, and the call still succeeds.
    e = findProtocol(h, guid);
    auto &v = h->protocols;
    v.erase(std::remove_if(v.begin(), v.end(), [&](auto &p) { return p.get() == e; }), v.end());
    if (v.empty()) h->live = false;  // the last protocol takes the handle with it
  }
  if (tracing("protocol.uninstall"))
    emit("protocol.uninstall",
         guidText(guid) + " from " + handleText(handle) + " iface " + ptrText(iface) + " -> " + statusName(st),
         {{"guid", guid},
          {"handle", handleJson(handle)},
          {"interface", reinterpret_cast<uintptr_t>(iface)},
          {"status", statusName(st)}});
  return st;
}

// Swaps the interface in place, so the entry and its remaining open records survive. Drivers are
// disconnected before the swap and connected after it, which keeps them from holding the old
// pointer.
EFI_STATUS Platform::Impl::reinstall(EFI_HANDLE handle, const EFI_GUID &guid, void *oldIface, void *newIface) {
  EFI_STATUS st = EFI_SUCCESS;
  HandleObj *h = toHandle(handle);
  ProtocolEntry *e = nullptr;
  std::vector<EFI_HANDLE> reconnect;
  if (h == nullptr) st = EFI_INVALID_PARAMETER;
  else if ((e = findProtocol(h, guid)) == nullptr || e->iface != oldIface) st = EFI_NOT_FOUND;
  else {
    // Has to be read before releaseDriverOpens, which clears the very records it looks for.
    bool hadDrivers = std::any_of(e->opens.begin(), e->opens.end(),
                                  [](auto &o) { return (o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0; });
    if (!releaseDriverOpens(h, e)) st = EFI_ACCESS_DENIED;
    else if (hadDrivers) reconnect.push_back(h);
  }
  if (st == EFI_SUCCESS) {
    e = findProtocol(h, guid);
    e->iface = newIface;
    e->order = nextOrder++;  // reported again to registrations, as a new installation would be
  }
  if (tracing("protocol.reinstall"))
    emit("protocol.reinstall",
         guidText(guid) + " on " + handleText(handle) + " " + ptrText(oldIface) + " -> " + ptrText(newIface) + " -> " +
             statusName(st),
         {{"guid", guid},
          {"handle", handleJson(handle)},
          {"oldInterface", reinterpret_cast<uintptr_t>(oldIface)},
          {"interface", reinterpret_cast<uintptr_t>(newIface)},
          {"status", statusName(st)}});
  if (st == EFI_SUCCESS) {
    // The new interface is already in the entry, so drivers that bind again open that one.
    // Notifications follow once the reconnection is done.
    for (auto c : reconnect) connectController(c, nullptr, nullptr, false);
    notifyInstalled(guid);
  }
  return st;
}

// A registration takes precedence: if both are given, the GUID argument is ignored and the
// registration's own is used. Without one, the interface with the lowest installation number is
// returned, and repeated calls give the same answer.
EFI_STATUS Platform::Impl::locateProtocol(const EFI_GUID *guid, void *registration, void **iface) {
  EFI_STATUS st = EFI_SUCCESS;
  void *found = nullptr;
  EFI_GUID g{};
  if (iface == nullptr || (guid == nullptr && registration == nullptr)) {
    st = EFI_INVALID_PARAMETER;
  } else if (registration != nullptr) {
    auto it = std::find_if(registrations.begin(), registrations.end(),
                           [&](auto &r) { return r.get() == registration && r->live; });
    if (it == registrations.end()) {
      st = EFI_INVALID_PARAMETER;
      violation("protocol.bad-registration", "LocateProtocol with an unknown registration key");
    } else {
      Registration &r = **it;
      g = r.guid;
      st = EFI_NOT_FOUND;
      for (auto [h, e] : byOrder(g)) {
        // Each call reports one interface and moves the position on to it. With the position at 6
        // and interfaces numbered 4, 7 and 9, the first call returns 7, the second 9, and the
        // third EFI_NOT_FOUND.
        if (e->order > r.position) {
          r.position = e->order;
          found = e->iface;
          st = EFI_SUCCESS;
          break;
        }
      }
    }
  } else {
    g = *guid;
    auto all = byOrder(g);
    if (all.empty()) st = EFI_NOT_FOUND;
    else found = all.front().second->iface;
  }
  if (st == EFI_SUCCESS || st == EFI_NOT_FOUND) {
    if (auto f = faults.onProtocolLookup("LocateProtocol", g, [&] { return "LocateProtocol " + guidText(g); })) {
      st = *f;
      found = nullptr;
    }
  }
  // Written on failure too, so the caller sees null and not an old pointer.
  if (iface != nullptr) *iface = found;
  if (tracing("protocol.locate"))
    emit("protocol.locate",
         concat(guidText(g), registration ? " (registration)" : "", " -> ", statusName(st),
                found ? " " + ptrText(found) : std::string()),
         {{"guid", g},
          {"registration", registration != nullptr},
          {"interface", reinterpret_cast<uintptr_t>(found)},
          {"status", statusName(st)}});
  return st;
}

// Unlike openProtocol, this leaves no open record, so the use of the interface does not show up in
// later conflict checks.
EFI_STATUS Platform::Impl::handleProtocol(EFI_HANDLE handle, const EFI_GUID *guid, void **iface) {
  EFI_STATUS st = EFI_SUCCESS;
  void *found = nullptr;
  HandleObj *h = toHandle(handle);
  if (h == nullptr || guid == nullptr || iface == nullptr) st = EFI_INVALID_PARAMETER;
  else if (auto *e = findProtocol(h, *guid)) found = e->iface;
  else st = EFI_UNSUPPORTED;
  // Faults are asked for even when the protocol is absent, so an injected status can replace
  // EFI_UNSUPPORTED. In openProtocol they apply only to a protocol that was found.
  if (guid != nullptr && (st == EFI_SUCCESS || st == EFI_UNSUPPORTED)) {
    if (auto f = faults.onHandleProtocol("HandleProtocol", handle, *guid,
                                         [&] { return "HandleProtocol " + guidText(*guid); })) {
      st = *f;
      found = nullptr;
    }
  }
  if (iface != nullptr) *iface = found;
  if (tracing("protocol.handle"))
    emit("protocol.handle",
         concat(guid ? guidText(*guid) : "(null GUID)", " on ", handleText(handle), " -> ", statusName(st),
                found ? " " + ptrText(found) : std::string()),
         {{"guid", guid},
          {"handle", handleJson(handle)},
          {"interface", reinterpret_cast<uintptr_t>(found)},
          {"status", statusName(st)}});
  return st;
}

EFI_STATUS Platform::Impl::registerProtocolNotify(const EFI_GUID *guid, EFI_EVENT event, void **registration) {
  EFI_STATUS st = EFI_SUCCESS;
  EventObj *e = toEvent(event);
  if (guid == nullptr || e == nullptr || registration == nullptr) {
    st = EFI_INVALID_PARAMETER;
  } else {
    auto r = BootSpares::kept().registration();
    r->guid = *guid;
    r->event = e;
    // If nextOrder is 7, the position becomes 6: everything numbered up to 6 counts as seen, and
    // the next installation, number 7, is the first to be reported.
    r->position = nextOrder - 1;  // interfaces installed so far are not reported
    *registration = r.get();
    // The key handed out is the object's own address. Moving the smart pointer into the list does
    // not move the object, so the key stays valid.
    registrations.push_back(std::move(r));
  }
  if (tracing("protocol.notify-register"))
    emit("protocol.notify-register",
         (guid ? guidText(*guid) : std::string("(null GUID)")) + " event " + eventText(e) + " -> " + statusName(st),
         {{"guid", guid}, {"event", e ? nlohmann::json(e->id) : nlohmann::json()}, {"status", statusName(st)}});
  return st;
}

// AllHandles and ByProtocol list handles in order of creation, not of installation. An empty
// result is reported as EFI_NOT_FOUND.
EFI_STATUS Platform::Impl::locateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid, void *key,
                                        std::vector<EFI_HANDLE> &out) {
  out.clear();
  switch (type) {
    case AllHandles:
      for (auto &h : handles)
        if (h->live) out.push_back(h.get());
      break;
    case ByProtocol:
      if (guid == nullptr) return EFI_INVALID_PARAMETER;
      for (auto &h : handles)
        if (h->live && findProtocol(h.get(), *guid)) out.push_back(h.get());
      break;
    case ByRegisterNotify: {
      auto it =
          std::find_if(registrations.begin(), registrations.end(), [&](auto &r) { return r.get() == key && r->live; });
      if (key == nullptr || it == registrations.end()) return EFI_INVALID_PARAMETER;
      Registration &r = **it;
      // One handle per call: the next installation since the last one reported.
      for (auto [h, e] : byOrder(r.guid)) {
        if (e->order > r.position) {
          // locateProtocol advances this same position, so an installation reported by either call
          // is not reported again by the other.
          r.position = e->order;
          out.push_back(h);
          break;
        }
      }
      break;
    }
    default: return EFI_INVALID_PARAMETER;
  }
  return out.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// Finds the handle that has the protocol and whose device path is the longest prefix of *path,
// then moves *path on to the part not matched. Both outputs are left alone on failure.
EFI_STATUS Platform::Impl::locateDevicePath(const EFI_GUID *guid, EFI_DEVICE_PATH_PROTOCOL **path, EFI_HANDLE *device) {
  if (guid == nullptr || path == nullptr || *path == nullptr || device == nullptr) return EFI_INVALID_PARAMETER;
  size_t want = devicePathSize(*path);
  if (want == 0) return EFI_INVALID_PARAMETER;
  const auto *bytes = reinterpret_cast<const uint8_t *>(*path);
  size_t bestLen = 0;
  HandleObj *best = nullptr;
  for (auto [h, e] : byOrder(*guid)) {
    auto *dp = findProtocol(h, gEfiDevicePathProtocolGuid);
    if (dp == nullptr) continue;
    size_t size = devicePathSize(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(dp->iface));
    if (size < 4) continue;
    size_t len = size - 4;  // without the end node: a prefix match of whole nodes
    // Both sizes include the 4-byte end node. For a 30-byte path and a 22-byte candidate, len is
    // 18, within the limit of 26; on a match *path moves on 18 bytes and 12 remain. An exact match
    // leaves *path at the end node.
    if (len > want - 4 || std::memcmp(dp->iface, bytes, len) != 0) continue;
    // A device path of just an end node has len 0 and matches every path, so the null test is
    // needed to accept it as a first candidate. Between equal lengths the earlier installation
    // stays.
    if (best == nullptr || len > bestLen) {
      best = h;
      bestLen = len;
    }
  }
  if (best == nullptr) return EFI_NOT_FOUND;
  *device = best;
  *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<uint8_t *>(bytes) + bestLen);
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// Public back doors

EFI_HANDLE Platform::newHandle() {
  // A handle without protocols, for a model to install on; it lives until the
  // last protocol installed on it is uninstalled.
  auto &hs = impl_->handles;
  hs.push_back(BootSpares::kept().handle());
  hs.back()->id = impl_->nextHandleId++;
  return hs.back().get();
}

EFI_STATUS Platform::installProtocol(EFI_HANDLE *handle, const EFI_GUID &guid, void *iface) {
  impl_->checkHostEntries(guid, iface);
  return impl_->install(handle, guid, iface, true);
}
EFI_STATUS Platform::uninstallProtocol(EFI_HANDLE handle, const EFI_GUID &guid, void *iface) {
  return impl_->uninstall(handle, guid, iface);
}
EFI_STATUS Platform::reinstallProtocol(EFI_HANDLE handle, const EFI_GUID &guid, void *oldIface, void *newIface) {
  impl_->checkHostEntries(guid, newIface);
  return impl_->reinstall(handle, guid, oldIface, newIface);
}
// Works straight on the database: no trace event, no injected fault and no registration position
// is involved, so a host can look things up without changing what drivers see.
void *Platform::locateProtocol(const EFI_GUID &guid) const {
  auto all = impl_->byOrder(guid);
  return all.empty() ? nullptr : all.front().second->iface;
}
void *Platform::handleProtocol(EFI_HANDLE handle, const EFI_GUID &guid) const {
  auto *e = impl_->findProtocol(impl_->toHandle(handle), guid);
  return e ? e->iface : nullptr;
}
std::vector<EFI_HANDLE> Platform::handlesWith(const EFI_GUID &guid) const {
  std::vector<EFI_HANDLE> out;
  for (auto [h, e] : impl_->byOrder(guid)) out.push_back(h);
  return out;
}
bool Platform::isHandle(EFI_HANDLE h) const { return impl_->toHandle(h) != nullptr; }
// Returns 0 for a handle that is unknown or no longer live, although traces go on showing the
// number of a dead one.
uint64_t Platform::handleId(EFI_HANDLE h) const {
  auto *o = impl_->toHandle(h);
  return o ? o->id : 0;
}
}  // namespace emu
