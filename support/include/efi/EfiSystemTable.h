// System table, boot services and runtime services, in the member order and
// binary layout of the UEFI 2.x specification.
#pragma once

#include "efi/EfiBase.h"

// ---------------------------------------------------------------------------
// Memory
enum EFI_MEMORY_TYPE : UINT32 {
  // The values are implicit and cross the firmware interface as numbers, so a new entry in the
  // middle would renumber those after it: this one is 0, EfiBootServicesData 4,
  // EfiConventionalMemory 7.
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  // Memory of the two boot-services types goes back to the operating system after
  // ExitBootServices, so nothing used at runtime may live in it.
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  // The two runtime types stay reserved for the firmware after ExitBootServices; data that runtime
  // code touches belongs here.
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  // The operating system may reuse this once it has consumed the ACPI tables, whereas
  // EfiACPIMemoryNVS below has to be preserved, also across sleep states.
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  // Equals 15, one past the last type in this list; it serves as a bound and is not a type to
  // allocate.
  EfiMaxMemoryType
};

// The type decides how AllocatePages reads *Memory on input: ignored for AllocateAnyPages (0), the
// highest acceptable address for AllocateMaxAddress (1), the exact address wanted for
// AllocateAddress (2).
enum EFI_ALLOCATE_TYPE : UINT32 { AllocateAnyPages, AllocateMaxAddress, AllocateAddress, MaxAllocateType };

// ---------------------------------------------------------------------------
// Events
#define EVT_TIMER 0x80000000U
#define EVT_RUNTIME 0x40000000U
// The notify function is queued when somebody waits on or checks the event, while
// EVT_NOTIFY_SIGNAL queues it when the event is signalled; one event cannot have both.
#define EVT_NOTIFY_WAIT 0x00000100U
#define EVT_NOTIFY_SIGNAL 0x00000200U
// A complete event type, not a single flag: EVT_NOTIFY_SIGNAL (0x200) plus a low 1 that selects
// the trigger. Testing it with a bare AND would also match ordinary signal events.
#define EVT_SIGNAL_EXIT_BOOT_SERVICES 0x00000201U
// Already contains EVT_RUNTIME (0x40000000) and EVT_NOTIFY_SIGNAL (0x200), so neither has to be
// added.
#define EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE 0x60000202U

// Runs at the NotifyTpl given when the event was created. EFIAPI is part of the type because the
// firmware makes the call with the Microsoft x64 convention, even in a host build whose default
// differs.
typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID *Context);

// Selects how SetTimer takes TriggerTime, which counts 100 ns units: a one-second delay is
// 10000000. TimerCancel ignores the time.
enum EFI_TIMER_DELAY : UINT32 { TimerCancel, TimerPeriodic, TimerRelative };

// ---------------------------------------------------------------------------
// Protocol handler services
enum EFI_INTERFACE_TYPE : UINT32 { EFI_NATIVE_INTERFACE };
// Decides which arguments of the locate calls matter: AllHandles uses neither Protocol nor
// SearchKey, ByRegisterNotify uses SearchKey (the registration value), and ByProtocol uses
// Protocol.
enum EFI_LOCATE_SEARCH_TYPE : UINT32 { AllHandles, ByRegisterNotify, ByProtocol };

#define EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL 0x00000001U
#define EFI_OPEN_PROTOCOL_GET_PROTOCOL 0x00000002U
// Only asks whether the handle carries the protocol; no interface pointer is handed back.
#define EFI_OPEN_PROTOCOL_TEST_PROTOCOL 0x00000004U
#define EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER 0x00000008U
// Tracks the open on behalf of a managing driver, so it must be balanced by CloseProtocol with the
// same agent and controller. It may be combined with EFI_OPEN_PROTOCOL_EXCLUSIVE, giving 0x30.
#define EFI_OPEN_PROTOCOL_BY_DRIVER 0x00000010U
#define EFI_OPEN_PROTOCOL_EXCLUSIVE 0x00000020U

// One record per distinct agent, controller and attribute combination; repeated identical opens
// raise OpenCount instead of adding a record.
struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  UINT32 OpenCount;
};

