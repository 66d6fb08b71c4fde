// I/O port, MMIO and PCI configuration buses (configuration mechanism 1, ports
// 0xCF8-0xCFF, is PciMechanism1.cpp). Every access is traced; an access nobody
// claims reads all ones and, in strict mode, is a violation.
#include <cstdio>
#include <optional>
#include <string_view>

#include "BusAccess.h"
#include "PlatformImpl.h"
#include "Trap.h"
#include "emu/Concat.h"

namespace emu {

// Routes port, memory-window and PCI configuration accesses to the emulated device that claims
// them. The three buses work alike: check the access, find the claim through a small cache, call
// the device, and build a trace record if the trace admits that kind. A read calls the device
// first because its record holds the value; a write is recorded first, so whatever the device does
// in response follows it in the trace. The caches hold raw pointers to entries of the claim
// tables, and remember misses as null, so code that adds or removes a claim must also clear them.
void unclaimed(Platform &p, const std::string &what) {
  if (p.options().strictBus) p.violation("bus.unclaimed", what + " reached no device");
}

std::string pciText(PciAddress a, uint16_t reg) {
  char buf[32];
  // Gives, for example, "00:1F.3 reg 0x010". The register is padded to three digits but not cut,
  // so one above 0xFFF prints four and still fits the buffer.
  std::snprintf(buf, sizeof buf, "%02X:%02X.%X reg 0x%03X", a.bus, a.device, a.function, reg);
  return buf;
}

namespace {
// The cold paths of an access (a record, a violation) are functions of their
// own that take their parts by value: in a sanitizer build every local of a
// function that builds a string or a record gets red zones, poisoned and
// cleared again at every call whether the path is taken or not.
[[gnu::noinline]] void badWidth(Platform &p, const char *access, uint64_t at, bool port, unsigned width) {
  p.violation("bus.bad-width", std::string(access) + " of width " + std::to_string(width) + " at " +
                                   (port ? "port " + hex(at, 4) : hex(at, 8)));
}

[[gnu::noinline]] void unclaimedAt(Platform &p, const char *access, uint64_t at, bool port) {
  unclaimed(p, std::string(access) + " at " + (port ? "port " + hex(at, 4) : hex(at, 8)));
}

// The device name goes into the record as a view of the claim's own string, not a copy, so the
// claim must still stand while the record is emitted. A null device marks an access that found no
// claim.
[[gnu::noinline]] void recordPort(Trace &t, const char *kind, uint16_t port, unsigned width, bool write, uint32_t value,
                                  const std::string *device) {
  t.emitAccess({.kind = kind,
                .key = "port",
                .at = port,
                .width = width,
                .port = true,
                .write = write,
                .value = value,
                .device = device ? std::optional<std::string_view>(*device) : std::nullopt});
}

// Who answered a window access: its device, or the platform's memory (an
// address in the pool arena or legacy region); none: unclaimed.
std::optional<std::string_view> answeredBy(const std::string *device, bool ram) {
  // An empty name counts as no name. Callers set ram just when no window matched, so a nameless
  // window ends up with no answerer at all.
  if (device != nullptr && !device->empty()) return *device;
  if (ram) return "memory";
  return std::nullopt;
}
}  // namespace

// ---------------------------------------------------------------------------
// I/O ports

void IoBus::map(uint16_t first, uint16_t count, IoDevice *dev, std::string name) {
  // Growing the vector can move its entries, and a remembered miss may lie inside the new range,
  // so every cached hit is dropped afterwards.
  ranges_.push_back({.first = first, .count = count, .dev = dev, .name = std::move(name), .quiet = false});
  for (Hit &h : hits_) h = {};
}

void IoBus::unmap(IoDevice *dev) {
  // Removes all ranges of the device, however many it claimed. The erase shifts the later entries,
  // which leaves cached pointers stale until the loop below clears them.
  std::erase_if(ranges_, [&](const Range &r) { return r.dev == dev; });
  for (Hit &h : hits_) h = {};
}

void IoBus::setQuiet(IoDevice *dev, bool quiet) {
  // Changes the entries in place, so cached pointers stay valid and see the new flag at once.
  // Ranges the device maps later start out not quiet.
  for (auto &r : ranges_)
    if (r.dev == dev) r.quiet = quiet;
}

IoDevice *IoBus::deviceAt(uint16_t port) const {
  const Range *r = find(port);
  return r ? r->dev : nullptr;
}

[[gnu::always_inline]] const IoBus::Range *IoBus::find(uint16_t port) const {
  // The cache is direct mapped: ports that differ by a multiple of kHits share a slot and displace
  // each other. The full port is compared, so sharing costs a new search but cannot give a wrong
  // range.
  Hit &hit = hits_[port % kHits];
  if (hit.port == port) return hit.range;
  const Range *found = search(port);
  hit = {.port = port, .range = found};
  return found;
}

const IoBus::Range *IoBus::search(uint16_t port) const {
  // The sum is computed as int, so a range that ends at the top of the port space does not wrap:
  // first 0xFFF8 with count 8 ends at 0x10000 and still covers port 0xFFFF.
  for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it)  // later claims win
    if (port >= it->first && port < it->first + it->count) return &*it;
  return nullptr;
}

