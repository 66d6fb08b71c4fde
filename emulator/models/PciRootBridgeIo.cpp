/*
 * Answers configuration-space and memory calls on a root bridge by turning each one into accesses
 * on the platform's PCI or MMIO bus. A thunk for each implemented member finds the model behind
 * This and calls access(), which asks the fault points, runs the configuration or memory routine,
 * emits the trace record and reports misaligned units, in that order. The two routines are free
 * functions that need a Platform but no model, so they check width and buffer themselves.
 */
#include "PciRootBridgeIo.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "emu/Concat.h"
#include "emu/Guid.h"
#include "emu/ImageCalls.h"
#include "emu/Text.h"
#include "emu/UnsupportedMember.h"

namespace emu {

namespace {
constexpr uint32_t kWidthCount = 12;
constexpr const char *kWidthNames[kWidthCount] = {"Uint8",     "Uint16",     "Uint32",     "Uint64",
                                                  "FifoUint8", "FifoUint16", "FifoUint32", "FifoUint64",
                                                  "FillUint8", "FillUint16", "FillUint32", "FillUint64"};

bool isFifo(uint32_t width) { return width >= 4 && width <= 7; }
bool isFill(uint32_t width) { return width >= 8 && width <= 11; }

// memcpy allows a buffer of any alignment. On a little-endian host the unit lands in the low bytes
// of v, and starting from zero keeps the upper bytes clear; bytes must not exceed 8.
uint64_t loadUnit(const uint8_t *p, unsigned bytes) {
  uint64_t v = 0;
  std::memcpy(&v, p, bytes);
  return v;
}
void storeUnit(uint8_t *p, unsigned bytes, uint64_t v) { std::memcpy(p, &v, bytes); }

std::string unitsText(const std::vector<uint64_t> &units, unsigned bytes) {
  std::string s;
  for (size_t i = 0; i < units.size() && i < 8; ++i) s += (i ? " " : "") + hex(units[i], bytes * 2);
  if (units.size() > 8) s += " ...";
  return s;
}
}  // namespace

RootBridgePciAddress decodeRootBridgeAddress(uint64_t address) {
  RootBridgePciAddress a;
  a.pci = {.bus = static_cast<uint8_t>(EFI_PCI_ADDRESS_BUS::Get(address)),
           .device = static_cast<uint8_t>(EFI_PCI_ADDRESS_DEVICE::Get(address)),
           .function = static_cast<uint8_t>(EFI_PCI_ADDRESS_FUNCTION::Get(address))};
  uint64_t extended = EFI_PCI_ADDRESS_EXTENDED_REGISTER::Get(address);
  a.reg = static_cast<uint16_t>(extended != 0 ? extended : EFI_PCI_ADDRESS_REGISTER::Get(address));
  return a;
}

// Written out by hand (every root-bridge access names its address, and
// snprintf costs several times as much). Same text as "%02X:%02X.%X reg 0x%03X".
std::string rootBridgeAddressText(uint64_t address) {
  RootBridgePciAddress a = decodeRootBridgeAddress(address);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Holds the longest text these fields can give: FF:FF.FF reg 0xFFFF is 19 characters. No
  // terminator is written, since the string is built from the range buf to p.
  char buf[24];
  char *p = buf;
  // At least `digits` upper-case hex digits of `value`.
  auto put = [&p](unsigned value, int digits) {
    // Digits come out lowest first, so they are collected here and copied back in reverse. The do
    // loop yields a digit even for zero: 0 with digits 2 becomes 00, and 0x10 with digits 3
    // becomes 010.
    char tmp[8];
    int n = 0;
    do {
      tmp[n++] = kDigits[value & 15];
      value >>= 4;
    } while (value != 0);
    while (n < digits) tmp[n++] = '0';
    while (n > 0) *p++ = tmp[--n];
  };
  put(a.pci.bus, 2);
  *p++ = ':';
  put(a.pci.device, 2);
  *p++ = '.';
  put(a.pci.function, 1);
  for (char c : std::string_view(" reg 0x")) *p++ = c;
  put(a.reg, 3);
  return std::string(buf, p);
}

// The low two bits give the size in each group of four: FifoUint32 is 6, 6 & 3 is 2, and 1 << 2 is
// 4 bytes. Callers must test for 0 before dividing by the result.
unsigned rootBridgeUnitBytes(uint32_t width) { return width < kWidthCount ? 1u << (width & 3) : 0; }

std::string rootBridgeWidthName(uint32_t width) {
  return width < kWidthCount ? kWidthNames[width] : "Width" + std::to_string(width);
}

EFI_STATUS rootBridgeConfigAccess(Platform &p, bool write, uint32_t width, uint64_t address, uint64_t count,
                                  void *buffer, std::vector<uint64_t> *units) {
  unsigned bytes = rootBridgeUnitBytes(width);
  if (bytes == 0 || buffer == nullptr) return EFI_INVALID_PARAMETER;
  RootBridgePciAddress a = decodeRootBridgeAddress(address);
  // Device and function fields wider than PCI allows name no function.
  if (a.pci.device > 31 || a.pci.function > 7) return EFI_INVALID_PARAMETER;
  // With a step of 0, a FIFO transfer checks and uses one register whatever the count. Fill widths
  // still step through the registers; only their buffer position stands still.
  uint64_t regStep = isFifo(width) ? 0 : bytes;
  // Register of the final unit. For Uint32 at 0xFFC, count 1 ends at 0x1000 and passes, while
  // count 2 puts last at 0x1000 and is refused. With count 0 the range is not checked, but the
  // start must still be aligned; the call then succeeds without a bus access.
  uint64_t last = a.reg + (count == 0 ? 0 : (count - 1) * regStep);
  if (a.reg % bytes != 0 || (count != 0 && last + bytes > 0x1000)) return EFI_INVALID_PARAMETER;

  auto *buf = static_cast<uint8_t *>(buffer);
  // The caller's own record carries every unit: the bus cycles are details.
  Trace::Detail detail(p.trace());
  for (uint64_t i = 0; i < count; ++i) {
    uint16_t reg = static_cast<uint16_t>(a.reg + i * regStep);
    // A fill write sends the same buffer unit each time. A fill read overwrites that one unit, so
    // the buffer ends with the last value read, while units collects them all.
    uint8_t *unit = buf + (isFill(width) ? 0 : i * bytes);
    if (write) {
      uint64_t v = loadUnit(unit, bytes);
      // The halves are separate bus accesses: 0x1122334455667788 goes out as 0x55667788 at reg,
      // then 0x11223344 at reg + 4.
      if (bytes == 8) {
        p.pci().write(a.pci, reg, 4, static_cast<uint32_t>(v));
        p.pci().write(a.pci, static_cast<uint16_t>(reg + 4), 4, static_cast<uint32_t>(v >> 32));
      } else {
        p.pci().write(a.pci, reg, bytes, static_cast<uint32_t>(v));
      }
      if (units) units->push_back(v);
    } else {
      uint64_t v;
      if (bytes == 8) {
        v = p.pci().read(a.pci, reg, 4);
        v |= uint64_t{p.pci().read(a.pci, static_cast<uint16_t>(reg + 4), 4)} << 32;
      } else {
        v = p.pci().read(a.pci, reg, bytes);
      }
      storeUnit(unit, bytes, v);
      if (units) units->push_back(v);
    }
  }
  return EFI_SUCCESS;
}

// Unlike the configuration routine, this uses the address whole, passes an 8-byte unit to the bus
// as a single access, and checks neither alignment nor range. access() therefore tests alignment
// before calling it.
EFI_STATUS rootBridgeMemAccess(Platform &p, bool write, uint32_t width, uint64_t address, uint64_t count, void *buffer,
                               std::vector<uint64_t> *units) {
  unsigned bytes = rootBridgeUnitBytes(width);
  if (bytes == 0 || buffer == nullptr) return EFI_INVALID_PARAMETER;
  uint64_t step = isFifo(width) ? 0 : bytes;
  auto *buf = static_cast<uint8_t *>(buffer);
  Trace::Detail detail(p.trace());
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t at = address + i * step;
    uint8_t *unit = buf + (isFill(width) ? 0 : i * bytes);
    if (write) {
      uint64_t v = loadUnit(unit, bytes);
      p.mmio().write(at, bytes, v);
      if (units) units->push_back(v);
    } else {
      uint64_t v = p.mmio().read(at, bytes);
      storeUnit(unit, bytes, v);
      if (units) units->push_back(v);
    }
  }
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------

PciRootBridgeIo::PciRootBridgeIo(Platform &p, Config config) : p_(p) {
  using P = EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;
  iface_.proto = {
      .ParentHandle = nullptr,
      .PollMem = unsupportedMember<decltype(P::PollMem), "EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.PollMem">(),
      .PollIo = unsupportedMember<decltype(P::PollIo), "EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.PollIo">(),
      .Mem = {.Read = hostEntry(MemRead), .Write = hostEntry(MemWrite)},
      .Io =
          {.Read =
               unsupportedMember<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM, "EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.Io.Read">(),
           .Write =
               unsupportedMember<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM, "EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.Io.Write">()},
      .Pci = {.Read = hostEntry(PciRead), .Write = hostEntry(PciWrite)},
      .CopyMem = unsupportedMember<decltype(P::CopyMem), "EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.CopyMem">(),
      .Map = unsupportedMember<decltype(P::Map), "EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.Map">(),
      .Unmap = unsupportedMember<decltype(P::Unmap), "EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.Unmap">(),
      .AllocateBuffer =
          unsupportedMember<decltype(P::AllocateBuffer), "EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.AllocateBuffer">(),
      .FreeBuffer = unsupportedMember<decltype(P::FreeBuffer), "EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.FreeBuffer">(),
      .Flush = unsupportedMember<decltype(P::Flush), "EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.Flush">(),
      .GetAttributes = unsupportedMember<decltype(P::GetAttributes), "EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.GetAttributes">(),
      .SetAttributes = unsupportedMember<decltype(P::SetAttributes), "EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.SetAttributes">(),
      .Configuration = unsupportedMember<decltype(P::Configuration), "EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.Configuration">(),
      .SegmentNumber = config.segment,
  };
  iface_.model = this;
  p_.installProtocol(&handle_, gEfiPciRootBridgeIoProtocolGuid, &iface_.proto);
  // The handle is known only once installProtocol() has filled it in. The interface was installed
  // by pointer to iface_.proto, so setting the field now still reaches whoever uses that pointer.
  iface_.proto.ParentHandle = handle_;
}

PciRootBridgeIo::~PciRootBridgeIo() = default;

EFI_STATUS PciRootBridgeIo::access(Op op, uint32_t width, uint64_t address, uint64_t count, void *buffer) {
  bool pci = op == Op::PciRead || op == Op::PciWrite;
  bool write = op == Op::PciWrite || op == Op::MemWrite;
  // The address as text, for the record, a fault point's name or a violation:
  // built only when one of them is.
  auto where = [&] { return pci ? rootBridgeAddressText(address) : hex(address, 8); };
  // Faults are asked before width, buffer or alignment is looked at, so an injected status wins
  // over EFI_INVALID_PARAMETER, and neither a bus access nor a misalignment report follows.
  // Mem.Read has no fault point and leaves point null.
  std::optional<EFI_STATUS> fault;
  if (FaultPoint *point = op == Op::PciRead    ? &pciReadFault_
                          : op == Op::PciWrite ? &pciWriteFault_
                          : op == Op::MemWrite ? &memWriteFault_
                                               : nullptr) {
    fault = point->check(
        [&] {
          return std::string("PciRootBridgeIo ") + (pci ? "Pci." : "Mem.") + (write ? "Write " : "Read ") + where();
        },
        address, {{"address", address}});
  }

  unsigned bytes = rootBridgeUnitBytes(width);
  const char *kind = pci ? (write ? "rootbridge.pci-write" : "rootbridge.pci-read")
                         : (write ? "rootbridge.mem-write" : "rootbridge.mem-read");
  // The units moved are gathered only for a record that is kept.
  const bool traced = p_.trace().keeps(kind);
  std::vector<uint64_t> units;
  if (traced) units.reserve(std::min<uint64_t>(count, 64));  // room for the units of a usual access at once
  std::vector<uint64_t> *gathered = traced ? &units : nullptr;
  EFI_STATUS st;
  // An unknown width has bytes 0, which the alignment test must skip to avoid dividing by zero;
  // the routine called after it refuses that width.
  if (fault) st = *fault;
  else if (pci) st = rootBridgeConfigAccess(p_, write, width, address, count, buffer, gathered);
  else if (bytes != 0 && address % bytes != 0) st = EFI_INVALID_PARAMETER;  // root bridges move memory units whole
  else st = rootBridgeMemAccess(p_, write, width, address, count, buffer, gathered);

  if (p_.trace().admit(kind)) {
    std::string text = concat(pci ? "Pci." : "Mem.", write ? "Write " : "Read ", where(), " ",
                              rootBridgeWidthName(width), " x", std::to_string(count), write ? " <- " : " -> ",
                              unitsText(units, bytes ? bytes : 1), " -> ", statusName(st));
    // The text has to be complete before this statement, because units is moved from here.
    TraceData data = {{"address", address},
                      {"width", width},
                      {"widthName", rootBridgeWidthName(width)},
                      {"count", count},
                      {"values", std::move(units)},
                      {"status", statusName(st)}};
    if (pci) {
      RootBridgePciAddress a = decodeRootBridgeAddress(address);
      data.add("bus", a.pci.bus).add("device", a.pci.device).add("function", a.pci.function).add("register", a.reg);
    }
    p_.trace().emit(kind, std::move(text), std::move(data));
  }
  // A unit that does not start on its own width is refused (a root bridge
  // moves units whole), and is the caller's mistake: reported, not only
  // answered with a status a caller may ignore.
  if (!fault && bytes != 0) {
    // Configuration alignment is judged on the decoded register, since with an extended register
    // the low bits of the raw address say nothing about it. A Uint32 access at register 0x12 is
    // reported because 0x12 % 4 is 2. The report does not look at st, so a null buffer or a count
    // of 0 does not suppress it.
    uint64_t offset = pci ? decodeRootBridgeAddress(address).reg : address;
    if (offset % bytes != 0)
      p_.violation(
          "rootbridge.misaligned",
          concat(pci ? "Pci." : "Mem.", write ? "Write " : "Read ", where(), " ", rootBridgeWidthName(width), ": a ",
                 std::to_string(bytes), "-byte unit at an address that is not a multiple of ", std::to_string(bytes)));
  }
  return st;
}

// __builtin_return_address(0) has to be evaluated in the thunk itself, where it is the address the
// protocol call returns to. Member must be a string literal, as it is joined to the prefix at
// compile time. A null This is answered after the TPL check but before access(), so such a call
// meets no fault point and leaves no rootbridge record.
#define ROOT_BRIDGE_THUNK(Name, Member, OpValue)                                                                    \
  EFI_STATUS EFIAPI PciRootBridgeIo::Name(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,                                    \
                                          EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count, \
                                          VOID *Buffer) {                                                           \
    Platform &p = Platform::current();                                                                              \
    Platform::CallerScope scope(p, __builtin_return_address(0));                                                    \
    p.tplAtMost(Platform::kProtocolMemberTpl, "EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL." Member);                           \
    if (This == nullptr) return EFI_INVALID_PARAMETER;                                                              \
    return Iface::of(This).access(OpValue, Width, Address, Count, Buffer);                                          \
  }

ROOT_BRIDGE_THUNK(PciRead, "Pci.Read", Op::PciRead)
ROOT_BRIDGE_THUNK(PciWrite, "Pci.Write", Op::PciWrite)
ROOT_BRIDGE_THUNK(MemRead, "Mem.Read", Op::MemRead)
ROOT_BRIDGE_THUNK(MemWrite, "Mem.Write", Op::MemWrite)

}  // namespace emu
