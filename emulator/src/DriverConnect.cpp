// ConnectController and DisconnectController: the driver model's binding of
// drivers to controllers (Supported, Start and Stop) and the back doors tests
// connect with.
#include "PlatformImpl.h"
#include "emu/Concat.h"
#include "emu/ImageCalls.h"

namespace emu {

// Binds drivers to controllers and unbinds them by calling the Supported, Start and Stop functions
// of driver images. Connecting ranks the driver bindings, offers the controller to each in turn,
// and can then descend to the child handles. Disconnecting works back from the open records on the
// handles, which show who manages a controller and which children it made. Image code may install,
// close or destroy nearly anything while it runs, so both directions collect their work into local
// lists first, and connecting checks again that a handle still exists before using it.
EFI_STATUS Platform::Impl::connectController(EFI_HANDLE controller, EFI_HANDLE *driverImages,
                                             EFI_DEVICE_PATH_PROTOCOL *remaining, bool recursive) {
  if (toHandle(controller) == nullptr) return EFI_INVALID_PARAMETER;
  if (tracing("driver.connect"))
    emit("driver.connect", "controller " + handleText(controller),
         {{"controller", handleJson(controller)}, {"recursive", recursive}});
  // Candidate bindings: the named images' bindings first, then every other by version (higher first).
  struct Candidate {
    EFI_DRIVER_BINDING_PROTOCOL *binding;
    bool preferred;
    uint64_t order;
  };
  std::vector<Candidate> candidates;
  for (auto [h, e] : byOrder(gEfiDriverBindingProtocolGuid)) {
    auto *b = static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(e->iface);
    bool preferred = false;
    // driverImages is a list ended by a null handle. An entry may name the driver's image, its
    // binding handle, or the handle the binding protocol was found on.
    for (EFI_HANDLE *d = driverImages; d != nullptr && *d != nullptr; ++d)
      if (*d == b->ImageHandle || *d == b->DriverBindingHandle || *d == h) preferred = true;
    candidates.push_back({b, preferred, e->order});
  }
  // Named drivers come first, and higher versions first within each group: a named driver of
  // version 0x10 is tried before an unnamed one of 0x20. The sort is stable, so equal versions
  // keep the order byOrder gave.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
    if (a.preferred != b.preferred) return a.preferred;
    return a.binding->Version > b.binding->Version;
  });
  bool started = false;
  for (auto &c : candidates) {
    // An earlier candidate's Start may have removed the controller.
    if (toHandle(controller) == nullptr) break;
    const void *code = reinterpret_cast<const void *>(c.binding->Supported);
    EFI_STATUS s;
    {
      // The scope covers just the call into the image and closes before the record below is made.
      CodeScope scope(*this, code);
      s = callImage(c.binding->Supported, c.binding, controller, remaining);
    }
    // Every binding is asked about every handle: the records are built only
    // when the trace keeps them.
    if (tracing("driver.supported")) {
      std::string owner = imageAt(code);
      emit("driver.supported",
           concat("controller ", handleText(controller), " binding of ", owner, " -> ", statusName(s)),
           {{"controller", handleJson(controller)}, {"driver", owner}, {"status", statusName(s)}});
    }
    if (s != EFI_SUCCESS) continue;
    {
      CodeScope scope(*this, code);
      s = callImage(c.binding->Start, c.binding, controller, remaining);
    }
    if (tracing("driver.start")) {
      std::string owner = imageAt(code);
      emit("driver.start", concat("controller ", handleText(controller), " by ", owner, " -> ", statusName(s)),
           {{"controller", handleJson(controller)}, {"driver", owner}, {"status", statusName(s)}});
    }
    // A success does not end the loop: the remaining candidates are still asked, since several
    // drivers can manage one controller.
    if (s == EFI_SUCCESS) started = true;
  }
  if (recursive && toHandle(controller) != nullptr) {
    // Children: handles some agent opened BY_CHILD_CONTROLLER with this controller.
    std::vector<EFI_HANDLE> children;
    // The children are gathered before any is connected, because connecting them can change the
    // handle list and the open records walked here. A child opened through several protocols is
    // listed once, and the controller itself is left out so that it cannot recurse into itself.
    for (auto &h : handles) {
      if (!h->live) continue;
      for (auto &e : h->protocols)
        for (auto &o : e->opens)
          if (o.attributes == EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER && o.controller == controller &&
              std::find(children.begin(), children.end(), h.get()) == children.end() && h.get() != controller)
            children.push_back(h.get());
    }
    // Children are connected with no preferred drivers and no remaining path, and their results
    // are dropped: the status returned below tells whether a driver started on this controller
    // itself.
    for (auto c : children) connectController(c, nullptr, nullptr, true);
  }
  return started ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Stops the drivers that manage the controller. A null driverImage means all of them; a null child