uint32_t IoBus::read(uint16_t port, unsigned width) {
  // A bad width ends here, before any lookup: no device sees it and no io.read record is made,
  // just the violation.
  if (!validWidth(width, 4)) {
    badWidth(platform_, "I/O read", port, true, width);
    return 0xFFFFFFFFu;
  }
  // The mask keeps a device from returning more than was asked for: a one-byte read of 0x1234
  // yields 0x34. With no device the same mask is the answer, 0xFF for one byte and 0xFFFF for two.
  const Range *r = find(port);
  uint32_t v =
      r ? static_cast<uint32_t>(r->dev->ioRead(port, width) & ones(width)) : static_cast<uint32_t>(ones(width));
  // Quiet silences just the record. The trace is asked before recordPort is called, so a kind it
  // does not admit costs no record.
  if ((r == nullptr || !r->quiet) && trace_.admit("io.read"))
    recordPort(trace_, "io.read", port, width, false, v, r ? &r->name : nullptr);
  if (r == nullptr) unclaimedAt(platform_, "I/O read", port, true);
  return v;
}

void IoBus::write(uint16_t port, unsigned width, uint32_t value) {
  if (!validWidth(width, 4)) {
    badWidth(platform_, "I/O write", port, true, width);
    return;
  }
  // Cut before both the record and the device call, so the two agree on the value.
  value = static_cast<uint32_t>(value & ones(width));
  const Range *r = find(port);
  if ((r == nullptr || !r->quiet) && trace_.admit("io.write"))
    recordPort(trace_, "io.write", port, width, true, value, r ? &r->name : nullptr);
  if (r != nullptr) {
    // Copied out because a remap from inside ioWrite changes ranges_, after which r may point to
    // nothing valid. Do not use r after the call.
    IoDevice *dev = r->dev;  // the device may remap itself
    dev->ioWrite(port, width, value);
  } else {
    unclaimedAt(platform_, "I/O write", port, true);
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
  // Must be read before the next line moves the name away.
  bool named = !name.empty();
  ranges_.push_back({.base = base, .size = size, .dev = dev, .name = std::move(name), .named = named});
  for (Hit &h : hits_) h = {};
}

void MmioBus::unmap(MmioDevice *dev) {
  // Each window is released while its base and size are still known, so this loop has to come
  // before the erase.
  for (const auto &r : ranges_)
    if (r.dev == dev) mmioWindowUnmapped(r.base, r.size);
  std::erase_if(ranges_, [&](const Range &r) { return r.dev == dev; });
  for (Hit &h : hits_) h = {};
}

[[gnu::always_inline]] const MmioBus::Range *MmioBus::find(uint64_t address) const {
  // Dropping the low two bits gives neighbouring 32-bit registers neighbouring slots: 0x1000 and
  // 0x1004 do not collide, while 0x1000 and 0x1002 share a slot and are told apart by the address
  // comparison. The used flag is needed because address 0 is a valid key, which an empty slot
  // would otherwise seem to match.
  Hit &hit = hits_[(address >> 2) % kHits];
  if (hit.used && hit.address == address) return hit.range;
  const Range *found = search(address);
  hit = {.used = true, .address = address, .range = found};
  return found;
}

const MmioBus::Range *MmioBus::search(uint64_t address) const {
  // Searches from the newest claim back, so a later window hides an earlier one it overlaps.
  // Comparing the offset with the size, rather than the address with base + size, avoids overflow
  // for a window at the very top of the address space.
  for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it)
    if (address >= it->base && address - it->base < it->size) return &*it;
  return nullptr;
}

