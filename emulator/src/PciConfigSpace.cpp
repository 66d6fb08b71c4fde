// A PCI function's configuration space held as bytes with a per-byte write mask.
#include "emu/Bus.h"

namespace emu {

// Keeps three parallel byte arrays: current values, write masks and power-on values. cfgRead and
// cfgWrite are the guest's bounded, masked access, while peek and poke bypass the mask; multi-byte
// values are little-endian.
PciConfigSpace::PciConfigSpace(uint16_t vendorId, uint16_t deviceId) {
  setPowerOn(0x00, 2, vendorId);
  setPowerOn(0x02, 2, deviceId);
}

uint32_t PciConfigSpace::cfgRead(uint16_t reg, unsigned width) {
  // An access that crosses the end reads as all ones, as from an absent PCI device.
  if (reg + width > bytes_.size()) return 0xFFFFFFFFu;
  return peek(reg, width);
}

void PciConfigSpace::cfgWrite(uint16_t reg, unsigned width, uint32_t value) {
  if (reg + width > bytes_.size()) return;
  for (unsigned i = 0; i < width; ++i) {
    uint8_t v = static_cast<uint8_t>(value >> (8 * i));
    uint8_t m = mask_[reg + i];
    // Mask bits select what changes: old 0x5A, mask 0x0F, written 0xFF gives 0x5F.
    bytes_[reg + i] = static_cast<uint8_t>((bytes_[reg + i] & ~m) | (v & m));
  }
}

uint32_t PciConfigSpace::peek(uint16_t reg, unsigned width) const {
  uint32_t v = 0;
  for (unsigned i = 0; i < width && reg + i < bytes_.size(); ++i) v |= uint32_t{bytes_[reg + i]} << (8 * i);
  return v;
}

void PciConfigSpace::poke(uint16_t reg, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < width && reg + i < bytes_.size(); ++i)
    bytes_[reg + i] = static_cast<uint8_t>(value >> (8 * i));
}

void PciConfigSpace::setWritable(uint16_t reg, unsigned width, uint32_t mask) {
  for (unsigned i = 0; i < width && reg + i < mask_.size(); ++i) mask_[reg + i] = static_cast<uint8_t>(mask >> (8 * i));
}

// Sets the current value too, so no reset is needed afterwards.
void PciConfigSpace::setPowerOn(uint16_t reg, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < width && reg + i < powerOn_.size(); ++i) {
    powerOn_[reg + i] = static_cast<uint8_t>(value >> (8 * i));
    bytes_[reg + i] = powerOn_[reg + i];
  }
}

// Undoes guest writes and pokes; the write masks stay.
void PciConfigSpace::resetToPowerOn() { bytes_ = powerOn_; }

}  // namespace emu
