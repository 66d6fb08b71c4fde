/*
 * Emulates the legacy BIOS protocol through static entry points; those that do work find the model
 * behind This, note the caller, act on the model's state and emit a trace event. Free space passes
 * through take and reserve into allocations_, and FarCall86 accepts a target only inside such an
 * allocation, so a driver must get its block from GetLegacyRegion before it calls into it. Legacy
 * addresses are used directly as host pointers, which requires the region to be mapped at those
 * same addresses. Writes go through a LegacyRegion model if one is attached at that moment,
 * otherwise straight to memory.
 */
#include "LegacyBios.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "LegacyRegion.h"

#include "emu/Guid.h"
#include "emu/ImageCalls.h"
#include "emu/Text.h"
#include "emu/UnsupportedMember.h"

namespace emu {

namespace {

// Longest device path the model walks: a BBS path is 13 bytes; anything this
// long is malformed and is recorded as far as it was read.
constexpr size_t kMaxPathBytes = 4096;

// Values without a name keep their number, so an odd device type still shows in the trace: 0x0007
// gives "type 0x0007".
std::string bbsTypeName(uint16_t type) {
  switch (type) {
    case BBS_FLOPPY: return "floppy";
    case BBS_HARDDISK: return "hard-disk";
    case BBS_CDROM: return "cd-rom";
    case BBS_PCMCIA: return "pcmcia";
    case BBS_USB: return "usb";
    case BBS_EMBED_NETWORK: return "network";
    case BBS_BEV_DEVICE: return "bev";
    case BBS_UNKNOWN: return "unknown";
    default: return "type " + hex(type, 4);
  }
}

}  // namespace

LegacyBios::LegacyBios(Platform &p) : p_(p) {
  using P = EFI_LEGACY_BIOS_PROTOCOL;
  // Every slot gets a callable pointer. A member that is not modelled gets a stub that carries its
  // own name, so a driver calling it does not jump through null.
  iface_.proto = P{
      .Int86 = hostEntry(Int86),
      .FarCall86 = hostEntry(FarCall86),
      .CheckPciRom = unsupportedMember<decltype(P::CheckPciRom), "EFI_LEGACY_BIOS_PROTOCOL.CheckPciRom">(),
      .InstallPciRom = unsupportedMember<decltype(P::InstallPciRom), "EFI_LEGACY_BIOS_PROTOCOL.InstallPciRom">(),
      .LegacyBoot = hostEntry(LegacyBoot),
      .UpdateKeyboardLedStatus =
          unsupportedMember<decltype(P::UpdateKeyboardLedStatus), "EFI_LEGACY_BIOS_PROTOCOL.UpdateKeyboardLedStatus">(),
      .GetBbsInfo = hostEntry(GetBbsInfo),
      .ShadowAllLegacyOproms =
          unsupportedMember<decltype(P::ShadowAllLegacyOproms), "EFI_LEGACY_BIOS_PROTOCOL.ShadowAllLegacyOproms">(),
      .PrepareToBootEfi =
          unsupportedMember<decltype(P::PrepareToBootEfi), "EFI_LEGACY_BIOS_PROTOCOL.PrepareToBootEfi">(),
      .GetLegacyRegion = hostEntry(GetLegacyRegion),
      .CopyLegacyRegion = hostEntry(CopyLegacyRegion),
      .BootUnconventionalDevice = unsupportedMember<decltype(P::BootUnconventionalDevice),
                                                    "EFI_LEGACY_BIOS_PROTOCOL.BootUnconventionalDevice">(),
  };
  // The back pointer and the free list are set before installProtocol publishes the interface, so
  // a driver that reacts to the installation meets a complete model.
  iface_.model = this;
  free_ = {{kBase, kEnd}};
  p_.installProtocol(&handle_, gEfiLegacyBiosProtocolGuid, &iface_.proto);
}

LegacyBios::~LegacyBios() = default;

// The fields not set here stay zero from the value initialisation. The index stays good as the
// table grows, which a pointer or reference to the entry may not.
size_t LegacyBios::addBbsEntry(uint16_t deviceType, uint16_t bootPriority) {
  BBS_TABLE e{};
  e.BootPriority = bootPriority;
  e.DeviceType = deviceType;
  bbs_.push_back(e);
  return bbs_.size() - 1;
}

// ---------------------------------------------------------------------------
// BBS table and legacy boot

EFI_STATUS EFIAPI LegacyBios::GetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *HddCount, HDD_INFO **HddInfo,
                                         UINT16 *BbsCount, BBS_TABLE **BbsTable) {
  LegacyBios &m = Iface::of(This);
  // __builtin_return_address(0) has to be taken in the entry point itself: inside a helper it
  // would give an address in this file instead of one in the driver. The scope must be open before
  // currentCaller() is used.
  Platform::CallerScope scope(m.p_, __builtin_return_address(0));
  // An empty result from check means that no fault is due, and value_or turns it into success.
  EFI_STATUS status = m.getBbsInfoFault_.check("LegacyBios.GetBbsInfo").value_or(EFI_SUCCESS);
  if (status == EFI_SUCCESS) {
    // Each output is optional; a null pointer is skipped and the others are still filled.
    if (HddCount) *HddCount = m.hddCount_;
    // An empty vector's data() need not be null, so null is chosen explicitly.
    if (HddInfo) *HddInfo = m.hdd_.empty() ? nullptr : reinterpret_cast<HDD_INFO *>(m.hdd_.data());
    if (BbsCount) *BbsCount = static_cast<UINT16>(m.bbs_.size());
    if (BbsTable) *BbsTable = m.bbs_.empty() ? nullptr : m.bbs_.data();
  }
  // The count is the model's own, so the trace shows it even when a fault kept BbsCount from being
  // written.
  m.p_.trace().emit("csm.get-bbs-info",
                    "GetBbsInfo -> " + statusName(status) + ", " + std::to_string(m.bbs_.size()) + " BBS entries",
                    {{"status", statusName(status)}, {"count", m.bbs_.size()}});
  return status;
}

