// EFI_LEGACY_BIOS_PROTOCOL: the compatibility-support module (Framework CSM
// specification): legacy boot, the BBS table, far calls into 16-bit code and
// allocations in the legacy region 0xE0000-0xFFFFF. Also the CSM structures
// the drivers read or write: BBS_TABLE, the BBS device-path node, the
// Compatibility16 table and the IA-32 register set of a far call.
#pragma once

#include "efi/EfiSystemTable.h"

// Gives drivers the binary view of the CSM interface they need to list legacy devices, place data
// in low memory and run 16-bit code. GetBbsInfo and PrepareToBootEfi hand out BBS_TABLE entries,
// and LegacyBoot takes a BBS device-path node. For 16-bit code, a caller fills one
// EFI_IA32_REGISTER_SET, passes it to Int86 or FarCall86 and reads the results from the same set.
// The tables shared with 16-bit code are byte-packed; the register set and the protocol keep
// natural alignment.
inline constexpr EFI_GUID gEfiLegacyBiosProtocolGuid = {
    0xDB9A1E3D, 0x45CB, 0x4ABB, {0x85, 0x3B, 0xE5, 0x38, 0x7F, 0xDB, 0x2E, 0x2D}};

#pragma pack(push, 1)

// ---------------------------------------------------------------------------
// BBS table entry: one legacy boot device, 69 bytes packed.
#define BBS_DO_NOT_BOOT_FROM 0xFFFC
// Values from 0xFFFC up have fixed meanings, so code that numbers entries for a boot order has to
// stay below 0xFFFC.
#define BBS_LOWEST_PRIORITY 0xFFFD
#define BBS_UNPRIORITIZED_ENTRY 0xFFFE
#define BBS_IGNORE_ENTRY 0xFFFF

// DeviceType values
#define BBS_FLOPPY 0x01
// These are codes, not bits: 0x03 is a CD-ROM, not a floppy combined with a hard disk, so compare
// for equality.
#define BBS_HARDDISK 0x02
#define BBS_CDROM 0x03
#define BBS_PCMCIA 0x04
#define BBS_USB 0x05
#define BBS_EMBED_NETWORK 0x06
#define BBS_BEV_DEVICE 0x80
#define BBS_UNKNOWN 0xFF

// Entries lie back to back with a 69-byte stride, so entry 2 starts at byte 138 and its fields may
// be unaligned. Access them through the packed type, not through a plain UINT32 pointer to a
// field.
struct BBS_TABLE {
  UINT16 BootPriority;
  UINT32 Bus;
  UINT32 Device;
  UINT32 Function;
  UINT8 Class;
  UINT8 SubClass;
  // Real-mode far pointer, offset word first: segment 0xF000 with offset 0x1234 is linear address
  // 0xF0000 + 0x1234 = 0xF1234. The boot handler and description pairs use the same order.
  UINT16 MfgStringOffset;
  UINT16 MfgStringSegment;
  UINT16 DeviceType;
  // One raw word of status bits: to change one, read, mask and write back, or its neighbours are
  // lost.
  UINT16 StatusFlags;
  UINT16 BootHandlerOffset;
  UINT16 BootHandlerSegment;
  UINT16 DescStringOffset;
  UINT16 DescStringSegment;
  UINT32 InitPerReserved;
  UINT32 AdditionalIrq13Handler;
  UINT32 AdditionalIrq18Handler;
  UINT32 AdditionalIrq19Handler;
  UINT32 AdditionalIrq40Handler;
  // This single byte pushes the four fields after it to odd offsets: 53, 57, 61 and 65.
  UINT8 AssignedDriveNumber;
  UINT32 AdditionalIrq41Handler;
  UINT32 AdditionalIrq46Handler;
  UINT32 IBV1;
  UINT32 IBV2;
};
static_assert(offsetof(BBS_TABLE, BootPriority) == 0);
// Offset 2 shows that packing is in force; with natural alignment Bus would sit at 4.
static_assert(offsetof(BBS_TABLE, Bus) == 2);
static_assert(offsetof(BBS_TABLE, Class) == 14);
static_assert(offsetof(BBS_TABLE, DeviceType) == 20);
static_assert(offsetof(BBS_TABLE, StatusFlags) == 22);
static_assert(offsetof(BBS_TABLE, InitPerReserved) == 32);
static_assert(offsetof(BBS_TABLE, AssignedDriveNumber) == 52);
static_assert(offsetof(BBS_TABLE, IBV2) == 65);
static_assert(sizeof(BBS_TABLE) == 69, "BBS_TABLE is 69 bytes packed");

