// S3 record queue: every configuration or memory write of CardBridge is made
// at once through the root bridge and queued as a self-contained record; the
// queue goes to the boot-script save service, in order, when the platform
// signals the S3 flush event group.
#pragma once

#include "efi/Efi.h"
#include "efi/protocol/BootScriptSave.h"
#include "efi/protocol/PciRootBridgeIo.h"

// A write request. Opcodes 2 and 4 use Count/Buffer, opcode 5 Data/DataMask
// (one unit each: the OR value and the AND mask).
struct S3_SCRIPT_ENTRY {
  UINT8 OpCode;
  UINT32 Width;
  UINT64 Address;
  union {
    UINT64 Count;
    VOID *Data;
  };
  union {
    VOID *Buffer;
    VOID *DataMask;
  };
};
static_assert(offsetof(S3_SCRIPT_ENTRY, Width) == 4);
static_assert(offsetof(S3_SCRIPT_ENTRY, Address) == 8);
static_assert(offsetof(S3_SCRIPT_ENTRY, Count) == 16);
static_assert(offsetof(S3_SCRIPT_ENTRY, Data) == 16);
static_assert(offsetof(S3_SCRIPT_ENTRY, Buffer) == 24);
static_assert(sizeof(S3_SCRIPT_ENTRY) == 32);

#define S3_SCRIPT_RECORD_SIGNATURE 0x52533353U  // "S3SR" in memory order

// One queued record, in one pool block that it owns: the payload follows the
// fixed part and the entry's pointers point into it.
struct S3_SCRIPT_RECORD {
  UINT32 Signature;
  LIST_ENTRY Link;
  S3_SCRIPT_ENTRY Entry;
};
static_assert(offsetof(S3_SCRIPT_RECORD, Link) == 8);
static_assert(offsetof(S3_SCRIPT_RECORD, Entry) == 24);
static_assert(sizeof(S3_SCRIPT_RECORD) == 56);

#define S3_WIDTH_COUNT 12

// Tables (CardBridgeTables.cpp): unit bytes of each width value.
extern CONST UINT8 gS3WidthSize[S3_WIDTH_COUNT];

// Driver-wide state (S3Queue.cpp)
extern LIST_ENTRY gS3Queue;
extern EFI_BOOT_SCRIPT_SAVE_PROTOCOL *gS3BootScriptSave;  // null: records are dropped at flush

EFI_STATUS S3WidthSize(UINT32 Width, UINTN *Size);
EFI_STATUS S3QueueEntry(CONST S3_SCRIPT_ENTRY *Entry);
VOID EFIAPI S3FlushQueue(EFI_EVENT Event, VOID *Context);
EFI_STATUS S3ReplayEntry(CONST S3_SCRIPT_ENTRY *Entry);
EFI_STATUS S3LocateBootScript(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Recording writes (S3Record.cpp)
EFI_STATUS S3PciCfgWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridgeIo, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                         UINT64 Address, UINTN Count, VOID *Buffer);
EFI_STATUS S3PciCfgReadWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridgeIo, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                             UINT64 Address, VOID *OrValue, VOID *AndMask);
EFI_STATUS S3MemWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridgeIo, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                      UINT64 Address, UINTN Count, VOID *Buffer);
