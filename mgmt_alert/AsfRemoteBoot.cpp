// Remote boot: carries out the boot request that a management console left in
// the ASF controller (the stored Return Boot Options record) by booting the
// requested legacy (BBS) device.
#include "AsfRemoteBoot.h"

#include "AsfExtensions.h"
#include "MgmtAlert.h"
#include "efi/protocol/LegacyBios.h"
#include "lib/SupportLib.h"

namespace {

// The ASF IANA enterprise number 4542, accepted in either byte order.
constexpr UINT32 ASF_IANA_LITTLE_ENDIAN = 0x000011BEU;  // bytes BE 11 00 00
constexpr UINT32 ASF_IANA_BIG_ENDIAN = 0xBE110000U;     // bytes 00 00 11 BE

constexpr CHAR16 ASF_BOOT_DESCRIPTION[] = u"ASF Boot";
constexpr CHAR16 BOOT_CURRENT_NAME[] = u"BootCurrent";
constexpr UINT32 BOOT_CURRENT_ATTRIBUTES = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT16 BOOT_CURRENT_NO_OPTION = 0xFFFF;  // a boot that is not one of the Boot#### options
constexpr UINT32 LOAD_OPTION_ACTIVE = 0x00000001U;

EFI_LEGACY_BIOS_PROTOCOL *LocateLegacyBios() {
  EFI_LEGACY_BIOS_PROTOCOL *LegacyBios = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiLegacyBiosProtocolGuid, NULL, (VOID **)&LegacyBios))) return NULL;
  return LegacyBios;
}

}  // namespace

EFI_DEVICE_PATH_PROTOCOL *AsfBuildBbsDevicePath(UINT16 DeviceType, UINT16 Instance) {
  EFI_LEGACY_BIOS_PROTOCOL *LegacyBios = LocateLegacyBios();
  if (LegacyBios == NULL) return NULL;

  UINT16 HddCount = 0;
  HDD_INFO *HddInfo = NULL;
  UINT16 BbsCount = 0;
  BBS_TABLE *BbsTable = NULL;
  if (EFI_ERROR(LegacyBios->GetBbsInfo(LegacyBios, &HddCount, &HddInfo, &BbsCount, &BbsTable))) return NULL;
  if (BbsTable == NULL) BbsCount = 0;  // a CSM without devices may hand out no table

  // The table is the CSM's live one: the chosen entry becomes the only
  // bootable device. Priorities stay rewritten even when nothing matches.
  BOOLEAN Found = FALSE;
  UINT16 Ordinal = 0;
  for (UINT16 Index = 0; Index < BbsCount; Index++) {
    BBS_TABLE *Entry = &BbsTable[Index];
    if (Entry->BootPriority == BBS_IGNORE_ENTRY) continue;
    Entry->BootPriority = BBS_DO_NOT_BOOT_FROM;
    if (Entry->DeviceType != DeviceType) continue;
    if (Ordinal == Instance) {
      Entry->BootPriority = 0;
      Found = TRUE;
    }
    Ordinal++;
  }
  if (!Found) return NULL;

  BBS_BBS_DEVICE_PATH Node;
  LibZeroMem(&Node, sizeof(Node));
  Node.Header.Type = BBS_DEVICE_PATH;
  Node.Header.SubType = BBS_BBS_DP;
  Node.Header.Length[0] = (UINT8)sizeof(Node);
  Node.Header.Length[1] = 0;
  Node.DeviceType = DeviceType;
  Node.StatusFlag = 0;
  Node.String[0] = '\0';

  EFI_DEVICE_PATH_PROTOCOL EndOnly = {
      .Type = END_DEVICE_PATH_TYPE,
      .SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE,
      .Length = {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0},
  };
  return LibAppendDevicePathNode(&EndOnly, &Node.Header);
}

EFI_STATUS AsfSelectBootDevice(EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  UINT16 Parameter =
      (UINT16)(gAsfBootOptions.SpecialCommandParameter[0] | gAsfBootOptions.SpecialCommandParameter[1] << 8);
  switch (gAsfBootOptions.SpecialCommand) {
    case ASF_SPECIAL_NOP:
    case ASF_SPECIAL_FORCE_SAFE_MODE:
    case ASF_SPECIAL_FORCE_DIAGNOSTIC: return EFI_SUCCESS;  // nothing to boot from a particular device
    case ASF_SPECIAL_FORCE_PXE:
      if (Parameter != 0) return EFI_UNSUPPORTED;  // only the first network device
      *DevicePath = AsfBuildBbsDevicePath(BBS_EMBED_NETWORK, 0);
      return EFI_SUCCESS;
    case ASF_SPECIAL_FORCE_HARD_DRIVE: *DevicePath = AsfBuildBbsDevicePath(BBS_HARDDISK, Parameter); return EFI_SUCCESS;
    case ASF_SPECIAL_FORCE_CD_DVD: *DevicePath = AsfBuildBbsDevicePath(BBS_CDROM, Parameter); return EFI_SUCCESS;
    default: return EFI_UNSUPPORTED;  // reserved and OEM commands
  }
}

