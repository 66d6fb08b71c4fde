// Names the trace and scenario files use for the GUIDs of the models' protocols,
// HOBs, variables and event groups, registered all at once so that a scenario
// can name them before any model exists. Models register their own as well.
#include "KnownGuids.h"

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
#include "efi/EfiGuids.h"
#include "emu/Guid.h"

namespace emu {

// Hands registerGuidName one GUID constant and one fixed text per call, with no condition and no
// state of its own. Protocol texts are in upper case with underscores, while the HOBs, the
// variable namespace and the event group have mixed-case texts. No call depends on another; they
// stand in alphabetical order of the constants, so a new GUID has one obvious place and a repeated
// one would sit beside its twin.
void registerKnownGuidNames() {
  registerGuidName(gAsfBootProtocolGuid, "ASF_BOOT_PROTOCOL");
  // A HOB's text is its constant without the leading g and the trailing Guid: gAsfErrorIdHobGuid
  // gives AsfErrorIdHob.
  registerGuidName(gAsfErrorIdHobGuid, "AsfErrorIdHob");
  registerGuidName(gAsfPendingAlertHobGuid, "AsfPendingAlertHob");
  registerGuidName(gAsfPendingAlertListProtocolGuid, "ASF_PENDING_ALERT_LIST_PROTOCOL");
  registerGuidName(gAsfReadyHobGuid, "AsfReadyHob");
  registerGuidName(gCardReaderPolicyProtocolGuid, "CARD_READER_POLICY_PROTOCOL");
  registerGuidName(gEfiAcpiSupportProtocolGuid, "EFI_ACPI_SUPPORT_PROTOCOL");
  registerGuidName(gEfiBootScriptSaveProtocolGuid, "EFI_BOOT_SCRIPT_SAVE_PROTOCOL");
  registerGuidName(gEfiFirmwareVolumeProtocolGuid, "EFI_FIRMWARE_VOLUME_PROTOCOL");
  registerGuidName(gEfiLegacyBiosProtocolGuid, "EFI_LEGACY_BIOS_PROTOCOL");
  registerGuidName(gEfiLegacyRegionProtocolGuid, "EFI_LEGACY_REGION_PROTOCOL");
  registerGuidName(gEfiPciIoProtocolGuid, "EFI_PCI_IO_PROTOCOL");
  registerGuidName(gEfiPciRootBridgeIoProtocolGuid, "EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL");
  registerGuidName(gEfiSmbusHcProtocolGuid, "EFI_SMBUS_HC_PROTOCOL");
  registerGuidName(gEfiSmmBaseProtocolGuid, "EFI_SMM_BASE_PROTOCOL");
  registerGuidName(gEfiSmmPowerButtonDispatchProtocolGuid, "EFI_SMM_POWER_BUTTON_DISPATCH_PROTOCOL");
  registerGuidName(gEfiTcgProtocolGuid, "EFI_TCG_PROTOCOL");
  // Formed like the HOB texts, although this GUID stands for a variable namespace.
  registerGuidName(gOemCardReaderNamespaceGuid, "OemCardReaderNamespace");
  registerGuidName(gOemDataStoreProtocolGuid, "OEM_DATA_STORE_PROTOCOL");
  // PWRBTN stays one word here, while the other protocol texts put an underscore at each new word
  // of the constant.
  registerGuidName(gPwrBtnControlProtocolGuid, "PWRBTN_CONTROL_PROTOCOL");
  // This text cannot be derived from its constant, since EventGroup is dropped as well. A scenario
  // has to spell it S3Flush.
  registerGuidName(gS3FlushEventGroupGuid, "S3Flush");
  registerGuidName(gSmbiosStructureProtocolGuid, "SMBIOS_STRUCTURE_PROTOCOL");
  registerGuidName(gStatusCodeListenerProtocolGuid, "STATUS_CODE_LISTENER_PROTOCOL");
  registerGuidName(gSubsystemIdProtocolGuid, "SUBSYSTEM_ID_PROTOCOL");
  registerGuidName(gTypedRecordTableProtocolGuid, "TYPED_RECORD_TABLE_PROTOCOL");
}

}  // namespace emu
