// The names the trace and scenario files use for GUIDs: the platform's own
// tables, events and protocols, and every protocol, HOB, variable namespace and
// event group of the models. The only list: the registry of names starts with
// it (emu/Guid.h), so a GUID has its name before any model exists.
#include "KnownGuids.h"

#include "efi/Efi.h"
#include "efi/EfiGuids.h"
#include "efi/guid/AsfHob.h"
#include "efi/guid/AsfVariables.h"
#include "efi/guid/PwrBtnLockVariable.h"
#include "efi/guid/SetupVariable.h"
#include "efi/protocol/AcpiSupport.h"
#include "efi/protocol/AsfBoot.h"
#include "efi/protocol/AsfPendingAlertList.h"
#include "efi/protocol/BootScriptSave.h"
#include "efi/protocol/CardReaderPolicy.h"
#include "efi/protocol/DevicePath.h"
#include "efi/protocol/DriverBinding.h"
#include "efi/protocol/FirmwareVolume.h"
#include "efi/protocol/LegacyBios.h"
#include "efi/protocol/LegacyRegion.h"
#include "efi/protocol/LoadedImage.h"
#include "efi/protocol/OemDataStore.h"
#include "efi/protocol/PciIo.h"
#include "efi/protocol/PciRootBridgeIo.h"
#include "efi/protocol/PwrBtnControl.h"
#include "efi/protocol/SmbiosStructure.h"
#include "efi/protocol/SmbusHc.h"
#include "efi/protocol/SmmBase.h"
#include "efi/protocol/SmmPowerButtonDispatch.h"
#include "efi/protocol/StatusCodeListener.h"
#include "efi/protocol/SubsystemId.h"
#include "efi/protocol/Tcg.h"
#include "efi/protocol/TypedRecordTable.h"
#include "emu/Guid.h"

namespace emu {

std::span<const KnownGuid> knownGuids() {
  static const KnownGuid kNames[] = {
      {&gEfiHobListGuid, "HobList"},
      {&gEfiDxeServicesTableGuid, "DxeServicesTable"},
      {&gEfiEventReadyToBootGuid, "ReadyToBoot"},
      {&gEfiEventLegacyBootGuid, "LegacyBoot"},
      {&gEfiGlobalVariableGuid, "EfiGlobalVariable"},
      {&gEfiLoadedImageProtocolGuid, "EFI_LOADED_IMAGE_PROTOCOL"},
      {&gEfiDevicePathProtocolGuid, "EFI_DEVICE_PATH_PROTOCOL"},
      {&gEfiDriverBindingProtocolGuid, "EFI_DRIVER_BINDING_PROTOCOL"},
      {&gAsfBootProtocolGuid, "ASF_BOOT_PROTOCOL"},
      {&gAsfErrorIdHobGuid, "AsfErrorIdHob"},
      {&gAsfPendingAlertHobGuid, "AsfPendingAlertHob"},
      {&gAsfPendingAlertListProtocolGuid, "ASF_PENDING_ALERT_LIST_PROTOCOL"},
      {&gAsfReadyHobGuid, "AsfReadyHob"},
      {&gCardReaderPolicyProtocolGuid, "CARD_READER_POLICY_PROTOCOL"},
      {&gEfiAcpiSupportProtocolGuid, "EFI_ACPI_SUPPORT_PROTOCOL"},
      {&gEfiBootScriptSaveProtocolGuid, "EFI_BOOT_SCRIPT_SAVE_PROTOCOL"},
      {&gEfiFirmwareVolumeProtocolGuid, "EFI_FIRMWARE_VOLUME_PROTOCOL"},
      {&gEfiLegacyBiosProtocolGuid, "EFI_LEGACY_BIOS_PROTOCOL"},
      {&gEfiLegacyRegionProtocolGuid, "EFI_LEGACY_REGION_PROTOCOL"},
      {&gEfiPciIoProtocolGuid, "EFI_PCI_IO_PROTOCOL"},
      {&gEfiPciRootBridgeIoProtocolGuid, "EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL"},
      {&gEfiSmbusHcProtocolGuid, "EFI_SMBUS_HC_PROTOCOL"},
      {&gEfiSmmBaseProtocolGuid, "EFI_SMM_BASE_PROTOCOL"},
      {&gEfiSmmPowerButtonDispatchProtocolGuid, "EFI_SMM_POWER_BUTTON_DISPATCH_PROTOCOL"},
      {&gEfiTcgProtocolGuid, "EFI_TCG_PROTOCOL"},
      {&gOemCardReaderNamespaceGuid, "OemCardReaderNamespace"},
      {&gOemDataStoreProtocolGuid, "OEM_DATA_STORE_PROTOCOL"},
      {&gPwrBtnControlProtocolGuid, "PWRBTN_CONTROL_PROTOCOL"},
      {&gS3FlushEventGroupGuid, "S3Flush"},
      {&gSmbiosStructureProtocolGuid, "SMBIOS_STRUCTURE_PROTOCOL"},
      {&gStatusCodeListenerProtocolGuid, "STATUS_CODE_LISTENER_PROTOCOL"},
      {&gSubsystemIdProtocolGuid, "SUBSYSTEM_ID_PROTOCOL"},
      {&gTypedRecordTableProtocolGuid, "TYPED_RECORD_TABLE_PROTOCOL"},
  };
  return kNames;
}

}  // namespace emu