// ---------------------------------------------------------------------------
// Variables
#define EFI_VARIABLE_NON_VOLATILE 0x00000001U
#define EFI_VARIABLE_BOOTSERVICE_ACCESS 0x00000002U
// Valid only together with EFI_VARIABLE_BOOTSERVICE_ACCESS; a non-volatile variable visible in
// both phases therefore has attributes 1 | 2 | 4 = 7.
#define EFI_VARIABLE_RUNTIME_ACCESS 0x00000004U

// ---------------------------------------------------------------------------
// Configuration table
struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
};
// A 16-byte GUID and an 8-byte pointer without padding. This is the stride for walking the system
// table's array, so any extra member would misread the second entry onwards.
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24, "configuration table entry");

// Incomplete types are enough because the signatures use them only through pointers.
// EFI_SYSTEM_TABLE is completed further down; the others get no layout in this header, so
// including it alone does not allow taking their size.
struct EFI_MEMORY_DESCRIPTOR;
struct EFI_TIME;
struct EFI_TIME_CAPABILITIES;
struct EFI_SYSTEM_TABLE;

// ---------------------------------------------------------------------------
// Boot services
typedef EFI_TPL(EFIAPI *EFI_RAISE_TPL)(EFI_TPL NewTpl);
// Takes the value that the matching RaiseTPL returned, and nested pairs must unwind in reverse
// order. Restoring a lower level can run pending notifications before the call returns.
typedef VOID(EFIAPI *EFI_RESTORE_TPL)(EFI_TPL OldTpl);
// Pages are 4 KiB each, so 3 pages are 12288 bytes. Memory is both input and output, and must be
// set beforehand unless Type is AllocateAnyPages.
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_PAGES)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                               EFI_PHYSICAL_ADDRESS *Memory);
typedef EFI_STATUS(EFIAPI *EFI_FREE_PAGES)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
// Step through the result by the returned DescriptorSize, not by a structure size, since firmware
// may use larger descriptors. MapKey identifies this state of the map and is what ExitBootServices
// expects.
typedef EFI_STATUS(EFIAPI *EFI_GET_MEMORY_MAP)(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                               UINTN *DescriptorSize, UINT32 *DescriptorVersion);
// Size is in bytes. The buffer must go back through FreePool, not FreePages, and its contents are
// not cleared.
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                             VOID *NotifyContext, EFI_EVENT *Event);
typedef EFI_STATUS(EFIAPI *EFI_SET_TIMER)(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
// Callable only at TPL_APPLICATION, so not from a notify function. Index receives the position of
// the event that ended the wait.
typedef EFI_STATUS(EFIAPI *EFI_WAIT_FOR_EVENT)(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
typedef EFI_STATUS(EFIAPI *EFI_SIGNAL_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_CHECK_EVENT)(EFI_EVENT Event);
// A null *Handle on input creates a new handle and returns it; a non-null one gets the protocol
// added. Handle itself must point to a variable in both cases.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE *Handle, CONST EFI_GUID *Protocol,
                                                           EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_REINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle, CONST EFI_GUID *Protocol,
                                                             VOID *OldInterface, VOID *NewInterface);
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle, CONST EFI_GUID *Protocol,
                                                             VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_HANDLE_PROTOCOL)(EFI_HANDLE Handle, CONST EFI_GUID *Protocol, VOID **Interface);
// Signals the event for installations made from now on. Instances already present cause no signal,
// so a caller that needs them must look once by itself.
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_PROTOCOL_NOTIFY)(CONST EFI_GUID *Protocol, EFI_EVENT Event,
                                                         VOID **Registration);
// BufferSize counts bytes, not handles: room for 4 handles is 32. When the buffer is too small,
// the needed size comes back in it.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE)(EFI_LOCATE_SEARCH_TYPE SearchType, CONST EFI_GUID *Protocol,
                                              VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer);
// Finds the handle whose path matches the longest leading part of the given one, then moves
// *DevicePath to the unmatched remainder. Pass a copy of the pointer if the start is still needed.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_DEVICE_PATH)(CONST EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                                   EFI_HANDLE *Device);
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_CONFIGURATION_TABLE)(CONST EFI_GUID *Guid, VOID *Table);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_LOAD)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                           EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer, UINTN SourceSize,
                                           EFI_HANDLE *ImageHandle);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_START)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