// means all children and then the controller itself. With no matching driver the result is
// success.
EFI_STATUS Platform::Impl::disconnectController(EFI_HANDLE controller, EFI_HANDLE driverImage, EFI_HANDLE child) {
  HandleObj *h = toHandle(controller);
  if (h == nullptr || (driverImage != nullptr && toHandle(driverImage) == nullptr) ||
      (child != nullptr && toHandle(child) == nullptr))
    return EFI_INVALID_PARAMETER;
  // Agents managing the controller: BY_DRIVER openers of any of its protocols.
  std::vector<EFI_HANDLE> agents;
  // Copied out first because Stop normally closes these opens. The attribute is tested as a bit,
  // so an open that is also exclusive counts, and a driver that opened two protocols is still
  // stopped once.
  for (auto &e : h->protocols)
    for (auto &o : e->opens)
      if ((o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) && o.controller == controller &&
          std::find(agents.begin(), agents.end(), o.agent) == agents.end())
        agents.push_back(o.agent);
  EFI_STATUS result = EFI_SUCCESS;
  for (EFI_HANDLE agent : agents) {
    void *iface = nullptr;
    HandleObj *ah = toHandle(agent);
    if (auto *e = findProtocol(ah, gEfiDriverBindingProtocolGuid)) iface = e->iface;
    auto *b = static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(iface);
    // An opener without a driver binding has no Stop to call, so it is passed over without an
    // error.
    if (b == nullptr) continue;
    if (driverImage != nullptr && driverImage != agent && driverImage != b->ImageHandle) continue;
    std::vector<EFI_HANDLE> children;
    for (auto &hh : handles) {
      if (!hh->live) continue;
      for (auto &e : hh->protocols)
        for (auto &o : e->opens)
          if (o.attributes == EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER && o.agent == agent && o.controller == controller &&
              (child == nullptr || child == hh.get()) &&
              std::find(children.begin(), children.end(), hh.get()) == children.end())
            children.push_back(hh.get());
    }
    std::string owner = imageAt(reinterpret_cast<const void *>(b->Stop));
    EFI_STATUS s = EFI_SUCCESS;
    CallerScope scope(self, owner.empty() ? std::string("platform") : owner);
    // Stop runs in two steps: first with the children, then with a count of zero to release the
    // controller. With two children that is Stop(2) and then Stop(0). The second step is skipped
    // if the first fails or if one child was named, because the driver then keeps the controller.
    if (!children.empty()) s = callImage(b->Stop, b, controller, children.size(), children.data());
    if (s == EFI_SUCCESS && child == nullptr) s = callImage(b->Stop, b, controller, UINTN{0}, nullptr);
    emit("driver.stop", "controller " + handleText(controller) + " by " + owner + " -> " + statusName(s),
         {{"controller", handleJson(controller)},
          {"driver", owner},
          {"children", children.size()},
          {"status", statusName(s)}});
    // A failure does not keep the other drivers from being stopped; if several fail, the last
    // status is returned.
    if (s != EFI_SUCCESS) result = s;
  }
  return result;
}

// ---------------------------------------------------------------------------
// Public back doors

EFI_STATUS Platform::connectController(EFI_HANDLE controller) {
  return impl_->connectController(controller, nullptr, nullptr, false);
}
void Platform::connectAll() {
  // A snapshot, because Start can add handles while the list is walked. Handles created on the way
  // are not visited, and those that have gone are skipped by the check below.
  std::vector<EFI_HANDLE> all;
  for (auto &h : impl_->handles)
    if (h->live) all.push_back(h.get());
  for (auto h : all)
    if (impl_->toHandle(h)) impl_->connectController(h, nullptr, nullptr, false);
}
EFI_STATUS Platform::disconnectController(EFI_HANDLE controller, EFI_HANDLE driverImage) {
  return impl_->disconnectController(controller, driverImage, nullptr);
}

}  // namespace emu
