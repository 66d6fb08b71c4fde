// CardBridge: driver-model driver for the combined card-reader / IEEE-1394
// controller. Private header: the board configuration record, the register
// table row, the driver-wide state and the operations shared between files.
// What belongs to one controller is in its context (ControllerContext.h).
//
// Consumes: EFI_PCI_IO_PROTOCOL (BY_DRIVER, on the controller),
//           EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL (first instance),
//           EFI_BOOT_SCRIPT_SAVE_PROTOCOL, CARD_READER_POLICY_PROTOCOL,
//           OEM_DATA_STORE_PROTOCOL, SUBSYSTEM_ID_PROTOCOL,
//           TYPED_RECORD_TABLE_PROTOCOL, the S3 flush event group.
// Produces: EFI_DRIVER_BINDING_PROTOCOL on its image handle; its own
//           controller interface on each controller it started; configuration
//           and memory writes, each queued for the S3 resume script.
#pragma once

#include "ControllerContext.h"
#include "efi/Efi.h"
#include "efi/protocol/CardReaderPolicy.h"
#include "efi/protocol/DriverBinding.h"
#include "efi/protocol/OemDataStore.h"
#include "efi/protocol/PciIo.h"
#include "efi/protocol/PciRootBridgeIo.h"

// Build settings (see CMakeLists.txt); every one must be given.
#if !defined(CARD_BRIDGE_REVISION_ID) || !defined(CARD_BRIDGE_ENABLE_HOOK_DEVICE) ||            \
    !defined(CARD_BRIDGE_IEEE1394_FUNCTION) || !defined(CARD_BRIDGE_SUBSYSTEM_MARKER_VENDOR) || \
    !defined(CARD_BRIDGE_EUI64_COMPANY_LOW)
#error "CardBridge build settings missing"
#endif

#define CARD_READER_VENDOR_ID 0x1217
#define CARD_READER_DEVICE_ID 0x8134
#define CARD_READER_ANY_REVISION 0xFF
#define CARD_READER_NO_FUNCTION 0xFF

// A register-table row whose AndMask and OrValue both equal this value is
// filled with the board's subsystem IDs at Start.
#define CARD_READER_SUBSYSTEM_MARKER \
  (((UINT64)(CARD_BRIDGE_SUBSYSTEM_MARKER_VENDOR) << 16) | (UINT64)(CARD_BRIDGE_SUBSYSTEM_MARKER_VENDOR))

// Configuration registers of the controller and of the hiding device.
#define PCI_REG_COMMAND 0x04
#define PCI_REG_BAR0 0x10
// The default enable hook's two registers, named as a CardBus (type 2)
// header has them: I/O Base 0 and I/O Limit 0. That is the reading its
// arithmetic fits (limit = base + 0xFF: a 256-byte window). In a type-0
// header they are the subsystem IDs and the expansion ROM base, and the hook
// would enable a ROM at an arbitrary base.
#define CARDBUS_REG_IO_BASE0 0x2C
#define CARDBUS_REG_IO_LIMIT0 0x30
#define PCI_COMMAND_MEMORY_SPACE 0x02
#define CARD_READER_REG_SUBSYSTEM 0x40
#define CARD_READER_REG_D0 0xD0  // bit 31 gates the vendor-register updates below
#define CARD_READER_REG_DC 0xDC
#define CARD_READER_HIDE_BUS 0
#define CARD_READER_HIDE_DEVICE 0x1E
#define CARD_READER_HIDE_REG 0x40  // bit N hides device N of the controller's bus
#define CARD_READER_FUNCTIONS 8

// One row of the register table: Register of Function becomes
// (old AND AndMask) OR OrValue at Width (EfiPciWidthUint8 to Uint64).
struct CARD_READER_REGISTER {
  UINT32 Width;
  UINT8 Function;
  UINT8 Register;
  UINT64 AndMask;
  UINT64 OrValue;
};
static_assert(offsetof(CARD_READER_REGISTER, Function) == 4);
static_assert(offsetof(CARD_READER_REGISTER, Register) == 5);
static_assert(offsetof(CARD_READER_REGISTER, AndMask) == 8);
static_assert(offsetof(CARD_READER_REGISTER, OrValue) == 16);
static_assert(sizeof(CARD_READER_REGISTER) == 24);

