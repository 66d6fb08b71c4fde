// Card-reader / IEEE-1394 controller: one PCI device (vendor 0x1217) with eight
// functions at a bus and device chosen by the configuration, and the platform
// device at bus 0, device 0x1E, function 0 whose register 0x40 hides devices.
//
// Configuration space of every function (bytes with write masks):
//   0x00 vendor 0x1217, 0x02 device ID (deviceIds[fn]; function 0: 0x8134),
//   0x04 command: bits 0-2, 6, 8 writable, power-on 0;
//   0x08 revision (config), 0x09 class code (1394 OHCI 0C0010 on the OHCI
//   function, SD host 080501 elsewhere), 0x0E header type (0x80 on function 0);
//   0x2C/0x2E subsystem vendor/subsystem ID: read-only, power-on from config.
// Function 0 only:
//   0x30 expansion ROM base, 0x40 subsystem-ID load, 0x90, 0xD0, 0xD8, 0xDC,
//   0xF4 vendor registers: 32 bits writable, power-on 0 (setPowerOn() on
//   function(0) changes that).
// The OHCI function (config ohciFunction) only:
//   0x10 BAR0: memory BAR of a 2 KiB window (bits 31..11 writable; type 00b,
//   or 10b = 64-bit with the upper half in BAR1 at 0x14 when ohciBar64).
//   While command bit 1 (memory space) is set and the BAR is non-zero, the
//   window decodes on the MMIO bus: 0x000 OHCI version 0x00010010 (read-only),
//   0x024 GUIDHi, 0x028 GUIDLo (writable on this controller; a 64-bit write at
//   0x24 puts its low half in GUIDHi and its high half in GUIDLo).
// Other devices (config others): read-only headers with the given IDs.
// Hiding device (bus 0, device 0x1E, function 0, vendor 0x1234 device 0x1E40):
//   0x40 16 bits writable, power-on hidePowerOn.
//
// The register values are latches: the model gives none of the vendor
// registers a further effect. resetToPowerOn() is what an S3 suspend does to
// the controller: every register, BARs and GUID included, back to power-on.
//
// Trace: configuration and MMIO accesses appear as pci.read/pci.write and
// mmio.read/mmio.write with device names "card-reader fn<N>", "device-hide"
// and "card-reader OHCI"; cardreader.ohci-window {base, mapped} whenever the
// OHCI window appears, moves or goes away.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/Bus.h"
#include "emu/Platform.h"

namespace emu {

// Another PCI function on the bus (a device a card-reader driver must refuse):
// a header with these IDs, nothing writable.
struct OtherPciDevice {
  PciAddress at;
  uint16_t vendorId = 0;
  uint16_t deviceId = 0;
  uint8_t revision = 0;
};

struct CardReaderConfig {
  uint8_t bus = 2;
  uint8_t device = 0;
  uint8_t revision = 0x01;
  // Device ID per function; function 0 is the controller a driver binds to.
  std::array<uint16_t, 8> deviceIds = {0x8134, 0x8135, 0x8136, 0x8137, 0x8138, 0x8139, 0x813A, 0x813B};
  std::optional<uint8_t> ohciFunction;  // the function with the OHCI registers; none by default
  bool ohciBar64 = false;               // its BAR0 is a 64-bit memory BAR
  uint16_t subsystemVendorId = 0x0000;
  uint16_t subsystemId = 0x0000;
  bool hideDevicePresent = true;  // the device at 0/0x1E/0
  uint16_t hidePowerOn = 0x0000;
  std::vector<OtherPciDevice> others;
};

class CardReader : public Model {
 public:
  using Config = CardReaderConfig;

  static constexpr uint16_t kVendorId = 0x1217;
  static constexpr uint16_t kRegCommand = 0x04;
  static constexpr uint16_t kRegRevision = 0x08;
  static constexpr uint16_t kRegBar0 = 0x10;
  static constexpr uint16_t kRegBar1 = 0x14;
  static constexpr uint16_t kRegSubsystemVendor = 0x2C;
  static constexpr uint16_t kRegExpansionRom = 0x30;
  static constexpr uint16_t kRegSubsystemLoad = 0x40;
  static constexpr uint16_t kReg90 = 0x90, kRegD0 = 0xD0, kRegD8 = 0xD8, kRegDC = 0xDC, kRegF4 = 0xF4;
  static constexpr uint16_t kCommandMask = 0x0147;
  static constexpr uint16_t kCommandMemorySpace = 0x0002;
  static constexpr PciAddress kHideAddress{.bus = 0, .device = 0x1E, .function = 0};
  static constexpr uint16_t kHideReg = 0x40;
  static constexpr uint64_t kOhciWindowBytes = 0x800;
  static constexpr uint64_t kOhciVersion = 0x000, kOhciGuidHi = 0x024, kOhciGuidLo = 0x028;
  static constexpr uint32_t kOhciVersionValue = 0x00010010;

  explicit CardReader(Platform &p, Config config = {});
  ~CardReader() override;

  const Config &config() const { return config_; }
  PciAddress address(unsigned function) const;

  // Back door (no trace, no masks): the functions' and the hiding device's spaces.
  PciConfigSpace &function(unsigned fn);
  PciConfigSpace *hideDevice();

  // Enumeration's BAR assignment of the OHCI function (BAR0, and BAR1 for a
  // 64-bit BAR); the power-on value stays 0.
  void assignOhciBase(uint64_t base);
  // Where the OHCI window decodes now, if it does.
  std::optional<uint64_t> ohciWindow() const { return mappedAt_; }
  uint32_t guidHi() const { return guidHi_; }
  uint32_t guidLo() const { return guidLo_; }

  void resetToPowerOn();

  // Every register a driver can program, for comparing two moments.
  struct Snapshot {
    std::array<std::array<uint8_t, 256>, 8> functions{};
    uint16_t hide = 0;
    uint32_t guidHi = 0, guidLo = 0;
  };
  Snapshot snapshot() const;
  // The registers that differ, as "fn<N> reg 0x<RR>" (dword granularity),
  // "hide reg 0x40", "ohci GUIDHi", "ohci GUIDLo".
  static std::vector<std::string> differences(const Snapshot &a, const Snapshot &b);

 private:
  class Function;
  class OhciWindow;
  void updateOhciWindow();

  Platform &p_;
  Config config_;
  std::array<std::unique_ptr<Function>, 8> functions_;
  std::unique_ptr<PciConfigSpace> hide_;
  std::vector<std::unique_ptr<PciConfigSpace>> others_;
  std::unique_ptr<OhciWindow> ohci_;
  std::optional<uint64_t> mappedAt_;
  uint32_t guidHi_ = 0, guidLo_ = 0;
};

}  // namespace emu
