// InstallMultipleProtocolInterfaces and UninstallMultipleProtocolInterfaces:
// a group of (GUID, interface) pairs installed or uninstalled as one, undone
// in full when one of them fails.
#include <cstring>

#include "ServiceEntry.h"

namespace emu {

namespace {

using ProtocolPairs = std::vector<std::pair<const EFI_GUID *, void *>>;

// The pairs of a group call's variable arguments, up to the NULL GUID that ends them.
ProtocolPairs readProtocolPairs(__builtin_ms_va_list &args) {
  // The interface is read only after a GUID that is not null, since nothing follows the
  // terminator. A null interface is kept as a valid pair. A caller that leaves out the terminator
  // makes this loop read past its arguments.
  ProtocolPairs pairs;
  for (;;) {
    auto *g = __builtin_va_arg(args, const EFI_GUID *);
    if (g == nullptr) break;
    pairs.emplace_back(g, __builtin_va_arg(args, void *));
  }
  return pairs;
}

}  // namespace

// Installs the pairs in argument order. An empty list succeeds and leaves *Handle as it was.
EFI_STATUS EFIAPI BsInstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...) {
  ENTER_AT_MOST(TPL_NOTIFY, "InstallMultipleProtocolInterfaces");
  // EFIAPI functions use the Microsoft calling convention, so the variable arguments need the
  // matching va_list type and macros, not the standard ones.
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, Handle);
  ProtocolPairs pairs = readProtocolPairs(args);
  __builtin_ms_va_end(args);
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  // A device path already present on another handle means the device exists.
  for (auto &[g, iface] : pairs) {
    if (!(*g == gEfiDevicePathProtocolGuid) || iface == nullptr) continue;
    // The sizes are compared before the bytes, so memcmp stays within both paths; a size of 0
    // matches nothing.
    size_t size = devicePathSize(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(iface));
    for (auto &h : e.impl.handles) {
      auto *dp = h->live ? e.impl.findProtocol(h.get(), gEfiDevicePathProtocolGuid) : nullptr;
      if (dp != nullptr && size != 0 && devicePathSize(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(dp->iface)) == size &&
          std::memcmp(dp->iface, iface, size) == 0)
        return EFI_ALREADY_STARTED;
    }
  }
  EFI_HANDLE original = *Handle;
  // Raised for the whole group: notifications at TPL_NOTIFY or below wait for restoreTpl, and so
  // do not see a half-installed group or one being rolled back.
  EFI_TPL old = e.impl.raiseTpl(TPL_NOTIFY);
  EFI_STATUS st = EFI_SUCCESS;
  size_t done = 0;
  for (; done < pairs.size(); ++done) {
    const EFI_GUID &g = *pairs[done].first;
    if (auto f = e.impl.faults.onInstallProtocol(g, [&] { return "InstallMultipleProtocolInterfaces " + guidText(g); }))
      st = *f;
    else st = e.impl.install(Handle, g, pairs[done].second, true);
    if (st != EFI_SUCCESS) break;
  }
  // `done` is the index of the failed pair, which was not installed. If the third of three pairs
  // fails, `done` is 2, and pairs 1 and 0 are uninstalled in that order. Restoring *Handle gives
  // the caller back its null when the first pair had created a handle.
  if (st != EFI_SUCCESS) {
    while (done-- > 0) e.impl.uninstall(*Handle, *pairs[done].first, pairs[done].second);
    *Handle = original;
  }
  e.impl.restoreTpl(old);
  return st;
}

EFI_STATUS EFIAPI BsUninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  ENTER_AT_MOST(TPL_NOTIFY, "UninstallMultipleProtocolInterfaces");
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, Handle);
  ProtocolPairs pairs = readProtocolPairs(args);
  __builtin_ms_va_end(args);
  size_t done = 0;
  EFI_STATUS st = EFI_SUCCESS;
  for (; done < pairs.size(); ++done) {
    st = e.impl.uninstall(Handle, *pairs[done].first, pairs[done].second);
    if (st != EFI_SUCCESS) break;
  }
  // The caller gets EFI_INVALID_PARAMETER whichever status uninstall gave, EFI_NOT_FOUND and
  // EFI_ACCESS_DENIED included.
  if (st != EFI_SUCCESS) {
    EFI_HANDLE h = Handle;
    while (done-- > 0) e.impl.install(&h, *pairs[done].first, pairs[done].second, true);
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

}  // namespace emu