// ---------------------------------------------------------------------------
// BBS device-path node (Type 0x05, SubType 0x01): 9 bytes with an empty
// description string.
struct BBS_BBS_DEVICE_PATH {
  // The length in this header has to cover the string as well, since code walking a device path
  // adds it to reach the next node.
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 DeviceType;
  UINT16 StatusFlag;
  // Start of a zero-terminated string of variable length; the one element declared holds just the
  // terminator. A five-character description makes the node 8 + 5 + 1 = 14 bytes, so allocate by
  // that sum and not by sizeof.
  CHAR8 String[1];
};
static_assert(offsetof(BBS_BBS_DEVICE_PATH, DeviceType) == 4);
static_assert(offsetof(BBS_BBS_DEVICE_PATH, StatusFlag) == 6);
static_assert(offsetof(BBS_BBS_DEVICE_PATH, String) == 8);
static_assert(sizeof(BBS_BBS_DEVICE_PATH) == 9);

// ---------------------------------------------------------------------------
// Compatibility16 table: found by its "$EFI" signature on a 16-byte boundary
// of 0xE0000-0xFFFFF. The 8-bit sum of its first TableLength bytes is 0.
#define EFI_COMPATIBILITY16_TABLE_SIGNATURE 0x49464524U  // "$EFI"

struct EFI_COMPATIBILITY16_TABLE {
  UINT32 Signature;
  // Balances the byte sum: if the other bytes total 0x3A modulo 256, this one holds 0xC6. It has
  // to be recomputed after a change to a byte within TableLength.
  UINT8 TableChecksum;
  // Check this before reading a late field, because a shorter table does not contain it.
  UINT8 TableLength;
  UINT8 EfiMajorRevision;
  UINT8 EfiMinorRevision;
  UINT8 TableMajorRevision;
  UINT8 TableMinorRevision;
  UINT16 Reserved;
  // Here the segment word comes before the offset word, the reverse of BBS_TABLE. Loading the pair
  // as one 32-bit far pointer would swap the halves.
  UINT16 Compatibility16CallSegment;
  UINT16 Compatibility16CallOffset;
  UINT16 PnPInstallationCheckSegment;
  UINT16 PnPInstallationCheckOffset;
  // Addresses in this table are 32 bits wide, so what they point to has to lie below 4 GiB.
  UINT32 EfiSystemTable;
  UINT32 OemIdStringPointer;
  UINT32 AcpiRsdPtrPointer;
  UINT16 OemRevision;
  UINT32 E820Pointer;
  UINT32 E820Length;
  UINT32 IrqRoutingTablePointer;
  UINT32 IrqRoutingTableLength;
  UINT32 MpTablePtr;
  UINT32 MpTableLength;
  UINT16 OemIntSegment;
  UINT16 OemIntOffset;
  UINT16 Oem32Segment;
  UINT16 Oem32Offset;
  UINT16 Oem16Segment;
  UINT16 Oem16Offset;
  UINT16 TpmSegment;
  UINT16 TpmOffset;
  UINT32 IbvPointer;
  UINT32 PciExpressBase;
  UINT8 LastPciBus;
};
static_assert(offsetof(EFI_COMPATIBILITY16_TABLE, Signature) == 0);
static_assert(offsetof(EFI_COMPATIBILITY16_TABLE, TableChecksum) == 4);
static_assert(offsetof(EFI_COMPATIBILITY16_TABLE, TableLength) == 5);
static_assert(offsetof(EFI_COMPATIBILITY16_TABLE, OemRevision) == 32);
static_assert(offsetof(EFI_COMPATIBILITY16_TABLE, E820Pointer) == 34);
static_assert(offsetof(EFI_COMPATIBILITY16_TABLE, TpmSegment) == 0x46);
static_assert(offsetof(EFI_COMPATIBILITY16_TABLE, TpmOffset) == 0x48);
static_assert(offsetof(EFI_COMPATIBILITY16_TABLE, LastPciBus) == 82);
static_assert(sizeof(EFI_COMPATIBILITY16_TABLE) == 83);

