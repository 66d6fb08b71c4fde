// I/O port, MMIO and PCI configuration buses, and PCI configuration mechanism 1
// (ports 0xCF8-0xCFF). Every access is traced; an access nobody claims reads all
// ones and, in strict mode, is a violation.
#include <cstdio>
#include <optional>
#include <string_view>

#include "PlatformImpl.h"
#include "Trap.h"
#include "emu/Concat.h"
#include "emu/FaultPoint.h"
#include "hw/PciMechanism1.h"

namespace emu {

namespace {
uint64_t ones(unsigned width) { return width >= 8 ? ~0ull : ((1ull << (width * 8)) - 1); }

bool validWidth(unsigned w, unsigned max) { return (w == 1 || w == 2 || w == 4 || (w == 8 && max >= 8)); }

void unclaimed(Platform &p, const std::string &what) {
  if (p.options().strictBus) p.violation("bus.unclaimed", what + " reached no device");
}

// Who answered a window access: its device, or the platform's memory (an
// address in the pool arena or legacy region); none: unclaimed.
std::optional<std::string_view> answeredBy(const std::string *device, bool ram) {
  if (device != nullptr && !device->empty()) return *device;
  if (ram) return "memory";
  return std::nullopt;
}

std::string pciText(PciAddress a, uint16_t reg) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02X:%02X.%X reg 0x%03X", a.bus, a.device, a.function, reg);
  return buf;
}
}  // namespace

// ---------------------------------------------------------------------------
// I/O ports

void IoBus::map(uint16_t first, uint16_t count, IoDevice *dev, std::string name) {
  ranges_.push_back({.first = first, .count = count, .dev = dev, .name = std::move(name), .quiet = false});
  hits_.fill({});
}

void IoBus::unmap(IoDevice *dev) {
  std::erase_if(ranges_, [&](const Range &r) { return r.dev == dev; });
  hits_.fill({});
}

void IoBus::setQuiet(IoDevice *dev, bool quiet) {
  for (auto &r : ranges_)
    if (r.dev == dev) r.quiet = quiet;
}

IoDevice *IoBus::deviceAt(uint16_t port) const {
  const Range *r = find(port);
  return r ? r->dev : nullptr;
}

const IoBus::Range *IoBus::find(uint16_t port) const {
  Hit &hit = hits_[port % hits_.size()];
  if (hit.port == port) return hit.range;
  const Range *found = nullptr;
  for (auto it = ranges_.rbegin(); it != ranges_.rend() && found == nullptr; ++it)  // later claims win
    if (port >= it->first && port < it->first + it->count) found = &*it;
  hit = {.port = port, .range = found};
  return found;
}

uint32_t IoBus::read(uint16_t port, unsigned width) {
  if (!validWidth(width, 4)) {
    platform_.violation("bus.bad-width", "I/O read of width " + std::to_string(width) + " at port " + hex(port, 4));
    return 0xFFFFFFFFu;
  }
  const Range *r = find(port);
  uint32_t v =
      r ? static_cast<uint32_t>(r->dev->ioRead(port, width) & ones(width)) : static_cast<uint32_t>(ones(width));
  if ((r == nullptr || !r->quiet) && platform_.trace().admit("io.read"))
    platform_.trace().emitAccess({.kind = "io.read",
                                  .key = "port",
                                  .at = port,
                                  .width = width,
                                  .port = true,
                                  .value = v,
                                  .device = r ? std::optional<std::string_view>(r->name) : std::nullopt});
  if (r == nullptr) unclaimed(platform_, "I/O read at port " + hex(port, 4));
  return v;
}

void IoBus::write(uint16_t port, unsigned width, uint32_t value) {
  if (!validWidth(width, 4)) {
    platform_.violation("bus.bad-width", "I/O write of width " + std::to_string(width) + " at port " + hex(port, 4));
    return;
  }
  value = static_cast<uint32_t>(value & ones(width));
  const Range *r = find(port);
  if ((r == nullptr || !r->quiet) && platform_.trace().admit("io.write"))
    platform_.trace().emitAccess({.kind = "io.write",
                                  .key = "port",
                                  .at = port,
                                  .width = width,
                                  .port = true,
                                  .write = true,
                                  .value = value,
                                  .device = r ? std::optional<std::string_view>(r->name) : std::nullopt});
  if (r != nullptr) {
    IoDevice *dev = r->dev;  // the device may remap itself
    dev->ioWrite(port, width, value);
  } else {
    unclaimed(platform_, "I/O write at port " + hex(port, 4));
  }
}

