#include "SmmPowerButtonDispatch.h"

#include "emu/Guid.h"
#include "emu/Text.h"

namespace emu {

SmmPowerButtonDispatch::SmmPowerButtonDispatch(Platform &p) : p_(p) {
  proto_ = EFI_SMM_POWER_BUTTON_DISPATCH_PROTOCOL{
      .Register = reinterpret_cast<VOID *>(Unsupported),
      .UnRegister = reinterpret_cast<VOID *>(Unsupported),
  };
  registerGuidName(gEfiSmmPowerButtonDispatchProtocolGuid, "EFI_SMM_POWER_BUTTON_DISPATCH_PROTOCOL");
  p_.installProtocol(&handle_, gEfiSmmPowerButtonDispatchProtocolGuid, &proto_);
}

SmmPowerButtonDispatch::~SmmPowerButtonDispatch() = default;

EFI_STATUS EFIAPI SmmPowerButtonDispatch::Unsupported() {
  Platform &p = Platform::current();
  Platform::CallerScope scope(p, __builtin_return_address(0));
  p.trace().emit("smm.pwrbtn.unsupported", "EFI_SMM_POWER_BUTTON_DISPATCH_PROTOCOL member -> EFI_UNSUPPORTED",
                 {{"status", statusName(EFI_UNSUPPORTED)}});
  return EFI_UNSUPPORTED;
}

}  // namespace emu