EFI_STATUS EFIAPI LegacyBios::LegacyBoot(EFI_LEGACY_BIOS_PROTOCOL *This, BBS_BBS_DEVICE_PATH *BootOption,
                                         UINT32 LoadOptionsSize, VOID *LoadOptions) {
  LegacyBios &m = Iface::of(This);
  Platform::CallerScope scope(m.p_, __builtin_return_address(0));
  BootCall call;
  call.loadOptionsSize = LoadOptionsSize;
  call.loadOptions = LoadOptions != nullptr;
  call.image = m.p_.currentCaller();

  // Walk the path node by node, never past a node's own length.
  std::string text = "LegacyBoot ";
  if (BootOption == nullptr) {
    text += "(no device path)";
  } else {
    const uint8_t *path = reinterpret_cast<const uint8_t *>(BootOption);
    size_t at = 0;
    bool first = true;
    // Bounds a path that has no end node. With nodes of 4 bytes the last one read starts at 4092,
    // and the loop then ends with endNode still false.
    while (at + 4 <= kMaxPathBytes) {
      const uint8_t *node = path + at;
      // The length is little-endian in bytes 2 and 3 and is built bytewise, as a node may lie at
      // an odd address: 0D 00 gives 13.
      uint16_t len = static_cast<uint16_t>(node[2] | node[3] << 8);
      // A length below 4 does not even cover the node's own header, and a length of 0 would keep
      // the loop in place forever. The four header bytes are still recorded.
      if (len < 4) {
        call.path.insert(call.path.end(), node, node + 4);
        text += "<malformed node>";
        break;
      }
      call.path.insert(call.path.end(), node, node + len);
      // The mask drops the top bit of the type, so an end node written with type 0xFF is read as
      // 0x7F.
      uint8_t type = node[0] & 0x7F, sub = node[1];
      if (!first) text += "/";
      // Only the end of the entire path stops the walk. An end-of-instance node has another
      // subtype and is listed as an ordinary node.
      if (type == END_DEVICE_PATH_TYPE && sub == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
        call.endNode = true;
        text += "End";
        break;
      }
      // The device type lies in bytes 4-5 and the status flag in bytes 6-7, hence the minimum of
      // 8. A BBS node further along the path is listed but not decoded.
      if (first && type == BBS_DEVICE_PATH && sub == BBS_BBS_DP && len >= 8) {
        call.bbsNode = true;
        std::memcpy(&call.deviceType, node + 4, 2);
        std::memcpy(&call.statusFlag, node + 6, 2);
        text += "BBS(" + bbsTypeName(call.deviceType) + ", status " + hex(call.statusFlag, 4) + ")";
      } else {
        text += "Node(" + hex(type, 2) + "," + hex(sub, 2) + ")";
      }
      first = false;
      at += len;
    }
  }
  // The fault is asked for after the walk, so a boot made to fail is still recorded with its full
  // path.
  call.returned = m.legacyBootFault_.check("LegacyBios.LegacyBoot").value_or(EFI_SUCCESS);
  text += ", " + std::to_string(LoadOptionsSize) + " bytes of load options -> " + statusName(call.returned);
  m.p_.trace().emit("csm.legacy-boot", text,
                    // clang-format off
                    {{"status", statusName(call.returned)},
                     {"path", hexBytes(call.path)},
                     {"bbs", call.bbsNode},
                     {"deviceType", call.deviceType},
                     {"statusFlag", call.statusFlag},
                     {"end", call.endNode},
                     // clang-format on
                     {"loadOptionsSize", LoadOptionsSize}});
  // Recorded before the event group is signalled, so a handler run by the signal already finds
  // this boot in boots().
  m.boots_.push_back(call);
  // The CSM announces the legacy boot to the platform just before it leaves.
  if (call.returned == EFI_SUCCESS && m.signalGroup_) m.p_.signalGroup(gEfiEventLegacyBootGuid);
  return call.returned;
}