VOID AsfFreeBootOption(LEGACY_BOOT_OPTION *Option) {
  if (Option == NULL) return;
  if (Option->DevicePath != NULL) gBS->FreePool(Option->DevicePath);
  if (Option->Description != NULL) gBS->FreePool(Option->Description);
  gBS->FreePool(Option);
}

static VOID *AsfAllocate(UINTN Size) {
  VOID *Buffer = NULL;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, &Buffer))) return NULL;
  return Buffer;
}

LEGACY_BOOT_OPTION *AsfCreateBootOption(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, CONST CHAR16 *Description) {
  LEGACY_BOOT_OPTION *Option = (LEGACY_BOOT_OPTION *)AsfAllocate(sizeof(LEGACY_BOOT_OPTION));
  if (Option == NULL) return NULL;
  gBS->SetMem(Option, sizeof(*Option), 0);
  Option->Signature = LEGACY_BOOT_OPTION_SIGNATURE;

  UINTN PathSize = LibDevicePathSize(DevicePath);
  Option->DevicePath = (EFI_DEVICE_PATH_PROTOCOL *)AsfAllocate(PathSize);
  if (Option->DevicePath == NULL) {
    AsfFreeBootOption(Option);  // nothing half-built is handed back
    return NULL;
  }
  gBS->CopyMem(Option->DevicePath, DevicePath, PathSize);
  Option->Attribute = LOAD_OPTION_ACTIVE;

  UINTN DescriptionSize = (LibStrLen(Description) + 1) * sizeof(CHAR16);
  Option->Description = (CHAR16 *)AsfAllocate(DescriptionSize);
  if (Option->Description == NULL) {
    AsfFreeBootOption(Option);
    return NULL;
  }
  gBS->CopyMem(Option->Description, Description, DescriptionSize);
  Option->BootCurrent = BOOT_CURRENT_NO_OPTION;
  return Option;
}

EFI_STATUS AsfLegacyBoot(LEGACY_BOOT_OPTION *Option) {
  EFI_LEGACY_BIOS_PROTOCOL *LegacyBios = LocateLegacyBios();
  if (LegacyBios == NULL) return EFI_UNSUPPORTED;
  return LegacyBios->LegacyBoot(LegacyBios, (BBS_BBS_DEVICE_PATH *)Option->DevicePath, Option->LoadOptionsSize,
                                Option->LoadOptions);
}

EFI_STATUS AsfLaunchBootOption(LEGACY_BOOT_OPTION *Option) {
  gRT->SetVariable(BOOT_CURRENT_NAME, &gEfiGlobalVariableGuid, BOOT_CURRENT_ATTRIBUTES, sizeof(Option->BootCurrent),
                   &Option->BootCurrent);

  // ReadyToBoot, as the boot manager signals it before any boot; this runs the
  // platform's handlers, this driver's own among them.
  EFI_EVENT ReadyToBoot = NULL;
  if (!EFI_ERROR(LibCreateReadyToBootEvent(TPL_CALLBACK, NULL, NULL, &ReadyToBoot))) {
    gBS->SignalEvent(ReadyToBoot);
    gBS->CloseEvent(ReadyToBoot);
  }

  CONST EFI_DEVICE_PATH_PROTOCOL *First = Option->DevicePath;
  if ((First->Type & 0x7F) == BBS_DEVICE_PATH && First->SubType == BBS_BBS_DP) return AsfLegacyBoot(Option);
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI BootFromOptions(ASF_BOOT_PROTOCOL *This) {
  (VOID) This;
  if (gAsfBootOptions.SubCommand != ASF_RETURN_BOOT_OPTIONS) return EFI_NOT_FOUND;

  CONST UINT8 *Iana = gAsfBootOptions.IanaEnterpriseNumber;
  UINT32 IanaNumber = (UINT32)Iana[0] | (UINT32)Iana[1] << 8 | (UINT32)Iana[2] << 16 | (UINT32)Iana[3] << 24;
  if (IanaNumber != ASF_IANA_LITTLE_ENDIAN && IanaNumber != ASF_IANA_BIG_ENDIAN) return EFI_UNSUPPORTED;

  EFI_DEVICE_PATH_PROTOCOL *DevicePath = NULL;
  AsfSelectBootDevice(&DevicePath);
  if (DevicePath == NULL) return EFI_UNSUPPORTED;

  LEGACY_BOOT_OPTION *Option = AsfCreateBootOption(DevicePath, ASF_BOOT_DESCRIPTION);
  if (Option == NULL) {
    gBS->FreePool(DevicePath);
    return EFI_OUT_OF_RESOURCES;
  }

  EFI_STATUS Status = AsfLaunchBootOption(Option);
  if (EFI_ERROR(Status)) AsfFreeBootOption(Option);
  gBS->FreePool(DevicePath);  // the option holds its own copy
  return Status;
}