typedef EFI_STATUS (*CARD_READER_BUS_HOOK)(UINTN Bus, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridgeIo);
// The device hook also gets the policy the controller's Start found (null when
// the platform has none): the policy is per controller, not driver-wide.
typedef EFI_STATUS (*CARD_READER_DEVICE_HOOK)(UINTN Bus, UINTN Device, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridgeIo,
                                              CONST CARD_READER_POLICY_PROTOCOL *Policy);
typedef EFI_STATUS (*CARD_READER_GET_REGISTER_TABLE)(CARD_READER_REGISTER **Table, UINTN *Count);

// The board's configuration: IDs that Supported accepts and the hooks Start
// calls. A null hook is skipped; GetRegisterTable must always be set.
struct CARD_READER_CONFIG {
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT8 RevisionId;        // CARD_READER_ANY_REVISION accepts every revision
  UINT8 EnableHookDevice;  // device on the controller's bus the enable hook addresses
  UINT8 Ieee1394Function;  // CARD_READER_NO_FUNCTION: no 1394 function
  CARD_READER_BUS_HOOK EnableHook;
  CARD_READER_GET_REGISTER_TABLE GetRegisterTable;
  CARD_READER_BUS_HOOK EarlyHook;
  CARD_READER_DEVICE_HOOK FinalHook;
};
static_assert(offsetof(CARD_READER_CONFIG, RevisionId) == 4);
static_assert(offsetof(CARD_READER_CONFIG, Ieee1394Function) == 6);
static_assert(offsetof(CARD_READER_CONFIG, EnableHook) == 8);
static_assert(offsetof(CARD_READER_CONFIG, FinalHook) == 32);
static_assert(sizeof(CARD_READER_CONFIG) == 40);

#define CARD_READER_DEFAULT_TABLE_ROWS 10

// Tables (CardBridgeTables.cpp)
extern CARD_READER_CONFIG gCardReaderConfig;
extern CARD_READER_REGISTER gCardReaderDefaultTable[CARD_READER_DEFAULT_TABLE_ROWS];

// Driver-wide state (CardBridgeBinding.cpp)
extern EFI_DRIVER_BINDING_PROTOCOL gCardBridgeDriverBinding;

// Binding (CardBridgeBinding.cpp)
EFI_STATUS EFIAPI CardBridgeEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI CardBridgeSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                      EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI CardBridgeStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                  EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI CardBridgeStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle, UINTN NumberOfChildren,
                                 EFI_HANDLE *ChildHandleBuffer);

// Controller programming (CardReaderProgram.cpp)
VOID CardReaderDisable(CONST CARD_BRIDGE_CONTEXT *Context);
VOID FillSubsystemIds(CARD_READER_REGISTER *Table, UINTN Count);
VOID ApplyRegisterTable(UINTN Bus, UINTN Device, CONST CARD_READER_REGISTER *Table, UINTN Count,
                        EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridgeIo);
UINT8 CardReaderReadEnableSetting(OEM_DATA_STORE_PROTOCOL *Store);

// Default hooks of this board (CardReaderHooks.cpp)
EFI_STATUS CardReaderDefaultEnableHook(UINTN Bus, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridgeIo);
EFI_STATUS CardReaderDefaultGetRegisterTable(CARD_READER_REGISTER **Table, UINTN *Count);
EFI_STATUS CardReaderDefaultFinalHook(UINTN Bus, UINTN Device, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridgeIo,
                                      CONST CARD_READER_POLICY_PROTOCOL *Policy);

// IEEE-1394 EUI-64 (Ieee1394Guid.cpp)
VOID ProgramIeee1394Guid(UINTN Bus, UINTN Device, UINTN Function, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridgeIo);
UINT64 GetIeee1394Eui64(VOID);