// ---------------------------------------------------------------------------
// Legacy region blocks

void LegacyBios::setFreeSpace(const std::vector<std::pair<uint32_t, uint32_t>> &ranges) {
  // free_ is the sole record of what was reserved, so earlier reservations, those of placed tables
  // included, are forgotten here. Set the free space first, then reserve or place tables. Blocks
  // already handed out stay in allocations_.
  free_.clear();
  for (auto [first, length] : ranges) {
    // The sum is taken in 64 bits so that it cannot wrap, then cut at the region's end: first
    // 0xF8000 with length 0x10000 ends at 0x100000. A range that starts below the region is
    // dropped whole, not trimmed, and so is an empty one.
    uint64_t end = std::min<uint64_t>(uint64_t{first} + length, kEnd);
    if (first >= kBase && first < end) free_.push_back({first, static_cast<uint32_t>(end)});
  }
  // take searches in list order, so sorting is what makes it find the lowest address first.
  std::sort(free_.begin(), free_.end());
}

// Cuts the bytes out of every free range they touch and keeps what is left on either side.
// Reserving 0x100 bytes at 0xF0000 from [0xE0000, 0x100000) leaves [0xE0000, 0xF0000) and
// [0xF0100, 0x100000). Bytes that are not free are ignored, so reserving them again does no harm.
void LegacyBios::reserve(uint32_t first, uint32_t length) {
  uint64_t end = uint64_t{first} + length;
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (auto [a, b] : free_) {
    if (end <= a || first >= b) {
      out.push_back({a, b});
      continue;
    }
    if (a < first) out.push_back({a, first});
    if (end < b) out.push_back({static_cast<uint32_t>(end), b});
  }
  free_ = std::move(out);
}

// First fit inside the 64 KiB block starting at blockFirst.
std::optional<uint32_t> LegacyBios::take(uint32_t size, uint32_t alignment, uint32_t blockFirst) {
  uint64_t blockEnd = uint64_t{blockFirst} + 0x10000;
  for (auto [a, b] : free_) {
    // Clipping to the block keeps an allocation from crossing a 64 KiB boundary, so one segment
    // value reaches all of it. For a range outside the block hi does not exceed lo, and the fit
    // test below fails because callers pass a size of at least 1.
    uint64_t lo = std::max<uint64_t>(a, blockFirst), hi = std::min<uint64_t>(b, blockEnd);
    // Rounds up to the alignment: 0xE0101 with alignment 0x100 gives 0xE0200. The alignment must
    // not be 0, which GetLegacyRegion ensures.
    uint64_t at = (lo + alignment - 1) / alignment * alignment;
    if (at + size <= hi) {
      // reserve replaces free_, the very vector this loop walks, so the function has to return
      // right after it.
      reserve(static_cast<uint32_t>(at), size);
      return static_cast<uint32_t>(at);
    }
  }
  return std::nullopt;
}

