#include "BootScriptSave.h"

#include <cstring>

#include "PciRootBridgeIo.h"
#include "emu/Guid.h"
#include "emu/ImageCalls.h"
#include "emu/KeptStorage.h"
#include "emu/Text.h"
#include "emu/UnsupportedMember.h"

namespace emu {

std::string bootScriptOpcodeName(uint16_t opcode) {
  switch (opcode) {
    case EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE: return "MEM_WRITE";
    case EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE: return "PCI_CONFIG_WRITE";
    case EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE: return "PCI_CONFIG_READ_WRITE";
    default: return "OPCODE_" + std::to_string(opcode);
  }
}

BootScriptSave::BootScriptSave(Platform &p)
    : p_(p),
      proto_{.Write = hostEntry(Write),
             .CloseTable = unsupportedMember<decltype(EFI_BOOT_SCRIPT_SAVE_PROTOCOL::CloseTable),
                                             "EFI_BOOT_SCRIPT_SAVE_PROTOCOL.CloseTable">()} {
  p_.installProtocol(&handle_, gEfiBootScriptSaveProtocolGuid, &proto_);
  takeKept<BootScriptSave>(entries_);
}

BootScriptSave::~BootScriptSave() { giveKept<BootScriptSave>(entries_); }

namespace {
// Reads the unit at index as a little-endian integer, zero-extended to 64 bits: bytes 34 12 78 56
// with unit 2 and index 1 give 0x5678. A unit past the end reads as 0, which lets entryText
// describe a rejected write whose buffer was never copied.
uint64_t unitValue(const std::vector<uint8_t> &bytes, size_t index, unsigned unit) {
  uint64_t v = 0;
  if ((index + 1) * unit <= bytes.size()) std::memcpy(&v, bytes.data() + index * unit, unit);
  return v;
}
}  // namespace

TraceData BootScriptSave::entryData(const BootScriptEntry &e) const {
  TraceData d = {{"table", e.table},
                 {"opcode", e.opcode},
                 {"opcodeName", bootScriptOpcodeName(e.opcode)},
                 {"width", e.width},
                 {"widthName", rootBridgeWidthName(e.width)},
                 {"address", e.address},
                 {"count", e.count},
                 {"data", hexBytes(e.data)},
                 {"mask", hexBytes(e.mask)}};
  // A memory write holds a flat address; for the other opcodes the address packs bus, device,
  // function and register.
  if (e.opcode != EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE) {
    RootBridgePciAddress a = decodeRootBridgeAddress(e.address);
    d.add("bus", a.pci.bus).add("device", a.pci.device).add("function", a.pci.function).add("register", a.reg);
  }
  return d;
}

// "PCI_CONFIG_READ_WRITE 02:00.0 reg 0x0D0 Uint32 (old & 0x7FFFFFFF) | 0x80000000"
std::string BootScriptSave::entryText(const BootScriptEntry &e) const {
  unsigned unit = rootBridgeUnitBytes(e.width);
  std::string s = bootScriptOpcodeName(e.opcode) + " ";
  s += e.opcode == EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE ? hex(e.address, 8) : rootBridgeAddressText(e.address);
  s += " " + rootBridgeWidthName(e.width);
  // An invalid width has no unit size, so the line ends here without values.
  if (unit == 0) return s;
  if (e.opcode == EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE) {
    s += " (old & " + hex(unitValue(e.mask, 0, unit), unit * 2) + ") | " + hex(unitValue(e.data, 0, unit), unit * 2);
  } else {
    s += " x" + std::to_string(e.count) + " =";
    for (uint64_t i = 0; i < e.count && i < 8; ++i) s += " " + hex(unitValue(e.data, i, unit), unit * 2);
    if (e.count > 8) s += " ...";
  }
  return s;
}

EFI_STATUS EFIAPI BootScriptSave::Write(EFI_BOOT_SCRIPT_SAVE_PROTOCOL *This, UINT16 TableName, UINT16 OpCode, ...) {
  Platform &p = Platform::current();
  Platform::CallerScope scope(p, __builtin_return_address(0));
  BootScriptSave *m = p.find<BootScriptSave>();
  if (m == nullptr || This != &m->proto_) return EFI_INVALID_PARAMETER;

  BootScriptEntry e;
  e.table = TableName;
  e.opcode = OpCode;
  // The interface puts a UINT16 before the variable arguments; under the
  // Microsoft x64 convention every argument has its own 8-byte slot, so
  // starting after it is well defined there.
  __builtin_ms_va_list args;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvarargs"
  __builtin_ms_va_start(args, OpCode);
#pragma GCC diagnostic pop
  EFI_STATUS st = EFI_SUCCESS;
  switch (OpCode) {
    case EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE: {
      e.width = __builtin_va_arg(args, UINT32);
      e.address = __builtin_va_arg(args, UINT64);
      e.count = __builtin_va_arg(args, UINTN);
      auto *buffer = __builtin_va_arg(args, const uint8_t *);
      unsigned unit = rootBridgeUnitBytes(e.width);
      if (unit == 0 || buffer == nullptr) st = EFI_INVALID_PARAMETER;
      else e.data.assign(buffer, buffer + e.count * unit);
      break;
    }
    case EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE: {
      e.width = __builtin_va_arg(args, UINT32);
      e.address = __builtin_va_arg(args, UINT64);
      auto *data = __builtin_va_arg(args, const uint8_t *);
      auto *mask = __builtin_va_arg(args, const uint8_t *);
      e.count = 1;
      unsigned unit = rootBridgeUnitBytes(e.width);
      if (unit == 0 || data == nullptr || mask == nullptr) {
        st = EFI_INVALID_PARAMETER;
      } else {
        e.data.assign(data, data + unit);
        e.mask.assign(mask, mask + unit);
      }
      break;
    }
    default: st = EFI_UNSUPPORTED;
  }
  __builtin_ms_va_end(args);
  if (st == EFI_SUCCESS && TableName != EFI_ACPI_S3_RESUME_SCRIPT_TABLE) st = EFI_INVALID_PARAMETER;
  if (st == EFI_SUCCESS)
    st = m->writeFault_.check([&] { return "BootScriptSave.Write " + m->entryText(e); }).value_or(EFI_SUCCESS);
  // Kept as it is (the record below reads it where it was kept).
  if (st == EFI_SUCCESS) m->entries_.push_back(std::move(e));
  const BootScriptEntry &written = st == EFI_SUCCESS ? m->entries_.back() : e;

  if (!p.trace().admit("bootscript.write")) return st;
  TraceData d = m->entryData(written);
  d.add("status", statusName(st));
  p.trace().emit("bootscript.write", "S3 script " + m->entryText(written) + " -> " + statusName(st), std::move(d));
  return st;
}

size_t BootScriptSave::replay() {
  Platform::CallerScope scope(p_, std::string("s3-resume"));
  size_t index = 0;
  for (const BootScriptEntry &e : entries_) {
    // The access writes its units from a buffer of its own: the entry stays as written.
    std::vector<uint8_t> &data = replayData_;
    data.assign(e.data.begin(), e.data.end());
    EFI_STATUS st;
    switch (e.opcode) {
      case EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE:
        st = rootBridgeMemAccess(p_, true, e.width, e.address, e.count, data.data());
        break;
      case EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE:
        st = rootBridgeConfigAccess(p_, true, e.width, e.address, e.count, data.data());
        break;
      default: {  // read-modify-write of one unit
        unsigned unit = rootBridgeUnitBytes(e.width);
        uint64_t value = 0;
        st = rootBridgeConfigAccess(p_, false, e.width, e.address, 1, &value);
        if (st == EFI_SUCCESS) {
          value = (value & unitValue(e.mask, 0, unit)) | unitValue(e.data, 0, unit);
          st = rootBridgeConfigAccess(p_, true, e.width, e.address, 1, &value);
        }
      }
    }
    if (p_.trace().admit("bootscript.replay")) {
      TraceData d = entryData(e);
      d.add("index", index).add("status", statusName(st));
      p_.trace().emit("bootscript.replay", "S3 resume " + entryText(e) + " -> " + statusName(st), std::move(d));
    }
    ++index;
  }
  return index;
}

}  // namespace emu