#pragma pack(pop)

// ---------------------------------------------------------------------------
// IA-32 register set of Int86 / FarCall86: 48 bytes, as 32-bit registers or
// as their 16-bit halves.
#define EFI_IA32_FLAGS_CARRY 0x0001U

// Free of padding even without packing: seven 32-bit registers fill bytes 0-27, six 16-bit segment
// registers fill 28-39, and EBP lands on the aligned offset 40.
struct EFI_DWORD_REGS {
  UINT32 EAX;
  UINT32 EBX;
  UINT32 ECX;
  UINT32 EDX;
  UINT32 ESI;
  UINT32 EDI;
  UINT32 EFlags;
  UINT16 ES;
  UINT16 CS;
  UINT16 SS;
  UINT16 DS;
  UINT16 FS;
  UINT16 GS;
  UINT32 EBP;
  UINT32 ESP;
};
static_assert(offsetof(EFI_DWORD_REGS, EFlags) == 24);
static_assert(offsetof(EFI_DWORD_REGS, ES) == 28);
static_assert(offsetof(EFI_DWORD_REGS, EBP) == 40);
static_assert(sizeof(EFI_DWORD_REGS) == 48);

// There are no byte-wide members, so AH and AL are combined by hand: AH 0xE8 with AL 0x20 is AX
// 0xE820.
struct EFI_WORD_REGS {
  UINT16 AX, ReservedAX;
  UINT16 BX, ReservedBX;
  UINT16 CX, ReservedCX;
  UINT16 DX, ReservedDX;
  UINT16 SI, ReservedSI;
  UINT16 DI, ReservedDI;
  // Low half of EFlags, so EFI_IA32_FLAGS_CARRY can be tested against it directly.
  UINT16 Flags, ReservedFlags;
  UINT16 ES, CS, SS, DS, FS, GS;
  UINT16 BP, ReservedBP;
  UINT16 SP, ReservedSP;
};
static_assert(offsetof(EFI_WORD_REGS, Flags) == 24);
static_assert(offsetof(EFI_WORD_REGS, ES) == 28);
static_assert(sizeof(EFI_WORD_REGS) == 48);

union EFI_IA32_REGISTER_SET {
  EFI_DWORD_REGS E;
  EFI_WORD_REGS X;
};
static_assert(sizeof(EFI_IA32_REGISTER_SET) == 48, "the register set passed to FarCall86 is 48 bytes");

// ---------------------------------------------------------------------------
// The protocol. Members in the order of the Framework CSM specification.
struct HDD_INFO;  // IDE controller information; not used by the drivers
struct EFI_LEGACY_BIOS_PROTOCOL;

// GetLegacyRegion Region values: 0 either block, bit 0 the 0xF0000 block, bit 1 the 0xE0000 block.
#define LEGACY_REGION_EITHER_BLOCK 0x00
#define LEGACY_REGION_F0000_BLOCK 0x01
#define LEGACY_REGION_E0000_BLOCK 0x02

// Int86 / FarCall86 return the carry flag of the 16-bit code: TRUE is an error.
typedef BOOLEAN(EFIAPI *EFI_LEGACY_BIOS_INT86)(EFI_LEGACY_BIOS_PROTOCOL *This, UINT8 BiosInt,
                                               EFI_IA32_REGISTER_SET *Regs);