typedef EFI_STATUS(EFIAPI *EFI_EXIT)(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                                     CHAR16 *ExitData);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_UNLOAD)(EFI_HANDLE ImageHandle);
// Fails with a stale MapKey; any allocation after GetMemoryMap can change the map, so the two
// calls belong directly together, with a retry on failure.
typedef EFI_STATUS(EFIAPI *EFI_EXIT_BOOT_SERVICES)(EFI_HANDLE ImageHandle, UINTN MapKey);
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_MONOTONIC_COUNT)(UINT64 *Count);
typedef EFI_STATUS(EFIAPI *EFI_STALL)(UINTN Microseconds);
// Timeout is in seconds, unlike Stall's microseconds and SetTimer's 100 ns units; 0 switches the
// watchdog off.
typedef EFI_STATUS(EFIAPI *EFI_SET_WATCHDOG_TIMER)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                                   CHAR16 *WatchdogData);
typedef EFI_STATUS(EFIAPI *EFI_CONNECT_CONTROLLER)(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                                   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive);
typedef EFI_STATUS(EFIAPI *EFI_DISCONNECT_CONTROLLER)(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                                      EFI_HANDLE ChildHandle);
typedef EFI_STATUS(EFIAPI *EFI_OPEN_PROTOCOL)(EFI_HANDLE Handle, CONST EFI_GUID *Protocol, VOID **Interface,
                                              EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_PROTOCOL)(EFI_HANDLE Handle, CONST EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                               EFI_HANDLE ControllerHandle);
typedef EFI_STATUS(EFIAPI *EFI_OPEN_PROTOCOL_INFORMATION)(EFI_HANDLE Handle, CONST EFI_GUID *Protocol,
                                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                                          UINTN *EntryCount);
typedef EFI_STATUS(EFIAPI *EFI_PROTOCOLS_PER_HANDLE)(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                                     UINTN *ProtocolBufferCount);
// The service allocates the handle array, and the caller releases it with FreePool. NoHandles is a
// count here, not a byte size as in LocateHandle.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE_BUFFER)(EFI_LOCATE_SEARCH_TYPE SearchType, CONST EFI_GUID *Protocol,
                                                     VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
// Returns one matching instance without naming its handle. With several installed, use the handle
// searches to choose among them.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(CONST EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
// The variable part is pairs of GUID pointer and interface pointer, closed by NULL. The compiler
// checks neither their types nor the terminator. NULL is nullptr in these builds, so it travels as
// a full-width pointer.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES)(EFI_HANDLE *Handle, ...);
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES)(EFI_HANDLE Handle, ...);
// To checksum a table with an EFI_TABLE_HEADER, set its CRC32 field to zero first and use
// HeaderSize as the length, as the field lies inside the covered bytes.
typedef EFI_STATUS(EFIAPI *EFI_CALCULATE_CRC32)(VOID *Data, UINTN DataSize, UINT32 *Crc32);
typedef VOID(EFIAPI *EFI_COPY_MEM)(VOID *Destination, CONST VOID *Source, UINTN Length);
// Size comes before Value, the reverse of memset; swapped arguments may still compile, because
// both are integers.
typedef VOID(EFIAPI *EFI_SET_MEM)(VOID *Buffer, UINTN Size, UINT8 Value);
// With a non-null EventGroup, signalling one member of the group notifies the others too. Type
// then carries ordinary flags rather than one of the combined EVT_SIGNAL_ values.
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT_EX)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                                CONST VOID *NotifyContext, CONST EFI_GUID *EventGroup,
                                                EFI_EVENT *Event);

// The text reads forwards in memory because the value is little-endian: its lowest byte, 0x42, is
// 'B'.
#define EFI_BOOT_SERVICES_SIGNATURE 0x56524553544f4f42ULL  // "BOOTSERV"

