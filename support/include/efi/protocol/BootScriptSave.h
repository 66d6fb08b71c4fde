// EFI_BOOT_SCRIPT_SAVE_PROTOCOL (PI/Framework): appends entries to the boot
// script that the platform replays on resume from S3. Write is variadic: the
// arguments after OpCode depend on the opcode (see below). EFIAPI variadic
// functions follow the Microsoft x64 convention; a host-side implementation
// reads them with __builtin_ms_va_list / __builtin_ms_va_start.
#pragma once

#include "efi/EfiSystemTable.h"

inline constexpr EFI_GUID gEfiBootScriptSaveProtocolGuid = {
    0x470E1529, 0xB79E, 0x4E32, {0xA0, 0xFE, 0x6A, 0x15, 0x6D, 0x29, 0xF9, 0xB2}};

// Table names
#define EFI_ACPI_S3_RESUME_SCRIPT_TABLE 0x00

// Opcodes and their variable arguments:
//   MEM_WRITE            (EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Address, UINTN Count, VOID *Buffer)
//   PCI_CONFIG_WRITE     (EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Address, UINTN Count, VOID *Buffer)
//   PCI_CONFIG_READ_WRITE(EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Address, VOID *Data, VOID *DataMask)
// PCI configuration addresses have the root-bridge form
// Bus << 24 | Device << 16 | Function << 8 | Register. A read-modify-write sets
// the register to (old AND *DataMask) OR *Data.
#define EFI_BOOT_SCRIPT_IO_WRITE_OPCODE 0x00
#define EFI_BOOT_SCRIPT_IO_READ_WRITE_OPCODE 0x01
#define EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE 0x02
#define EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE 0x03
#define EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE 0x04
#define EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE 0x05

// Same numbering as EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH.
enum EFI_BOOT_SCRIPT_WIDTH : UINT32 {
  EfiBootScriptWidthUint8,
  EfiBootScriptWidthUint16,
  EfiBootScriptWidthUint32,
  EfiBootScriptWidthUint64,
  EfiBootScriptWidthFifoUint8,
  EfiBootScriptWidthFifoUint16,
  EfiBootScriptWidthFifoUint32,
  EfiBootScriptWidthFifoUint64,
  EfiBootScriptWidthFillUint8,
  EfiBootScriptWidthFillUint16,
  EfiBootScriptWidthFillUint32,
  EfiBootScriptWidthFillUint64,
  EfiBootScriptWidthMaximum
};

struct EFI_BOOT_SCRIPT_SAVE_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_BOOT_SCRIPT_WRITE)(EFI_BOOT_SCRIPT_SAVE_PROTOCOL *This, UINT16 TableName, UINT16 OpCode,
                                                  ...);
typedef EFI_STATUS(EFIAPI *EFI_BOOT_SCRIPT_CLOSE_TABLE)(EFI_BOOT_SCRIPT_SAVE_PROTOCOL *This, UINT16 TableName,
                                                        EFI_PHYSICAL_ADDRESS *Address);

struct EFI_BOOT_SCRIPT_SAVE_PROTOCOL {
  EFI_BOOT_SCRIPT_WRITE Write;
  EFI_BOOT_SCRIPT_CLOSE_TABLE CloseTable;
};
static_assert(offsetof(EFI_BOOT_SCRIPT_SAVE_PROTOCOL, CloseTable) == 8);
static_assert(sizeof(EFI_BOOT_SCRIPT_SAVE_PROTOCOL) == 16);