// The result is not an EFI_STATUS: TRUE is 1, which EFI_ERROR would take for success. Test the
// BOOLEAN itself.
typedef BOOLEAN(EFIAPI *EFI_LEGACY_BIOS_FARCALL86)(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 Segment, UINT16 Offset,
                                                   EFI_IA32_REGISTER_SET *Regs, VOID *Stack, UINTN StackSize);
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_CHECK_ROM)(EFI_LEGACY_BIOS_PROTOCOL *This, EFI_HANDLE PciHandle,
                                                      VOID **RomImage, UINTN *RomSize, UINTN *Flags);
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_INSTALL_ROM)(EFI_LEGACY_BIOS_PROTOCOL *This, EFI_HANDLE PciHandle,
                                                        VOID **RomImage, UINTN *Flags, UINT8 *DiskStart, UINT8 *DiskEnd,
                                                        VOID **RomShadowAddress, UINT32 *ShadowedRomSize);
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_BOOT)(EFI_LEGACY_BIOS_PROTOCOL *This, BBS_BBS_DEVICE_PATH *BootOption,
                                                 UINT32 LoadOptionsSize, VOID *LoadOptions);
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_UPDATE_KEYBOARD_LED_STATUS)(EFI_LEGACY_BIOS_PROTOCOL *This, UINT8 Leds);
// HDD_INFO is an incomplete type here, so the returned HddInfo pointer can be held but not indexed
// or dereferenced.
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_GET_BBS_INFO)(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *HddCount,
                                                         HDD_INFO **HddInfo, UINT16 *BbsCount, BBS_TABLE **BbsTable);
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_SHADOW_ALL_LEGACY_OPROMS)(EFI_LEGACY_BIOS_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_PREPARE_TO_BOOT_EFI)(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *BbsCount,
                                                                BBS_TABLE **BbsTable);
// The address returned through LegacyMemoryAddress is what CopyLegacyRegion then takes as its
// destination, so this call comes first.
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_GET_LEGACY_REGION)(EFI_LEGACY_BIOS_PROTOCOL *This, UINTN LegacyMemorySize,
                                                              UINTN Region, UINTN Alignment,
                                                              VOID **LegacyMemoryAddress);
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_COPY_LEGACY_REGION)(EFI_LEGACY_BIOS_PROTOCOL *This, UINTN LegacyMemorySize,
                                                               VOID *LegacyMemoryAddress,
                                                               VOID *LegacyMemorySourceAddress);
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_BOOT_UNCONVENTIONAL_DEVICE)(EFI_LEGACY_BIOS_PROTOCOL *This,
                                                                       UINT32 Attributes, UINTN BbsEntry,
                                                                       VOID *BeerData, VOID *ServiceAreaData);

// The slot order is the binary interface: inserting or moving a member would send calls to a
// different function.
struct EFI_LEGACY_BIOS_PROTOCOL {
  EFI_LEGACY_BIOS_INT86 Int86;
  EFI_LEGACY_BIOS_FARCALL86 FarCall86;
  EFI_LEGACY_BIOS_CHECK_ROM CheckPciRom;
  EFI_LEGACY_BIOS_INSTALL_ROM InstallPciRom;
  EFI_LEGACY_BIOS_BOOT LegacyBoot;
  EFI_LEGACY_BIOS_UPDATE_KEYBOARD_LED_STATUS UpdateKeyboardLedStatus;
  EFI_LEGACY_BIOS_GET_BBS_INFO GetBbsInfo;
  EFI_LEGACY_BIOS_SHADOW_ALL_LEGACY_OPROMS ShadowAllLegacyOproms;
  EFI_LEGACY_BIOS_PREPARE_TO_BOOT_EFI PrepareToBootEfi;
  EFI_LEGACY_BIOS_GET_LEGACY_REGION GetLegacyRegion;
  EFI_LEGACY_BIOS_COPY_LEGACY_REGION CopyLegacyRegion;
  EFI_LEGACY_BIOS_BOOT_UNCONVENTIONAL_DEVICE BootUnconventionalDevice;
};
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, FarCall86) == 8);
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, LegacyBoot) == 32);
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, GetBbsInfo) == 48);
// Slot 9 counted from zero, with 8-byte pointers: 9 * 8 = 72.
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, GetLegacyRegion) == 72);
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, CopyLegacyRegion) == 80);
static_assert(sizeof(EFI_LEGACY_BIOS_PROTOCOL) == 96);
