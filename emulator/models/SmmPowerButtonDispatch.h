// The Framework SMM power-button dispatcher: EFI_SMM_POWER_BUTTON_DISPATCH_PROTOCOL,
// present when this model is attached (absent otherwise). Its members
// (Register, UnRegister) are not provided: they return EFI_UNSUPPORTED and are
// traced as "service.unsupported", so a driver that tried to register a
// handler would show.
#pragma once

#include "efi/protocol/SmmPowerButtonDispatch.h"
#include "emu/Platform.h"

namespace emu {

class SmmPowerButtonDispatch : public Model {
 public:
  explicit SmmPowerButtonDispatch(Platform &p);
  ~SmmPowerButtonDispatch() override;

  EFI_SMM_POWER_BUTTON_DISPATCH_PROTOCOL *protocol() { return &proto_; }
  EFI_HANDLE handle() const { return handle_; }

 private:
  Platform &p_;
  EFI_SMM_POWER_BUTTON_DISPATCH_PROTOCOL proto_{};
  EFI_HANDLE handle_ = nullptr;
};

}  // namespace emu
