/*
 * Models an eight-function PCI card reader, with an optional device-hide register and other
 * configured devices beside it. The constructor fills each configuration space and attaches it to
 * the PCI bus, but leaves the OHCI register window unmapped. updateOhciWindow derives that mapping
 * from the command register and BARs after configuration writes, base assignment and reset, and
 * mappedAt_ remembers the current one. The GUID registers live in the owner, so window accesses,
 * reset and snapshots share them.
 */
#include "CardReader.h"

#include <cstdio>

#include "emu/Text.h"

namespace emu {

// A function's configuration space; writes to the OHCI function's command
// register or BARs move its register window.
class CardReader::Function : public PciConfigSpace {
 public:
  Function(CardReader &owner, uint16_t deviceId) : PciConfigSpace(kVendorId, deviceId), owner_(owner) {}
  void cfgWrite(uint16_t reg, unsigned width, uint32_t value) override {
    // The write must land first, because updateOhciWindow reads the registers back. The test below
    // is broad, taking in every function and all offsets up to the end of BAR1; irrelevant writes
    // end in the early return there.
    PciConfigSpace::cfgWrite(reg, width, value);
    if (reg < kRegBar1 + 4) owner_.updateOhciWindow();
  }

 private:
  CardReader &owner_;
};

// The OHCI register window: version, GUIDHi, GUIDLo.
class CardReader::OhciWindow : public MmioDevice {
 public:
  explicit OhciWindow(CardReader &owner) : owner_(owner) {}
  uint64_t mmioRead(uint64_t offset, unsigned width) override {
    if (offset == kOhciVersion && width == 4) return kOhciVersionValue;
    if (offset == kOhciGuidHi && width == 4) return owner_.guidHi_;
    if (offset == kOhciGuidLo && width == 4) return owner_.guidLo_;
    // GUIDHi has the lower address, so it fills the low half: GUIDHi 0x11223344 and GUIDLo
    // 0x55667788 read as 0x5566778811223344.
    if (offset == kOhciGuidHi && width == 8) return owner_.guidHi_ | uint64_t{owner_.guidLo_} << 32;
    return 0;
  }
  void mmioWrite(uint64_t offset, unsigned width, uint64_t value) override {
    if (offset == kOhciGuidHi && width == 8) {
      owner_.guidHi_ = static_cast<uint32_t>(value);
      owner_.guidLo_ = static_cast<uint32_t>(value >> 32);
    } else if (offset == kOhciGuidHi && width == 4) {
      owner_.guidHi_ = static_cast<uint32_t>(value);
    } else if (offset == kOhciGuidLo && width == 4) {
      owner_.guidLo_ = static_cast<uint32_t>(value);
    }
  }