namespace {
// The whole access must fit in one region. For a region at 0x1000 of 0x100 bytes, four bytes at
// 0x10FC end exactly at 0x1100 and pass, while eight bytes there do not. A region that is not
// allocated has a null base and matches nothing.
bool inRam(PlatformImpl &impl, uint64_t a, unsigned width) {
  auto in = [&](const uint8_t *base, size_t size) {
    auto b = reinterpret_cast<uintptr_t>(base);
    return base != nullptr && a >= b && a + width <= b + size;
  };
  return in(impl.arena, impl.arenaSize) || in(impl.legacy, Platform::kLegacySize);
}

// The address is used directly as a host pointer, so call this just after inRam has accepted the
// same address and width. memcpy allows any alignment, and the bytes not read stay zero.
[[gnu::noinline]] uint64_t ramRead(uint64_t address, unsigned width) {
  uint64_t v = 0;
  std::memcpy(&v, reinterpret_cast<const void *>(address), width);
  return v;
}

[[gnu::noinline]] void ramWrite(uint64_t address, unsigned width, uint64_t value) {
  std::memcpy(reinterpret_cast<void *>(address), &value, width);
}

[[gnu::noinline]] void recordWindow(Trace &t, const char *kind, uint64_t address, unsigned width, bool write,
                                    uint64_t value, const std::string *device, bool ram) {
  t.emitAccess({.kind = kind,
                .key = "address",
                .at = address,
                .width = width,
                .write = write,
                .value = value,
                .device = answeredBy(device, ram)});
}
}  // namespace

uint64_t MmioBus::read(uint64_t address, unsigned width) {
  if (!validWidth(width, 8)) {
    badWidth(platform_, "MMIO read", address, false, width);
    return ~0ull;
  }
  const Range *r = find(address);
  // Memory is considered just when no window matches, so a device mapped over the arena or the
  // legacy region takes the access.
  bool ram = r == nullptr && inRam(PlatformAccess::impl(platform_), address, width);
  uint64_t v = ones(width);
  if (r != nullptr) v = r->dev->mmioRead(address - r->base, width) & ones(width);
  else if (ram) v = ramRead(address, width);
  if (trace_.admit("mmio.read"))
    recordWindow(trace_, "mmio.read", address, width, false, v, r ? &r->name : nullptr, ram);
  if (!((r != nullptr && r->named) || ram)) unclaimedAt(platform_, "MMIO read", address, false);
  return v;
}

void MmioBus::write(uint64_t address, unsigned width, uint64_t value) {
  if (!validWidth(width, 8)) {
    badWidth(platform_, "MMIO write", address, false, width);
    return;
  }
  value &= ones(width);
  const Range *r = find(address);
  bool ram = r == nullptr && inRam(PlatformAccess::impl(platform_), address, width);
  if (trace_.admit("mmio.write"))
    recordWindow(trace_, "mmio.write", address, width, true, value, r ? &r->name : nullptr, ram);
  if (r != nullptr) {
    // The offset handed to the device is worked out before mmioWrite runs, and r is not used
    // afterwards, so the device may change its own mapping during the write.
    MmioDevice *dev = r->dev;
    dev->mmioWrite(address - r->base, width, value);
  } else if (ram) {
    ramWrite(address, width, value);
  } else {
    unclaimedAt(platform_, "MMIO write", address, false);
  }
}

// ---------------------------------------------------------------------------
// PCI configuration space

void PciBus::attach(PciAddress at, PciFunction *fn, std::string name) {
  // Quietness is remembered per function, not per address, so a function silenced before it is
  // attached, or attached again elsewhere, starts out quiet. Attaching to an occupied address
  // replaces the entry there.
  bool q = quiet(fn);
  functions_[at] = {.fn = fn, .name = std::move(name), .quiet = q};
  lastAddress_ = kNoAddress;
}

void PciBus::detach(PciFunction *fn) {
  std::erase_if(functions_, [&](const auto &kv) { return kv.second.fn == fn; });
  lastAddress_ = kNoAddress;
}

namespace {
// Folds an address into one integer for a quick comparison: 00:1F.3 becomes 0x001F03.
[[gnu::always_inline]] inline uint32_t packed(PciAddress a) {
  return static_cast<uint32_t>(a.bus) << 16 | static_cast<uint32_t>(a.device) << 8 | a.function;
}
}  // namespace

[[gnu::always_inline]] const PciBus::Slot *PciBus::slotAt(PciAddress a) const {
  // Remembers a single address, which suits a driver that reads many registers of one function in
  // a row. An empty address is remembered too, as a null slot, which is why attach must reset the
  // key.
  uint32_t key = packed(a);
  if (key == lastAddress_) return lastSlot_;
  lastSlot_ = search(a);
  lastAddress_ = key;
  return lastSlot_;
}

const PciBus::Slot *PciBus::search(PciAddress a) const {
  auto it = functions_.find(a);
  return it == functions_.end() ? nullptr : &it->second;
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
  // Static, so that the reference returned for an empty address outlives the call.
  static const std::string kNone;
  auto it = functions_.find(a);
  return it == functions_.end() ? kNone : it->second.name;
}