// Callers reach a service by its offset alone, so the order is the binary contract. After the
// 24-byte header each slot takes 8 bytes: the slot with zero-based index n lies at 24 + 8n, which
// puts AllocatePool (n = 5) at 64. Do not insert, drop or reorder members.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_RAISE_TPL RaiseTPL;
  EFI_RESTORE_TPL RestoreTPL;
  EFI_ALLOCATE_PAGES AllocatePages;
  EFI_FREE_PAGES FreePages;
  EFI_GET_MEMORY_MAP GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  EFI_CREATE_EVENT CreateEvent;
  EFI_SET_TIMER SetTimer;
  EFI_WAIT_FOR_EVENT WaitForEvent;
  EFI_SIGNAL_EVENT SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  EFI_CHECK_EVENT CheckEvent;
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  EFI_REINSTALL_PROTOCOL_INTERFACE ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  // Holds the slot at offset 160, between HandleProtocol (152) and RegisterProtocolNotify (168);
  // removing it would shift every later service by one.
  VOID *Reserved;
  EFI_REGISTER_PROTOCOL_NOTIFY RegisterProtocolNotify;
  EFI_LOCATE_HANDLE LocateHandle;
  EFI_LOCATE_DEVICE_PATH LocateDevicePath;
  EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;
  EFI_IMAGE_LOAD LoadImage;
  EFI_IMAGE_START StartImage;
  EFI_EXIT Exit;
  EFI_IMAGE_UNLOAD UnloadImage;
  EFI_EXIT_BOOT_SERVICES ExitBootServices;
  EFI_GET_NEXT_MONOTONIC_COUNT GetNextMonotonicCount;
  EFI_STALL Stall;
  EFI_SET_WATCHDOG_TIMER SetWatchdogTimer;
  EFI_CONNECT_CONTROLLER ConnectController;
  EFI_DISCONNECT_CONTROLLER DisconnectController;
  EFI_OPEN_PROTOCOL OpenProtocol;
  EFI_CLOSE_PROTOCOL CloseProtocol;
  EFI_OPEN_PROTOCOL_INFORMATION OpenProtocolInformation;
  EFI_PROTOCOLS_PER_HANDLE ProtocolsPerHandle;
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES InstallMultipleProtocolInterfaces;
  EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES UninstallMultipleProtocolInterfaces;
  EFI_CALCULATE_CRC32 CalculateCrc32;
  EFI_COPY_MEM CopyMem;
  EFI_SET_MEM SetMem;
  EFI_CREATE_EVENT_EX CreateEventEx;
};

// Offsets of every member a driver of this system calls.
static_assert(offsetof(EFI_BOOT_SERVICES, RaiseTPL) == 24);
// These checks pin only the listed members. Exchanging two unlisted neighbours, such as LoadImage
// and StartImage, would still compile, so compare the whole order after an edit and add a check
// when a driver starts calling another member.
static_assert(offsetof(EFI_BOOT_SERVICES, RestoreTPL) == 32);
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 64);
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == 72);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEvent) == 80);
static_assert(offsetof(EFI_BOOT_SERVICES, SignalEvent) == 104);
static_assert(offsetof(EFI_BOOT_SERVICES, CloseEvent) == 112);
static_assert(offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface) == 128);
static_assert(offsetof(EFI_BOOT_SERVICES, ReinstallProtocolInterface) == 136);
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 152);
static_assert(offsetof(EFI_BOOT_SERVICES, RegisterProtocolNotify) == 168);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandle) == 176);
static_assert(offsetof(EFI_BOOT_SERVICES, Stall) == 248);
static_assert(offsetof(EFI_BOOT_SERVICES, OpenProtocol) == 280);
static_assert(offsetof(EFI_BOOT_SERVICES, CloseProtocol) == 288);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandleBuffer) == 312);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 320);
static_assert(offsetof(EFI_BOOT_SERVICES, CopyMem) == 352);
static_assert(offsetof(EFI_BOOT_SERVICES, SetMem) == 360);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 368);
// 24 bytes of header plus 44 pointer slots of 8 bytes, the reserved one included: 24 + 352 = 376.
static_assert(sizeof(EFI_BOOT_SERVICES) == 376);

// ---------------------------------------------------------------------------
// Runtime services
typedef EFI_STATUS(EFIAPI *EFI_GET_TIME)(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities);
typedef EFI_STATUS(EFIAPI *EFI_SET_TIME)(EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *EFI_GET_WAKEUP_TIME)(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *EFI_SET_WAKEUP_TIME)(BOOLEAN Enable, EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *EFI_SET_VIRTUAL_ADDRESS_MAP)(UINTN MemoryMapSize, UINTN DescriptorSize,
                                                        UINT32 DescriptorVersion, EFI_MEMORY_DESCRIPTOR *VirtualMap);
