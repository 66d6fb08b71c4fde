// The support library every driver links (its own copy per image). Variants
// are chosen per driver at build time:
//   LIB_INITIALIZE_GUARDED  1: LibInitialize ignores a second call and records
//                              the image handle; 0: records unconditionally.
//   LIB_POOL_TYPE           memory type of LibAllocatePool.
//   LIB_CONFIG_TABLE_STATUS 1: LibFindConfigurationTable (Guid, &Table) returns
//                              a status; 0: (SystemTable, Guid) returns the table.
#pragma once

#include "efi/Efi.h"

#ifndef LIB_INITIALIZE_GUARDED
#define LIB_INITIALIZE_GUARDED 1
#endif
#ifndef LIB_POOL_TYPE
#define LIB_POOL_TYPE EfiBootServicesData
#endif
#ifndef LIB_CONFIG_TABLE_STATUS
#define LIB_CONFIG_TABLE_STATUS 0
#endif

// Firmware tables recorded by LibInitialize.
extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

EFI_STATUS LibInitialize(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#if LIB_CONFIG_TABLE_STATUS
EFI_STATUS LibFindConfigurationTable(CONST EFI_GUID *TableGuid, VOID **Table);
#else
VOID *LibFindConfigurationTable(EFI_SYSTEM_TABLE *SystemTable, CONST EFI_GUID *TableGuid);
#endif

VOID *LibAllocatePool(UINTN Size);

// Device paths. The builders return fresh pool (null when the allocation
// fails) closed by an end node; a malformed path (a node of Type 0 or shorter
// than its header before the end node) is taken as ending at that node.
UINTN LibDevicePathSize(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);
EFI_DEVICE_PATH_PROTOCOL *LibDuplicateDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);
EFI_DEVICE_PATH_PROTOCOL *LibAppendDevicePathNode(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                  CONST EFI_DEVICE_PATH_PROTOCOL *Node);
EFI_DEVICE_PATH_PROTOCOL *LibAppendDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *First,
                                              CONST EFI_DEVICE_PATH_PROTOCOL *Second);

// Variables. *Buffer is null or pool memory of *DataSize bytes; it is freed
// and replaced by a larger block when the variable does not fit.
EFI_STATUS LibReadVariable(CONST CHAR16 *Name, CONST EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize,
                           VOID **Buffer);

// Events
EFI_STATUS LibRegisterProtocolNotify(CONST EFI_GUID *ProtocolGuid, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                     EFI_EVENT *Event, VOID **Registration);
EFI_STATUS LibCreateReadyToBootEvent(EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                     EFI_EVENT *Event);
EFI_STATUS LibCreateLegacyBootEvent(EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                    EFI_EVENT *Event);
VOID EFIAPI LibEmptyNotify(EFI_EVENT Event, VOID *Context);

// HOBs. The HOB at *HobStart is never itself a match; *HobStart moves only on
// success.
EFI_STATUS LibNextHob(UINT16 Type, VOID **HobStart);
EFI_STATUS LibNextGuidHob(CONST EFI_GUID *Guid, VOID **HobStart);

// Memory and strings
BOOLEAN LibCompareGuid(CONST EFI_GUID *Guid1, CONST EFI_GUID *Guid2);
// 0 when equal, else the difference of the first differing bytes taken as
// signed 8-bit values.
INTN LibCompareMem(CONST VOID *Destination, CONST VOID *Source, UINTN Length);
// Correct for overlapping ranges.
VOID LibCopyMem(VOID *Destination, CONST VOID *Source, UINTN Length);
VOID LibSetMem(VOID *Buffer, UINTN Length, UINT8 Value);
VOID LibZeroMem(VOID *Buffer, UINTN Length);
UINTN LibStrLen(CONST CHAR16 *String);

// Doubly linked list
VOID LibListInit(LIST_ENTRY *Head);
BOOLEAN LibListIsEmpty(CONST LIST_ENTRY *Head);
VOID LibListInsertTail(LIST_ENTRY *Head, LIST_ENTRY *Entry);
VOID LibListRemove(LIST_ENTRY *Entry);
LIST_ENTRY *LibListFirst(CONST LIST_ENTRY *Head);
BOOLEAN LibListIsHead(CONST LIST_ENTRY *Head, CONST LIST_ENTRY *Entry);

// Port I/O
UINT16 LibIoRead16(UINT16 Port);
UINT16 LibIoWrite16(UINT16 Port, UINT16 Value);

// SMM start-up of a two-stage (Framework) SMM driver: the image runs once as a
// boot-service driver, registers its own file with the SMM base protocol, and
// runs again inside SMRAM. Each instance keeps its own copy of these globals.
struct EFI_SMM_BASE_PROTOCOL;
struct EFI_SMM_SYSTEM_TABLE;
extern EFI_SMM_BASE_PROTOCOL *gSmmBase;
extern EFI_SMM_SYSTEM_TABLE *gSmst;  // recorded inside SMM only

typedef EFI_STATUS (*SMM_DRIVER_ROUTINE)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Inside SMM: records the SMST and returns InSmmRoutine's status. Outside:
// runs OutsideSmmRoutine (if given; its failure ends the start), then
// registers the image's full path (device path + file path) with the SMM base
// protocol and returns Register's status.
EFI_STATUS SmmDriverStart(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, SMM_DRIVER_ROUTINE InSmmRoutine,
                          SMM_DRIVER_ROUTINE OutsideSmmRoutine);