EFI_STATUS EFIAPI LegacyBios::GetLegacyRegion(EFI_LEGACY_BIOS_PROTOCOL *This, UINTN LegacyMemorySize, UINTN Region,
                                              UINTN Alignment, VOID **LegacyMemoryAddress) {
  LegacyBios &m = Iface::of(This);
  Platform::CallerScope scope(m.p_, __builtin_return_address(0));
  uint64_t align = Alignment == 0 ? 1 : Alignment;
  EFI_STATUS status = EFI_SUCCESS;
  std::optional<uint32_t> at;
  // A power of two shares no bit with the number below it: 0x10 & 0x0F is 0, while 0x18 & 0x17 is
  // 0x10 and is refused.
  if (LegacyMemorySize == 0 || LegacyMemoryAddress == nullptr || (align & (align - 1)) != 0 || align > 0x10000 ||
      (Region & ~UINTN{3}) != 0) {
    status = EFI_INVALID_PARAMETER;
  } else if (auto f = m.regionFault_.check([&] { return "LegacyBios.GetLegacyRegion " + hex(LegacyMemorySize); })) {
    // Reached only with valid parameters, so a malformed call gets its parameter error even when a
    // fault is armed.
    status = *f;
  } else if (LegacyMemorySize > 0x10000) {
    // No single block can hold more than 64 KiB. Testing this first also makes the narrowing to 32
    // bits below lossless.
    status = EFI_OUT_OF_RESOURCES;
  } else {
    auto size = static_cast<uint32_t>(LegacyMemorySize);
    // Region 3 behaves like 0: the 0xE0000 block is tried first, then the other one.
    if (Region == LEGACY_REGION_EITHER_BLOCK || (Region & LEGACY_REGION_E0000_BLOCK))
      at = m.take(size, static_cast<uint32_t>(align), 0xE0000);
    // The test of at keeps a request that was already met from taking a second block.
    if (!at && (Region == LEGACY_REGION_EITHER_BLOCK || (Region & LEGACY_REGION_F0000_BLOCK)))
      at = m.take(size, static_cast<uint32_t>(align), 0xF0000);
    if (!at) status = EFI_OUT_OF_RESOURCES;
  }
  TraceData data = {
      {"size", LegacyMemorySize}, {"region", Region}, {"alignment", Alignment}, {"status", statusName(status)}};
  std::string text = "GetLegacyRegion " + hex(LegacyMemorySize) + " bytes, " +
                     (Region == 0 ? std::string("either block") : "region " + hex(Region)) + ", align " +
                     hex(Alignment) + " -> " + statusName(status);
  if (at) {
    *LegacyMemoryAddress = reinterpret_cast<VOID *>(uintptr_t{*at});
    // Entries are not removed again. FarCall86 checks its target against this list, so a block
    // missing here could not be called into.
    m.allocations_.push_back({*at, static_cast<uint32_t>(LegacyMemorySize), m.p_.currentCaller()});
    // The segment is the start of the 64 KiB block, not the nearest paragraph: 0xE1230 becomes
    // segment 0xE000, offset 0x1230.
    uint32_t seg = *at >= 0xF0000 ? 0xF000 : 0xE000;
    data.add("address", *at).add("segment", seg).add("offset", *at - seg * 16);
    text += " " + LegacyRegion::segOff(*at) + " (" + hex(*at, 5) + ")";
  }
  m.p_.trace().emit("csm.get-legacy-region", std::move(text), std::move(data));
  return status;
}

// Subtracting after the lower bound check avoids an overflow of address + size. A block of 0x100
// bytes at 0xE0000 contains 0xE00FF but not 0xE0100.
bool LegacyBios::insideAllocation(uint32_t address) const {
  return std::any_of(allocations_.begin(), allocations_.end(),
                     [&](const Allocation &a) { return address >= a.address && address - a.address < a.size; });
}

