// The platform's power-button control: PWRBTN_CONTROL_PROTOCOL, whose only
// member SetPwrBtnEnable (no instance argument) lets the power button act
// (Enable 1) or keeps it from acting (Enable 0).
//
// The model records every call in order and keeps the resulting state; it
// does not touch the ACPI PM1 registers (the button's own logic is not part of
// what the drivers rely on). Installed on its own handle at construction
// unless told otherwise; install()/uninstall() let a test make it appear late
// or vanish. failSetPwrBtnEnable (fault point "PwrBtnControl.SetPwrBtnEnable")
// makes the call return an error; the call is still recorded and still acts.
//
// Trace kind: pwrbtn.set-enable {enable, status}
#pragma once

#include <cstdint>
#include <vector>

#include "efi/protocol/PwrBtnControl.h"
#include "emu/FaultPoint.h"
#include "emu/Platform.h"

namespace emu {

class PwrBtnControl : public Model {
 public:
  explicit PwrBtnControl(Platform &p, bool install = true);
  ~PwrBtnControl() override;

  void install();
  void uninstall();
  bool installed() const { return installed_; }

  // Every Enable value received, in order.
  const std::vector<uint8_t> &calls() const { return calls_; }
  // The state after the last call (the button acts at power-on).
  bool buttonEnabled() const { return enabled_; }
  void failSetPwrBtnEnable(FaultPlan plan) { fault_.arm(plan); }

 private:
  static EFI_STATUS EFIAPI SetPwrBtnEnable(UINT8 Enable);

  Platform &p_;
  PWRBTN_CONTROL_PROTOCOL proto_;
  EFI_HANDLE handle_ = nullptr;
  bool installed_ = false;
  std::vector<uint8_t> calls_;
  bool enabled_ = true;
  FaultPoint fault_{p_, "PwrBtnControl.SetPwrBtnEnable"};
};

}  // namespace emu
