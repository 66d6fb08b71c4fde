/*
 * Publishes the interface on a new handle when the model is constructed; both members are filled
 * with stubs before the installation, so whoever looks the protocol up finds callable pointers
 * rather than null ones.
 */
#include "SmmPowerButtonDispatch.h"

#include "emu/Guid.h"
#include "emu/UnsupportedMember.h"

namespace emu {

SmmPowerButtonDispatch::SmmPowerButtonDispatch(Platform &p) : p_(p) {
  proto_ = EFI_SMM_POWER_BUTTON_DISPATCH_PROTOCOL{
      .Register = reinterpret_cast<VOID *>(
          unsupportedMember<UntypedMember, "EFI_SMM_POWER_BUTTON_DISPATCH_PROTOCOL.Register">()),
      .UnRegister = reinterpret_cast<VOID *>(
          unsupportedMember<UntypedMember, "EFI_SMM_POWER_BUTTON_DISPATCH_PROTOCOL.UnRegister">()),
  };
  p_.installProtocol(&handle_, gEfiSmmPowerButtonDispatchProtocolGuid, &proto_);
}

SmmPowerButtonDispatch::~SmmPowerButtonDispatch() = default;

}  // namespace emu