EFI_STATUS EFIAPI LegacyBios::CopyLegacyRegion(EFI_LEGACY_BIOS_PROTOCOL *This, UINTN LegacyMemorySize,
                                               VOID *LegacyMemoryAddress, VOID *LegacyMemorySourceAddress) {
  LegacyBios &m = Iface::of(This);
  Platform::CallerScope scope(m.p_, __builtin_return_address(0));
  auto dest = reinterpret_cast<uintptr_t>(LegacyMemoryAddress);
  EFI_STATUS status = EFI_SUCCESS;
  // The whole destination range has to lie in the region, so a copy that starts inside and runs
  // past the end is refused before a byte is written.
  if (LegacyMemorySourceAddress == nullptr || !LegacyRegion::inside(dest, LegacyMemorySize)) {
    status = EFI_INVALID_PARAMETER;
  } else if (auto f = m.copyFault_.check([&] { return "LegacyBios.CopyLegacyRegion " + hex(LegacyMemorySize); })) {
    status = *f;
  } else {
    std::span<const uint8_t> bytes(static_cast<const uint8_t *>(LegacyMemorySourceAddress), LegacyMemorySize);
    if (auto *region = m.p_.find<LegacyRegion>()) region->csmWrite(static_cast<uint32_t>(dest), bytes);
    else std::memcpy(LegacyMemoryAddress, bytes.data(), bytes.size());
  }
  // Refused and failed calls are recorded too; the status tells them apart. The destination is cut
  // to 32 bits here, while the trace keeps it in full.
  m.copies_.push_back({static_cast<uint32_t>(dest), LegacyMemorySize, status, m.p_.currentCaller()});
  TraceData data = {{"size", LegacyMemorySize},
                    {"destination", dest},
                    {"source", reinterpret_cast<uintptr_t>(LegacyMemorySourceAddress)},
                    {"status", statusName(status)}};
  std::string to = hex(dest, 5);
  // A refused call may carry any destination, and a segment and offset make sense only for one
  // inside the region.
  if (LegacyRegion::inside(dest, 1)) {
    uint32_t seg = dest >= 0xF0000 ? 0xF000 : 0xE000;
    data.add("segment", seg).add("offset", dest - seg * 16);
    to = LegacyRegion::segOff(static_cast<uint32_t>(dest)) + " (" + to + ")";
  }
  m.p_.trace().emit("csm.copy-legacy-region",
                    "CopyLegacyRegion " + hex(LegacyMemorySize) + " bytes to " + to + " -> " + statusName(status),
                    std::move(data));
  return status;
}

// ---------------------------------------------------------------------------
// Far calls into 16-bit code

uint16_t LegacyBios::FarCallContext::read16(uint16_t offsetInSegment) const {
  uint32_t a = address(offsetInSegment);
  // Both bytes have to be inside the region. At 0xF000:0xFFFF the second would be at 0x100000, so
  // the result is 0xFFFF, which a routine cannot tell from a stored 0xFFFF.
  if (!LegacyRegion::inside(a, 2)) return 0xFFFF;
  uint16_t v;
  std::memcpy(&v, reinterpret_cast<const void *>(uintptr_t{a}), 2);
  return v;
}

void LegacyBios::FarCallContext::write16(uint16_t offsetInSegment, uint16_t value) {
  uint32_t a = address(offsetInSegment);
  // A write outside the region is dropped without a trace event or a violation.
  if (!LegacyRegion::inside(a, 2)) return;
  // Low byte first, as 16-bit code expects: 0x1234 is stored as 34 12.
  const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  if (auto *region = m_.p_.find<LegacyRegion>()) region->busWrite(a, bytes);
  else std::memcpy(reinterpret_cast<void *>(uintptr_t{a}), bytes, 2);
}

LegacyBios::Routine LegacyBios::writeWordsRoutine(std::vector<std::pair<uint16_t, uint16_t>> words, bool carry) {
  // The closure owns the words, so the routine can run for any number of far calls. The offsets
  // apply to the segment of the call being served.
  return [words = std::move(words), carry](FarCallContext &c) {
    for (auto [offset, value] : words) c.write16(offset, value);
    return carry;
  };
}