void PciBus::setQuiet(const PciFunction *fn, bool quiet) {
  // Erasing first keeps a function in the list at most once, however often it is silenced. The
  // loop then updates the slots already attached, since accesses read the flag there and not from
  // the list.
  std::erase(quiet_, fn);
  if (quiet) quiet_.push_back(fn);
  for (auto &[a, slot] : functions_)
    if (slot.fn == fn) slot.quiet = quiet;
}

bool PciBus::quiet(const PciFunction *fn) const { return std::find(quiet_.begin(), quiet_.end(), fn) != quiet_.end(); }

std::vector<PciAddress> PciBus::present() const {
  std::vector<PciAddress> out;
  for (const auto &[a, s] : functions_) out.push_back(a);
  return out;
}

namespace {
TraceData pciData(PciAddress a, uint16_t reg, unsigned width, uint32_t value, const std::string &name) {
  // An empty name gives a null deviceName and claimed false, so a function attached without a name
  // is recorded as if nothing were there.
  return {{"bus", a.bus},
          {"device", a.device},
          {"function", a.function},
          {"register", reg},
          {"width", width},
          {"value", value},
          {"deviceName", name.empty() ? TraceData::Value(nullptr) : TraceData::Value(name)},
          {"claimed", !name.empty()}};
}

[[gnu::noinline]] void misaligned(Platform &p, PciAddress a, uint16_t reg, unsigned width) {
  p.violation("pci.misaligned", "configuration access " + pciText(a, reg) + " of width " + std::to_string(width) +
                                    " is not naturally aligned inside the function's space");
}

[[gnu::always_inline]] inline bool pciAccessOk(Platform &p, PciAddress a, uint16_t reg, unsigned width) {
  // The width test must come first: it rules out zero before the remainder is taken. Register
  // 0xFFC with width 4 ends exactly at 4096 and passes; 0xFFE with width 4 fails on alignment, and
  // 0x1000 fails on the end of the space. A bad width is reported under the same violation as a
  // misaligned one.
  if (validWidth(width, 4) && reg % width == 0 && reg + width <= 4096u) return true;
  misaligned(p, a, reg, width);
  return false;
}
}  // namespace

namespace {
[[gnu::noinline]] void recordPci(Trace &t, const char *kind, PciAddress a, uint16_t reg, unsigned width,
                                 const char *arrow, uint32_t value, const std::string *device) {
  // The conditional yields a temporary string, a copy when there is a device, and binding it to a
  // const reference keeps it alive to the end of the function.
  const std::string &name = device != nullptr ? *device : std::string();
  t.emit(kind,
         pciText(a, reg) + " w" + std::to_string(width) + arrow + hex(value, width * 2) + " (" +
             (name.empty() ? "no device" : name) + ")",
         pciData(a, reg, width, value, name));
}

[[gnu::noinline]] void unclaimedPci(Platform &p, const char *access, PciAddress a, uint16_t reg) {
  unclaimed(p, std::string(access) + pciText(a, reg));
}
}  // namespace

uint32_t PciBus::read(PciAddress a, uint16_t reg, unsigned width) {
  const Slot *slot = slotAt(a);
  // Checked even when no function is present, so one access can report both violations. A refused
  // read skips cfgRead and returns all ones, but is still recorded.
  bool ok = pciAccessOk(platform_, a, reg, width);
  uint32_t v = static_cast<uint32_t>(ones(width));
  if (ok && slot != nullptr) v = static_cast<uint32_t>(slot->fn->cfgRead(reg, width) & ones(width));
  if ((slot == nullptr || !slot->quiet) && trace_.admit("pci.read"))
    recordPci(trace_, "pci.read", a, reg, width, " -> ", v, slot != nullptr ? &slot->name : nullptr);
  if (slot == nullptr) unclaimedPci(platform_, "PCI configuration read ", a, reg);
  return v;
}

void PciBus::write(PciAddress a, uint16_t reg, unsigned width, uint32_t value) {
  const Slot *slot = slotAt(a);
  bool ok = pciAccessOk(platform_, a, reg, width);
  value = static_cast<uint32_t>(value & ones(width));
  if ((slot == nullptr || !slot->quiet) && trace_.admit("pci.write"))
    recordPci(trace_, "pci.write", a, reg, width, " <- ", value, slot != nullptr ? &slot->name : nullptr);
  if (slot == nullptr) {
    unclaimedPci(platform_, "PCI configuration write ", a, reg);
  } else if (ok) {
    // A refused write has been recorded above but must not reach the function.
    slot->fn->cfgWrite(reg, width, value);
  }
}

}  // namespace emu
