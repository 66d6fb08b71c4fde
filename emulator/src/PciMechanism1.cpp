#include <bit>

#include "BusAccess.h"
#include "PlatformImpl.h"
#include "emu/FaultPoint.h"
#include "emu/Text.h"
#include "hw/PciMechanism1.h"

namespace emu {

// Configuration mechanism 1: 0xCF8 holds the address (its fields in
// hw/PciMechanism1.h) and is reached by dword accesses only; 0xCFC-0xCFF is the
// data window for byte, word and dword accesses.
//
// A configuration read through the data window can fail (fault point
// "PciMechanism1.ConfigRead", keyed by the 0xCF8 address): no function answers
// it (a device that dropped off the bus or is held in reset), so it returns
// all ones, as on a master abort. Writes have no fault point: a write to a
// function that answers reads completes, and a driver cannot tell a lost one
// from a kept one without reading it back, which the read point covers.

namespace {
class Mechanism1 : public IoDevice {
 public:
  Mechanism1(Platform &p, PciBus &pci) : p_(p), pci_(pci) {}

  uint32_t ioRead(uint16_t port, unsigned width) override {
    uint32_t address = address_;
    if (port < PCI_CONFIG_DATA_PORT) {
      if (port == PCI_CONFIG_ADDRESS_PORT && width == 4) return address;
      nonDword("read", port);
      return 0xFFFFFFFFu;
    }
    uint16_t reg;
    PciAddress a;
    if (!decode(address, port, width, a, reg)) return 0xFFFFFFFFu;
    if (!readFault_.passesUnplanned() && readFails(address, port, width, a, reg)) return 0xFFFFFFFFu;
    return pci_.read(a, reg, width);
  }

  void ioWrite(uint16_t port, unsigned width, uint32_t value) override {
    if (port < PCI_CONFIG_DATA_PORT) {
      if (port == PCI_CONFIG_ADDRESS_PORT && width == 4) address_ = value & kImplementedBits;
      else nonDword("write", port);
      return;
    }
    uint16_t reg;
    PciAddress a;
    if (decode(address_, port, width, a, reg)) pci_.write(a, reg, width, value);
  }

 private:
  // A field of the address register, shifted down (the register's field
  // types' Get, which -O1 would call).
  template <class F>
  [[gnu::always_inline]] static uint32_t field(uint32_t address) {
    return (address & F::Mask) >> std::countr_zero(F::Mask);
  }

  [[gnu::always_inline]] bool decode(uint32_t address, uint16_t port, unsigned width, PciAddress &a,
                                     uint16_t &reg) const {
    unsigned offset = port - PCI_CONFIG_DATA_PORT;
    if (field<PCI_CONFIG_ADDRESS_ENABLE>(address) == 0) return false;  // the data port reaches nothing
    if (offset + width > 4) {
      crosses(port, width);
      return false;
    }
    a = {.bus = static_cast<uint8_t>(field<PCI_CONFIG_ADDRESS_BUS>(address)),
         .device = static_cast<uint8_t>(field<PCI_CONFIG_ADDRESS_DEVICE>(address)),
         .function = static_cast<uint8_t>(field<PCI_CONFIG_ADDRESS_FUNCTION>(address))};
    reg = static_cast<uint16_t>(field<PCI_CONFIG_ADDRESS_DWORD>(address) * 4 + offset);
    return true;
  }

  // The read's fault point, apart from ioRead: the name it builds for a
  // failed read is a function whose captures would otherwise give every read
  // a frame with red zones in the sanitizer builds.
  [[gnu::noinline]] bool readFails(uint32_t address, uint16_t port, unsigned width, PciAddress a, uint16_t reg) {
    return readFault_
        .check(
            [&] {
              return "PCI configuration read " + pciText(a, reg) + " w" + std::to_string(width) + " at port " +
                     hex(port, 4);
            },
            address, kNoFields)
        .has_value();
  }

  [[gnu::noinline]] void nonDword(const char *access, uint16_t port) const {
    unclaimed(p_, std::string("non-dword I/O ") + access + " at " + hex(port, 4));
  }

  [[gnu::noinline]] void crosses(uint16_t port, unsigned width) const {
    p_.violation("pci.misaligned", "mechanism-1 data access at " + hex(port, 4) + " of width " + std::to_string(width) +
                                       " crosses 0xCFF");
  }

  // Reserved bits (30:24, 1:0) read back as 0.
  static constexpr uint32_t kImplementedBits = PCI_CONFIG_ADDRESS_ENABLE::Mask | PCI_CONFIG_ADDRESS_BUS::Mask |
                                               PCI_CONFIG_ADDRESS_DEVICE::Mask | PCI_CONFIG_ADDRESS_FUNCTION::Mask |
                                               PCI_CONFIG_ADDRESS_DWORD::Mask;
  // The fault point's fields when a read fails: none beyond its name. One
  // shared empty set, so that a read that passes builds none.
  static inline const TraceData kNoFields{};
  Platform &p_;
  PciBus &pci_;
  uint32_t address_ = 0;
  FaultPoint readFault_{p_, "PciMechanism1.ConfigRead"};
};
}  // namespace

std::unique_ptr<IoDevice> makeMechanism1(Platform &p, PciBus &pci) { return std::make_unique<Mechanism1>(p, pci); }

}  // namespace emu
