// The notebook's "Setup" variable as tests and the scenario runner build it:
// a byte image of a given size and fill, the fields the drivers read written
// at their offsets, stored with the attributes the platform gives it. The
// offsets are the platform's own table of the notebook's layout, written from
// what the firmware's setup stores, not taken from a driver's header: a
// driver that read a field at the wrong place would then fail its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace emu {

class Platform;

namespace setup {

// Field offsets (bytes)
inline constexpr size_t kWatchdogEnable = 441;       // 1: ASF watchdog timers used
inline constexpr size_t kBiosWatchdogTimeout = 442;  // UINT16, seconds; 0: not used
inline constexpr size_t kOsWatchdogTimeout = 444;    // UINT16, seconds; 0: not used
inline constexpr size_t kTcgOption = 517;            // 1: legacy TCG services
inline constexpr size_t kAsfEnable = 2679;           // 0: ASF switched off

// Sizes
inline constexpr size_t kShippedSize = 2779;    // the variable as the notebook's setup stores it
inline constexpr size_t kAsfFieldsSize = 2680;  // the smallest that holds every ASF field

inline constexpr uint32_t kAttributes = 7;  // non-volatile, boot-service and runtime access

}  // namespace setup

class SetupImage {
 public:
  explicit SetupImage(size_t size = setup::kShippedSize, uint8_t fill = 0) : bytes_(size, fill) {}

  // A field beyond the image's size is left out: a short "Setup" does not hold it.
  SetupImage &u8(size_t offset, uint8_t value);
  SetupImage &u16(size_t offset, uint16_t value);  // little-endian

  const std::vector<uint8_t> &bytes() const { return bytes_; }
  // Stores the image as "Setup" (back door: no trace, replaces any earlier one).
  void install(Platform &p) const;

 private:
  std::vector<uint8_t> bytes_;
};

// Stores Data as "Setup" with the platform's attributes.
void setSetupVariable(Platform &p, std::vector<uint8_t> data);

}  // namespace emu