 private:
  CardReader &owner_;
};

CardReader::CardReader(Platform &p, Config config) : p_(p), config_(config) {
  for (unsigned fn = 0; fn < 8; ++fn) {
    auto f = std::make_unique<Function>(*this, config_.deviceIds[fn]);
    bool ohci = config_.ohciFunction && *config_.ohciFunction == fn;
    f->setPowerOn(kRegRevision, 1, config_.revision);
    f->setPowerOn(0x09, 3, ohci ? 0x0C0010 : 0x080501);  // prog-if, subclass, class
    f->setPowerOn(0x0E, 1, fn == 0 ? 0x80 : 0x00);       // multi-function device
    f->setPowerOn(kRegSubsystemVendor, 2, config_.subsystemVendorId);
    f->setPowerOn(kRegSubsystemVendor + 2, 2, config_.subsystemId);
    f->setWritable(kRegCommand, 2, kCommandMask);
    if (fn == 0) {
      for (uint16_t reg : {kRegExpansionRom, kRegSubsystemLoad, kReg90, kRegD0, kRegD8, kRegDC, kRegF4})
        f->setWritable(reg, 4);
    }
    if (ohci) {
      f->setPowerOn(kRegBar0, 4, config_.ohciBar64 ? 0x4 : 0x0);
      // Keeping the low bits read-only lets BAR sizing work: after all ones are written, the
      // address bits that stay clear give the window size. A 0x800-byte window, say, would have
      // the mask 0xFFFFF800.
      f->setWritable(kRegBar0, 4, static_cast<uint32_t>(~(kOhciWindowBytes - 1)));
      if (config_.ohciBar64) f->setWritable(kRegBar1, 4);
    }
    char name[24];
    std::snprintf(name, sizeof name, "card-reader fn%u", fn);
    p_.pci().attach(address(fn), f.get(), name);
    functions_[fn] = std::move(f);
  }
  if (config_.hideDevicePresent) {
    hide_ = std::make_unique<PciConfigSpace>(0x1234, 0x1E40);
    hide_->setPowerOn(kHideReg, 2, config_.hidePowerOn);
    hide_->setWritable(kHideReg, 2, 0xFFFF);
    p_.pci().attach(kHideAddress, hide_.get(), "device-hide");
  }
  for (const OtherPciDevice &o : config_.others) {
    auto d = std::make_unique<PciConfigSpace>(o.vendorId, o.deviceId);
    d->setPowerOn(kRegRevision, 1, o.revision);
    p_.pci().attach(o.at, d.get(), "other " + hex(o.vendorId, 4) + ":" + hex(o.deviceId, 4));
    others_.push_back(std::move(d));
  }
  ohci_ = std::make_unique<OhciWindow>(*this);
}

// The buses were given raw pointers to these objects, so each is withdrawn before the members are
// freed.
CardReader::~CardReader() {
  if (mappedAt_) p_.mmio().unmap(ohci_.get());
  for (auto &f : functions_) p_.pci().detach(f.get());
  if (hide_) p_.pci().detach(hide_.get());
  for (auto &o : others_) p_.pci().detach(o.get());
}

PciAddress CardReader::address(unsigned function) const {
  return {.bus = config_.bus, .device = config_.device, .function = static_cast<uint8_t>(function)};
}

PciConfigSpace &CardReader::function(unsigned fn) { return *functions_.at(fn); }

PciConfigSpace *CardReader::hideDevice() { return hide_.get(); }

// Sets the BARs by poke and then updates the window itself. Base 0x1F0000000 with a 64-bit BAR
// gives BAR0 0xF0000004 and BAR1 1; a 32-bit BAR drops the upper half. The command register is not
// touched, so nothing is mapped until memory space is enabled there.
void CardReader::assignOhciBase(uint64_t base) {
  if (!config_.ohciFunction) return;
  Function &f = *functions_[*config_.ohciFunction];
  uint32_t type = config_.ohciBar64 ? 0x4 : 0x0;
  f.poke(kRegBar0, 4, (static_cast<uint32_t>(base) & ~static_cast<uint32_t>(kOhciWindowBytes - 1)) | type);
  if (config_.ohciBar64) f.poke(kRegBar1, 4, static_cast<uint32_t>(base >> 32));
  updateOhciWindow();
}

void CardReader::updateOhciWindow() {
  std::optional<uint64_t> want;
  if (config_.ohciFunction) {
    Function &f = *functions_[*config_.ohciFunction];
    uint32_t bar0 = f.peek(kRegBar0, 4);
    uint64_t base = bar0 & ~uint64_t{kOhciWindowBytes - 1};
    if (config_.ohciBar64) base |= uint64_t{f.peek(kRegBar1, 4)} << 32;
    // Address zero counts as unassigned, so enabling memory space before the BARs are set maps
    // nothing.
    if ((f.peek(kRegCommand, 2) & kCommandMemorySpace) != 0 && base != 0) want = base;
  }
  // An unchanged result returns before the trace, so repeated writes neither remap the window nor
  // log.
  if (want == mappedAt_) return;
  if (mappedAt_) p_.mmio().unmap(ohci_.get());
  if (want) p_.mmio().map(*want, kOhciWindowBytes, ohci_.get(), "card-reader OHCI");
  mappedAt_ = want;
  p_.trace().emit("cardreader.ohci-window",
                  want ? "OHCI registers decode at " + hex(*want, 8) : std::string("OHCI registers no longer decode"),
                  {{"base", want ? nlohmann::json(*want) : nlohmann::json()}, {"mapped", want.has_value()}});
}

void CardReader::resetToPowerOn() {
  for (auto &f : functions_) f->resetToPowerOn();
  if (hide_) hide_->resetToPowerOn();
  guidHi_ = guidLo_ = 0;
  // Comes last because it reads the registers just reset; with the BAR address back at zero, a
  // mapped window is removed.
  updateOhciWindow();
}

CardReader::Snapshot CardReader::snapshot() const {
  Snapshot s;
  for (unsigned fn = 0; fn < 8; ++fn)
    for (uint16_t r = 0; r < 256; ++r) s.functions[fn][r] = static_cast<uint8_t>(functions_[fn]->peek(r, 1));
  s.hide = hide_ ? static_cast<uint16_t>(hide_->peek(kHideReg, 2)) : 0;
  s.guidHi = guidHi_;
  s.guidLo = guidLo_;
  return s;
}

// Compares configuration registers four bytes at a time, so a change in the byte at 3Dh is listed
// as reg 0x3C of its function. The result is empty when the snapshots agree.
std::vector<std::string> CardReader::differences(const Snapshot &a, const Snapshot &b) {
  std::vector<std::string> out;
  for (unsigned fn = 0; fn < 8; ++fn) {
    for (unsigned r = 0; r < 256; r += 4) {
      bool same = true;
      for (unsigned i = 0; i < 4; ++i) same = same && a.functions[fn][r + i] == b.functions[fn][r + i];
      if (!same) out.push_back("fn" + std::to_string(fn) + " reg " + hex(r, 2));
    }
  }
  if (a.hide != b.hide) out.push_back("hide reg 0x40");
  if (a.guidHi != b.guidHi) out.push_back("ohci GUIDHi");
  if (a.guidLo != b.guidLo) out.push_back("ohci GUIDLo");
  return out;
}

}  // namespace emu