BOOLEAN EFIAPI LegacyBios::FarCall86(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 Segment, UINT16 Offset,
                                     EFI_IA32_REGISTER_SET *Regs, VOID *Stack, UINTN StackSize) {
  LegacyBios &m = Iface::of(This);
  Platform::CallerScope scope(m.p_, __builtin_return_address(0));
  FarCall call;
  call.segment = Segment;
  call.offset = Offset;
  call.regsGiven = Regs != nullptr;
  // Copied before the routine runs, because the routine works on the caller's registers and may
  // change them.
  if (Regs) call.regs = *Regs;
  call.stack = Stack != nullptr;
  call.stackSize = StackSize;
  call.image = m.p_.currentCaller();
  // Real-mode address: 0xE123:0x0004 is 0xE1234. The sum does not wrap at 1 MiB, so a target above
  // the region stays above it and is found in no allocation.
  uint32_t target = uint32_t{Segment} * 16 + Offset;
  bool regsZero = true;
  if (Regs) {
    const auto *b = reinterpret_cast<const uint8_t *>(Regs);
    // Also taken before the routine runs, so the trace tells what the driver passed in.
    regsZero = std::all_of(b, b + sizeof *Regs, [](uint8_t x) { return x == 0; });
  }
  std::string at = hex(Segment, 4).substr(2) + ":" + hex(Offset, 4).substr(2);
  std::string outcome;
  if (!m.insideAllocation(target)) {
    call.carry = true;
    outcome = "no code there";
    m.p_.violation("csm.far-call-outside-code", "FarCall86 to " + at + " (" + hex(target, 5) +
                                                    "), outside every block handed out by GetLegacyRegion");
  } else if (m.routine_) {
    // Stands in for missing registers so that a routine need not test for them; what it writes
    // there is discarded.
    EFI_IA32_REGISTER_SET scratch{};
    FarCallContext ctx(m, Segment, Offset, Regs ? *Regs : scratch);
    call.ranRoutine = true;
    call.carry = m.routine_(ctx);
    outcome = "routine ran";
  } else {
    // call.carry keeps its initial false, so the caller sees success.
    outcome = "no routine chosen";
  }
  if (Regs) {
    // Applied after the routine, so its return value overrides whatever it did to the carry bit
    // itself. The other flags stay as the routine left them.
    if (call.carry) Regs->X.Flags |= EFI_IA32_FLAGS_CARRY;
    else Regs->X.Flags &= static_cast<UINT16>(~EFI_IA32_FLAGS_CARRY);
  }
  m.p_.trace().emit("csm.far-call",
                    "FarCall86 " + at + " (" + hex(target, 5) + "), registers " + (regsZero ? "all zero" : "set") +
                        ", " + (Stack ? "stack " + hex(StackSize) : std::string("no stack")) + ": " + outcome +
                        " -> carry " + (call.carry ? "set" : "clear"),
                    // clang-format off
                    {{"segment", Segment},
                     {"offset", Offset},
                     {"address", target},
                     {"regsZero", regsZero},
                     {"stack", Stack != nullptr},
                     {"stackSize", StackSize},
                     {"routine", call.ranRoutine},
                     // clang-format on
                     {"carry", call.carry}});
  m.farCalls_.push_back(call);
  return call.carry ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Compatibility16 table

void LegacyBios::pokeLegacy(uint32_t address, std::span<const uint8_t> bytes) {
  // A wrong address is a mistake in the test and throws, whereas the protocol members report a
  // status to the driver.
  if (!LegacyRegion::inside(address, bytes.size())) throw std::out_of_range("pokeLegacy outside 0xE0000-0xFFFFF");
  if (auto *region = p_.find<LegacyRegion>()) region->poke(address, bytes);
  else if (!bytes.empty()) std::memcpy(reinterpret_cast<void *>(uintptr_t{address}), bytes.data(), bytes.size());
}

std::vector<uint8_t> LegacyBios::peekLegacy(uint32_t address, size_t length) const {
  if (!LegacyRegion::inside(address, length)) throw std::out_of_range("peekLegacy outside 0xE0000-0xFFFFF");
  // Reads memory directly whether or not a LegacyRegion model is attached.
  const auto *b = reinterpret_cast<const uint8_t *>(uintptr_t{address});
  return {b, b + length};
}

namespace {
// Adds up in unsigned int and keeps the low 8 bits: 0xFF + 0x01 gives 0.
uint8_t byteSum(std::span<const uint8_t> b) { return static_cast<uint8_t>(std::accumulate(b.begin(), b.end(), 0u)); }
}  // namespace

void LegacyBios::placeCompatibility16Table(uint32_t address, bool validChecksum, uint8_t tableLength) {
  // At least a full structure is written, reserved and watched even for a short tableLength,
  // because the watcher below and compatibility16Table copy whole structures.
  size_t span = std::max<size_t>(tableLength, sizeof(EFI_COMPATIBILITY16_TABLE));
  if (address % 16 != 0 || !LegacyRegion::inside(address, span))
    throw std::invalid_argument("placeCompatibility16Table: needs a 16-byte boundary with room inside the region");
  std::vector<uint8_t> bytes(span, 0);
  EFI_COMPATIBILITY16_TABLE t{};
  t.Signature = EFI_COMPATIBILITY16_TABLE_SIGNATURE;
  t.TableLength = tableLength;
  t.EfiMajorRevision = 1;
  t.TableMajorRevision = 1;
  std::memcpy(bytes.data(), &t, sizeof t);
  // Taken while the checksum byte is still 0 and over tableLength bytes, the same range that
  // compatibility16ChecksumValid adds up.
  uint8_t sum = byteSum(std::span(bytes).first(tableLength));
  // The byte brings the sum to 0 modulo 256: a sum of 0x4A needs 0xB6. The invalid variant stores
  // 0xB7, which leaves a sum of 1.
  bytes[offsetof(EFI_COMPATIBILITY16_TABLE, TableChecksum)] = static_cast<uint8_t>(0 - sum + (validChecksum ? 0 : 1));
  pokeLegacy(address, bytes);
  // Without this, GetLegacyRegion could hand the table's bytes to a driver.
  reserve(address, static_cast<uint32_t>(span));
  if (auto *region = p_.find<LegacyRegion>()) {
    // The callback holds this, so the model has to exist for as long as the region may report
    // writes. The watch starts once the table is in place, so placing it is not taken for a
    // driver's write.
    region->watch(address, static_cast<uint32_t>(span),
                  [this](uint32_t first, std::span<const uint8_t> before, std::span<const uint8_t> after) {
                    EFI_COMPATIBILITY16_TABLE b, a;
                    std::memcpy(&b, before.data(), sizeof b);
                    std::memcpy(&a, after.data(), sizeof a);
                    // The checksum is judged from memory at first, not from the after bytes, and
                    // over the length the table states at that moment. A driver that changes a
                    // field without correcting the checksum is therefore recorded as invalid.
                    Compat16Write w{.address = first,
                                    .tpmSegment = a.TpmSegment,
                                    .tpmOffset = a.TpmOffset,
                                    .checksumValid = compatibility16ChecksumValid(first)};
                    compat16Writes_.push_back(w);
                    p_.trace().emit("csm.compat16-write",
                                    "Compatibility16 table at " + LegacyRegion::segOff(first) + ": TpmSegment " +
                                        hex(b.TpmSegment, 4) + "->" + hex(a.TpmSegment, 4) + ", TpmOffset " +
                                        hex(b.TpmOffset, 4) + "->" + hex(a.TpmOffset, 4) + ", checksum " +
                                        (w.checksumValid ? "valid" : "INVALID"),
                                    // clang-format off
                                    {{"address", first},
                                     {"tpmSegment", a.TpmSegment},
                                     {"tpmOffset", a.TpmOffset},
                                     {"before", {{"tpmSegment", b.TpmSegment}, {"tpmOffset", b.TpmOffset}}},
                                     // clang-format on
                                     {"checksumValid", w.checksumValid}});
                  });
  }
}

EFI_COMPATIBILITY16_TABLE LegacyBios::compatibility16Table(uint32_t address) const {
  EFI_COMPATIBILITY16_TABLE t;
  auto bytes = peekLegacy(address, sizeof t);
  std::memcpy(&t, bytes.data(), sizeof t);
  return t;
}

bool LegacyBios::compatibility16ChecksumValid(uint32_t address) const {
  // Byte 5 is TableLength, after the 4-byte signature and the checksum byte. An address without
  // room for these 6 bytes makes peekLegacy throw.
  uint8_t length = peekLegacy(address, 6)[5];
  // The length comes from memory that a driver can change. One that runs past the region counts as
  // invalid here instead of making the next peekLegacy throw.
  if (!LegacyRegion::inside(address, length)) return false;
  return byteSum(peekLegacy(address, length)) == 0;
}

// ---------------------------------------------------------------------------
// Members the drivers do not use

BOOLEAN EFIAPI LegacyBios::Int86(EFI_LEGACY_BIOS_PROTOCOL *, UINT8, EFI_IA32_REGISTER_SET *) { return TRUE; }

}  // namespace emu