// ---------------------------------------------------------------------------
// MMIO. Unclaimed addresses inside memory the platform provides (pool arena,
// legacy region) reach that memory, as they would on a real machine.

void MmioBus::map(uint64_t base, uint64_t size, MmioDevice *dev, std::string name) {
  // PE images reach the window with plain loads and stores: they must fault.
  if (!mmioWindowMapped(base, size) && platform_.imageKind() == ImageKind::Efi)
    platform_.violation(
        "mmio.window-not-trappable",
        name + " window at " + hex(base, 8) + " overlaps process memory: PE images' accesses there go unseen");
  ranges_.push_back({.base = base, .size = size, .dev = dev, .name = std::move(name)});
  hits_.fill({});
}

void MmioBus::unmap(MmioDevice *dev) {
  for (const auto &r : ranges_)
    if (r.dev == dev) mmioWindowUnmapped(r.base, r.size);
  std::erase_if(ranges_, [&](const Range &r) { return r.dev == dev; });
  hits_.fill({});
}

const MmioBus::Range *MmioBus::find(uint64_t address) const {
  Hit &hit = hits_[(address >> 2) % hits_.size()];
  if (hit.address == address) return hit.range;
  const Range *found = nullptr;
  for (auto it = ranges_.rbegin(); it != ranges_.rend() && found == nullptr; ++it)
    if (address >= it->base && address - it->base < it->size) found = &*it;
  hit = {.address = address, .range = found};
  return found;
}

namespace {
bool inRam(PlatformImpl &impl, uint64_t a, unsigned width) {
  auto in = [&](const uint8_t *base, size_t size) {
    auto b = reinterpret_cast<uintptr_t>(base);
    return base != nullptr && a >= b && a + width <= b + size;
  };
  return in(impl.arena, impl.arenaSize) || in(impl.legacy, Platform::kLegacySize);
}
}  // namespace

uint64_t MmioBus::read(uint64_t address, unsigned width) {
  if (!validWidth(width, 8)) {
    platform_.violation("bus.bad-width", "MMIO read of width " + std::to_string(width) + " at " + hex(address, 8));
    return ~0ull;
  }
  const Range *r = find(address);
  auto &impl = PlatformAccess::impl(platform_);
  bool ram = r == nullptr && inRam(impl, address, width);
  uint64_t v = ones(width);
  if (r != nullptr) v = r->dev->mmioRead(address - r->base, width) & ones(width);
  else if (ram) std::memcpy(&v, reinterpret_cast<const void *>(address), width);
  std::optional<std::string_view> device = answeredBy(r ? &r->name : nullptr, ram);
  if (platform_.trace().admit("mmio.read"))
    platform_.trace().emitAccess(
        {.kind = "mmio.read", .key = "address", .at = address, .width = width, .value = v, .device = device});
  if (!device) unclaimed(platform_, "MMIO read at " + hex(address, 8));
  return v;
}

void MmioBus::write(uint64_t address, unsigned width, uint64_t value) {
  if (!validWidth(width, 8)) {
    platform_.violation("bus.bad-width", "MMIO write of width " + std::to_string(width) + " at " + hex(address, 8));
    return;
  }
  value &= ones(width);
  const Range *r = find(address);
  auto &impl = PlatformAccess::impl(platform_);
  bool ram = r == nullptr && inRam(impl, address, width);
  std::optional<std::string_view> device = answeredBy(r ? &r->name : nullptr, ram);
  if (platform_.trace().admit("mmio.write"))
    platform_.trace().emitAccess({.kind = "mmio.write",
                                  .key = "address",
                                  .at = address,
                                  .width = width,
                                  .write = true,
                                  .value = value,
                                  .device = device});
  if (r != nullptr) {
    MmioDevice *dev = r->dev;
    dev->mmioWrite(address - r->base, width, value);
  } else if (ram) {
    std::memcpy(reinterpret_cast<void *>(address), &value, width);
  } else {
    unclaimed(platform_, "MMIO write at " + hex(address, 8));
  }
}

