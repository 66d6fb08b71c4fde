// A PCI function's configuration space held as bytes with a per-byte write mask.
#include <cstring>
#include <stdexcept>

#include "emu/Bus.h"

namespace emu {

namespace {
// Storage that functions gave back, for the next ones: a platform has about a
// dozen functions and a fuzzer builds a platform per input, which would
// otherwise take and give back 12 KiB per function every boot (under
// AddressSanitizer, each a fresh block that its allocator fills and the kernel
// faults in). A function always starts from zeroed planes.
template <class Planes>
std::vector<std::unique_ptr<Planes>> &spare() {
  static std::vector<std::unique_ptr<Planes>> planes;
  return planes;
}
constexpr size_t kSpareKept = 64;
}  // namespace

PciConfigSpace::PciConfigSpace(uint16_t vendorId, uint16_t deviceId) {
  auto &free = spare<Planes>();
  if (free.empty()) {
    planes_ = std::make_unique<Planes>();
  } else {
    planes_ = std::move(free.back());
    free.pop_back();
    std::memset(planes_.get(), 0, sizeof(Planes));
  }
  setPowerOn(0x00, 2, vendorId);
  setPowerOn(0x02, 2, deviceId);
}

PciConfigSpace::~PciConfigSpace() {
  auto &free = spare<Planes>();
  if (free.size() < kSpareKept) free.push_back(std::move(planes_));
}

uint8_t &PciConfigSpace::byte(uint16_t reg) {
  if (reg >= kSize) throw std::out_of_range("PciConfigSpace::byte: register past the configuration space");
  return planes_->bytes[reg];
}

uint32_t PciConfigSpace::cfgRead(uint16_t reg, unsigned width) {
  if (reg + width > kSize) return 0xFFFFFFFFu;
  return peek(reg, width);
}

void PciConfigSpace::cfgWrite(uint16_t reg, unsigned width, uint32_t value) {
  if (reg + width > kSize) return;
  Planes &p = *planes_;
  for (unsigned i = 0; i < width; ++i) {
    uint8_t v = static_cast<uint8_t>(value >> (8 * i));
    uint8_t m = p.mask[reg + i];
    p.bytes[reg + i] = static_cast<uint8_t>((p.bytes[reg + i] & ~m) | (v & m));
  }
}

uint32_t PciConfigSpace::peek(uint16_t reg, unsigned width) const {
  uint32_t v = 0;
  for (unsigned i = 0; i < width && reg + i < kSize; ++i) v |= uint32_t{planes_->bytes[reg + i]} << (8 * i);
  return v;
}

void PciConfigSpace::poke(uint16_t reg, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < width && reg + i < kSize; ++i)
    planes_->bytes[reg + i] = static_cast<uint8_t>(value >> (8 * i));
}

void PciConfigSpace::setWritable(uint16_t reg, unsigned width, uint32_t mask) {
  for (unsigned i = 0; i < width && reg + i < kSize; ++i)
    planes_->mask[reg + i] = static_cast<uint8_t>(mask >> (8 * i));
}

void PciConfigSpace::setPowerOn(uint16_t reg, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < width && reg + i < kSize; ++i) {
    planes_->powerOn[reg + i] = static_cast<uint8_t>(value >> (8 * i));
    planes_->bytes[reg + i] = planes_->powerOn[reg + i];
  }
}

void PciConfigSpace::resetToPowerOn() { std::memcpy(planes_->bytes, planes_->powerOn, kSize); }

}  // namespace emu
