#include "DefaultNotebook.h"

#include "emu/SetupVariable.h"

namespace fwsim::notebook {

// As shipped: watchdogs on (BIOS 300 s, OS 600 s), legacy TCG services on, ASF on.
std::vector<uint8_t> setupVariable() {
  using namespace emu::setup;
  return emu::SetupImage(kShippedSize)
      .u8(kWatchdogEnable, 1)
      .u16(kBiosWatchdogTimeout, 300)
      .u16(kOsWatchdogTimeout, 600)
      .u8(kTcgOption, 1)
      .u8(kAsfEnable, 1)
      .bytes();
}

// The order comes from the drivers' build files (DISPATCH of add_efi_driver).
std::vector<std::string> dispatchOrder() {
  return {
#include "DispatchOrder.inc"
  };
}

}  // namespace fwsim::notebook