// ---------------------------------------------------------------------------
// PCI configuration space

void PciBus::attach(PciAddress at, PciFunction *fn, std::string name) {
  functions_[at] = {.fn = fn, .name = std::move(name)};
  lastSlot_.reset();
}

void PciBus::detach(PciFunction *fn) {
  std::erase_if(functions_, [&](const auto &kv) { return kv.second.fn == fn; });
  lastSlot_.reset();
}

PciBus::Functions::const_iterator PciBus::slotAt(PciAddress a) const {
  if (lastSlot_ && lastSlot_->first == a) return lastSlot_->second;
  auto it = functions_.find(a);
  lastSlot_.emplace(a, it);
  return it;
}

PciFunction *PciBus::at(PciAddress a) const {
  auto it = functions_.find(a);
  return it == functions_.end() ? nullptr : it->second.fn;
}

std::optional<PciAddress> PciBus::addressOf(const PciFunction *fn) const {
  for (const auto &[a, s] : functions_)
    if (s.fn == fn) return a;
  return std::nullopt;
}

const std::string &PciBus::nameAt(PciAddress a) const {
  static const std::string kNone;
  auto it = functions_.find(a);
  return it == functions_.end() ? kNone : it->second.name;
}

void PciBus::setQuiet(const PciFunction *fn, bool quiet) {
  std::erase(quiet_, fn);
  if (quiet) quiet_.push_back(fn);
}

bool PciBus::quiet(const PciFunction *fn) const { return std::find(quiet_.begin(), quiet_.end(), fn) != quiet_.end(); }

std::vector<PciAddress> PciBus::present() const {
  std::vector<PciAddress> out;
  for (const auto &[a, s] : functions_) out.push_back(a);
  return out;
}

namespace {
TraceData pciData(PciAddress a, uint16_t reg, unsigned width, uint32_t value, const std::string &name) {
  return {{"bus", a.bus},
          {"device", a.device},
          {"function", a.function},
          {"register", reg},
          {"width", width},
          {"value", value},
          {"deviceName", name.empty() ? TraceData::Value(nullptr) : TraceData::Value(name)},
          {"claimed", !name.empty()}};
}

bool pciAccessOk(Platform &p, PciAddress a, uint16_t reg, unsigned width) {
  if (!validWidth(width, 4) || reg % width != 0 || reg + width > 4096u) {
    p.violation("pci.misaligned", "configuration access " + pciText(a, reg) + " of width " + std::to_string(width) +
                                      " is not naturally aligned inside the function's space");
    return false;
  }
  return true;
}
}  // namespace

uint32_t PciBus::read(PciAddress a, uint16_t reg, unsigned width) {
  auto it = slotAt(a);
  bool ok = pciAccessOk(platform_, a, reg, width);
  uint32_t v = static_cast<uint32_t>(ones(width));
  if (ok && it != functions_.end()) v = static_cast<uint32_t>(it->second.fn->cfgRead(reg, width) & ones(width));
  if ((it == functions_.end() || !quiet(it->second.fn)) && platform_.trace().admit("pci.read")) {
    const std::string &name = it != functions_.end() ? it->second.name : std::string();
    platform_.trace().emit("pci.read",
                           pciText(a, reg) + " w" + std::to_string(width) + " -> " + hex(v, width * 2) + " (" +
                               (name.empty() ? "no device" : name) + ")",
                           pciData(a, reg, width, v, name));
  }
  if (it == functions_.end()) unclaimed(platform_, "PCI configuration read " + pciText(a, reg));
  return v;
}