// Rewrites the pointer at *Address in place from physical to virtual. It is meant for handlers of
// the virtual address change event; converting the same pointer twice gives a wrong address.
typedef EFI_STATUS(EFIAPI *EFI_CONVERT_POINTER)(UINTN DebugDisposition, VOID **Address);
// DataSize is the buffer size on input and the variable's size on output. EFI_BUFFER_TOO_SMALL
// reports the size needed, so a caller can allocate and read again.
typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(CONST CHAR16 *VariableName, CONST EFI_GUID *VendorGuid, UINT32 *Attributes,
                                             UINTN *DataSize, VOID *Data);
// Both the name and the GUID are input and output: start with an empty name, then pass back the
// previous result unchanged to get the next one. VariableNameSize is in bytes, terminator
// included.
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_VARIABLE_NAME)(UINTN *VariableNameSize, CHAR16 *VariableName,
                                                       EFI_GUID *VendorGuid);
// A DataSize of 0 deletes the variable, unless an append is requested. Rewriting an existing
// variable with different attributes is refused, so delete it first.
typedef EFI_STATUS(EFIAPI *EFI_SET_VARIABLE)(CONST CHAR16 *VariableName, CONST EFI_GUID *VendorGuid, UINT32 Attributes,
                                             UINTN DataSize, CONST VOID *Data);
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_HIGH_MONO_COUNT)(UINT32 *HighCount);
// Does not return when the reset takes place; anything that must persist has to be written before
// the call.
typedef VOID(EFIAPI *EFI_RESET_SYSTEM)(UINT32 ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData);
typedef EFI_STATUS(EFIAPI *EFI_UPDATE_CAPSULE)(VOID **CapsuleHeaderArray, UINTN CapsuleCount,
                                               EFI_PHYSICAL_ADDRESS ScatterGatherList);
typedef EFI_STATUS(EFIAPI *EFI_QUERY_CAPSULE_CAPABILITIES)(VOID **CapsuleHeaderArray, UINTN CapsuleCount,
                                                           UINT64 *MaximumCapsuleSize, UINT32 *ResetType);
typedef EFI_STATUS(EFIAPI *EFI_QUERY_VARIABLE_INFO)(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                                    UINT64 *RemainingVariableStorageSize, UINT64 *MaximumVariableSize);

#define EFI_RUNTIME_SERVICES_SIGNATURE 0x56524553544e5552ULL  // "RUNTSERV"

// Same rule as the boot-services table: 14 pointers behind the header, 24 + 14 * 8 = 136.
// GetVariable has index 6, hence offset 72 in the checks below.
struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_GET_TIME GetTime;
  EFI_SET_TIME SetTime;
  EFI_GET_WAKEUP_TIME GetWakeupTime;
  EFI_SET_WAKEUP_TIME SetWakeupTime;
  EFI_SET_VIRTUAL_ADDRESS_MAP SetVirtualAddressMap;
  EFI_CONVERT_POINTER ConvertPointer;
  EFI_GET_VARIABLE GetVariable;
  EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;
  EFI_SET_VARIABLE SetVariable;
  EFI_GET_NEXT_HIGH_MONO_COUNT GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM ResetSystem;
  EFI_UPDATE_CAPSULE UpdateCapsule;
  EFI_QUERY_CAPSULE_CAPABILITIES QueryCapsuleCapabilities;
  EFI_QUERY_VARIABLE_INFO QueryVariableInfo;
};

static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 72);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 88);
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 136);

// ---------------------------------------------------------------------------
// System table
#define EFI_SYSTEM_TABLE_SIGNATURE 0x5453595320494249ULL  // "IBI SYST"

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  // Four bytes of padding follow, because the next handle needs 8-byte alignment: this field is at
  // 32 and ConsoleInHandle at 40.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  // Left untyped, as are ConOut and StdErr: this header declares no console interfaces, and a
  // pointer is all the layout needs.
  VOID *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  VOID *ConOut;
  EFI_HANDLE StandardErrorHandle;
  VOID *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  // Not to be used after a successful ExitBootServices, while RuntimeServices stays available.
  EFI_BOOT_SERVICES *BootServices;
  // The only bound of the ConfigurationTable array, which has no terminating entry. Read both
  // fields afresh for each search, since InstallConfigurationTable can change them.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
};

static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 88);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 96);
static_assert(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 104);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 112);
static_assert(sizeof(EFI_SYSTEM_TABLE) == 120);

// An entry point must carry EFIAPI to match this type. A helper with the same parameters but
// without it, such as PanelSwitchSmmInit, has a different calling convention in a build that does
// not default to the Microsoft one.
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
