// Boot-script save service: EFI_BOOT_SCRIPT_SAVE_PROTOCOL on its own handle.
// It keeps the S3 resume script that the platform replays on resume from S3,
// and can replay it on the models (replay()), as the resume path would.
//
// Members and their behaviour:
//
//   Write(This, TableName, OpCode, ...)  (variadic, EFIAPI)
//       MEM_WRITE (2) and PCI_CONFIG_WRITE (4): (Width, UINT64 Address,
//       UINTN Count, VOID *Buffer): Count units are copied from Buffer.
//       PCI_CONFIG_READ_WRITE (5): (Width, UINT64 Address, VOID *Data,
//       VOID *DataMask): one unit of each is copied.
//       TableName other than 0 (EFI_ACPI_S3_RESUME_SCRIPT_TABLE), or a width
//       above 11: EFI_INVALID_PARAMETER; other opcodes: EFI_UNSUPPORTED;
//       nothing is kept in these cases. failWrites() makes it fail instead
//       (fault point "BootScriptSave.Write").
//   CloseTable  EFI_UNSUPPORTED (the platform closes the table itself).
//
// replay() performs the kept entries in order on the platform's buses:
// opcode 2 on the MMIO bus, 4 as configuration writes, 5 as a configuration
// read, (value AND DataMask) OR Data, and a write, all in the root-bridge
// address form with the width rules of PciRootBridgeIo.h.
//
// Trace kinds:
//   bootscript.write  {table, opcode, opcodeName, width, widthName, address, count, data, mask, status}
//                     (+ bus, device, function, register for opcodes 4 and 5)
//   bootscript.replay {index, opcode, opcodeName, width, widthName, address, count, data, mask, status}
// data/mask are lower-case hex bytes in memory order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "efi/protocol/BootScriptSave.h"
#include "emu/FaultPoint.h"
#include "emu/Platform.h"

namespace emu {

struct BootScriptEntry {
  uint16_t table = 0;
  uint16_t opcode = 0;
  uint32_t width = 0;
  uint64_t address = 0;
  uint64_t count = 0;         // opcodes 2 and 4; 1 for opcode 5
  std::vector<uint8_t> data;  // opcodes 2 and 4: count units; opcode 5: the OR value
  std::vector<uint8_t> mask;  // opcode 5: the AND mask
};

std::string bootScriptOpcodeName(uint16_t opcode);  // "MEM_WRITE", "PCI_CONFIG_WRITE", "PCI_CONFIG_READ_WRITE"

class BootScriptSave : public Model {
 public:
  explicit BootScriptSave(Platform &p);
  ~BootScriptSave() override;

  EFI_HANDLE handle() const { return handle_; }
  const std::vector<BootScriptEntry> &entries() const { return entries_; }
  // Write returns the plan's status without keeping the entry.
  void failWrites(FaultPlan plan) { writeFault_.arm(plan); }
  // Runs the script on the buses; returns the number of entries performed.
  size_t replay();
  // One entry as a line, as the trace shows it:
  // "PCI_CONFIG_READ_WRITE 02:00.0 reg 0x0D0 Uint32 (old & 0x7FFFFFFF) | 0x80000000".
  std::string entryText(const BootScriptEntry &e) const;

 private:
  static EFI_STATUS EFIAPI Write(EFI_BOOT_SCRIPT_SAVE_PROTOCOL *This, UINT16 TableName, UINT16 OpCode, ...);
  TraceData entryData(const BootScriptEntry &e) const;

  Platform &p_;
  EFI_BOOT_SCRIPT_SAVE_PROTOCOL proto_{};
  EFI_HANDLE handle_ = nullptr;
  std::vector<BootScriptEntry> entries_;
  std::vector<uint8_t> replayData_;  // the entry's units as replay() hands them to the root bridge
  FaultPoint writeFault_{p_, "BootScriptSave.Write"};
};

}  // namespace emu