void PciBus::write(PciAddress a, uint16_t reg, unsigned width, uint32_t value) {
  auto it = slotAt(a);
  bool ok = pciAccessOk(platform_, a, reg, width);
  value = static_cast<uint32_t>(value & ones(width));
  if ((it == functions_.end() || !quiet(it->second.fn)) && platform_.trace().admit("pci.write")) {
    const std::string &name = it != functions_.end() ? it->second.name : std::string();
    platform_.trace().emit("pci.write",
                           pciText(a, reg) + " w" + std::to_string(width) + " <- " + hex(value, width * 2) + " (" +
                               (name.empty() ? "no device" : name) + ")",
                           pciData(a, reg, width, value, name));
  }
  if (it == functions_.end()) {
    unclaimed(platform_, "PCI configuration write " + pciText(a, reg));
  } else if (ok) {
    it->second.fn->cfgWrite(reg, width, value);
  }
}

// ---------------------------------------------------------------------------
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
  explicit Mechanism1(Platform &p) : p_(p) {}

  uint32_t ioRead(uint16_t port, unsigned width) override {
    if (port < PCI_CONFIG_DATA_PORT) {
      if (port == PCI_CONFIG_ADDRESS_PORT && width == 4) return address_;
      unclaimed(p_, "non-dword I/O read at " + hex(port, 4));
      return 0xFFFFFFFFu;
    }
    uint16_t reg;
    PciAddress a;
    if (!decode(port, width, a, reg)) return 0xFFFFFFFFu;
    if (readFault_.check(
            [&] {
              return "PCI configuration read " + pciText(a, reg) + " w" + std::to_string(width) + " at port " +
                     hex(port, 4);
            },
            address_, kNoFields))
      return 0xFFFFFFFFu;
    return p_.pci().read(a, reg, width);
  }

  void ioWrite(uint16_t port, unsigned width, uint32_t value) override {
    if (port < PCI_CONFIG_DATA_PORT) {
      if (port == PCI_CONFIG_ADDRESS_PORT && width == 4) address_ = value & kImplementedBits;
      else unclaimed(p_, "non-dword I/O write at " + hex(port, 4));
      return;
    }
    uint16_t reg;
    PciAddress a;
    if (decode(port, width, a, reg)) p_.pci().write(a, reg, width, value);
  }

 private:
  bool decode(uint16_t port, unsigned width, PciAddress &a, uint16_t &reg) const {
    unsigned offset = port - PCI_CONFIG_DATA_PORT;
    if (PCI_CONFIG_ADDRESS_ENABLE::Get(address_) == 0) return false;  // the data port reaches nothing
    if (offset + width > 4) {
      p_.violation("pci.misaligned", "mechanism-1 data access at " + hex(port, 4) + " of width " +
                                         std::to_string(width) + " crosses 0xCFF");
      return false;
    }
    a = {.bus = static_cast<uint8_t>(PCI_CONFIG_ADDRESS_BUS::Get(address_)),
         .device = static_cast<uint8_t>(PCI_CONFIG_ADDRESS_DEVICE::Get(address_)),
         .function = static_cast<uint8_t>(PCI_CONFIG_ADDRESS_FUNCTION::Get(address_))};
    reg = static_cast<uint16_t>(PCI_CONFIG_ADDRESS_DWORD::Get(address_) * 4 + offset);
    return true;
  }

  // Reserved bits (30:24, 1:0) read back as 0.
  static constexpr uint32_t kImplementedBits = PCI_CONFIG_ADDRESS_ENABLE::Mask | PCI_CONFIG_ADDRESS_BUS::Mask |
                                               PCI_CONFIG_ADDRESS_DEVICE::Mask | PCI_CONFIG_ADDRESS_FUNCTION::Mask |
                                               PCI_CONFIG_ADDRESS_DWORD::Mask;
  // The fault point's fields when a read fails: none beyond its name. One
  // shared empty set, so that a read that passes builds none.
  static inline const TraceData kNoFields{};
  Platform &p_;
  uint32_t address_ = 0;
  FaultPoint readFault_{p_, "PciMechanism1.ConfigRead"};
};
}  // namespace

std::unique_ptr<IoDevice> makeMechanism1(Platform &p) { return std::make_unique<Mechanism1>(p); }

}  // namespace emu
