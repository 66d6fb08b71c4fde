/*
 * Publishes a one-member protocol and keeps what callers pass to it. Because that member gets no
 * instance pointer, it looks the model up in the current platform, and without a model it returns
 * EFI_UNSUPPORTED and records nothing.
 */
#include "PwrBtnControl.h"

#include "emu/Guid.h"
#include "emu/ImageCalls.h"
#include "emu/Text.h"

namespace emu {

PwrBtnControl::PwrBtnControl(Platform &p, bool install) : p_(p), proto_{.SetPwrBtnEnable = hostEntry(SetPwrBtnEnable)} {
  // this-> is needed because the parameter install hides the method of the same name.
  if (install) this->install();
}

PwrBtnControl::~PwrBtnControl() = default;

void PwrBtnControl::install() {
  if (installed_) return;
  p_.installProtocol(&handle_, gPwrBtnControlProtocolGuid, &proto_);
  installed_ = true;
}

void PwrBtnControl::uninstall() {
  if (!installed_) return;
  p_.uninstallProtocol(handle_, gPwrBtnControlProtocolGuid, &proto_);
  installed_ = false;
  // With the handle cleared, a later install() passes a null handle instead of the one just given
  // up.
  handle_ = nullptr;
}

// No instance argument: the call reaches the model of the current platform.
EFI_STATUS EFIAPI PwrBtnControl::SetPwrBtnEnable(UINT8 Enable) {
  Platform &p = Platform::current();
  Platform::CallerScope scope(p, __builtin_return_address(0));
  PwrBtnControl *m = p.find<PwrBtnControl>();
  if (m == nullptr) return EFI_UNSUPPORTED;
  m->calls_.push_back(Enable);
  m->enabled_ = Enable != 0;
  EFI_STATUS st = m->fault_.check([&] { return "PwrBtnControl.SetPwrBtnEnable(" + std::to_string(Enable) + ")"; })
                      .value_or(EFI_SUCCESS);
  p.trace().emit("pwrbtn.set-enable",
                 std::string("SetPwrBtnEnable(") + std::to_string(Enable) + ") -> " + statusName(st) +
                     (Enable != 0 ? " (button acts)" : " (button locked)"),
                 {{"enable", Enable}, {"status", statusName(st)}});
  return st;
}

}  // namespace emu
