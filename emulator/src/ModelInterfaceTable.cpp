// Every protocol interface a model installs, with its structure's size: the
// platform scans that many bytes of each one it installs for members that
// point straight at platform code.
#include "efi/protocol/AcpiSupport.h"
#include "efi/protocol/BootScriptSave.h"
#include "efi/protocol/CardReaderPolicy.h"
#include "efi/protocol/FirmwareVolume.h"
#include "efi/protocol/LegacyBios.h"
#include "efi/protocol/LegacyRegion.h"
#include "efi/protocol/OemDataStore.h"
#include "efi/protocol/PciIo.h"
#include "efi/protocol/PciRootBridgeIo.h"
#include "efi/protocol/PwrBtnControl.h"
#include "efi/protocol/SmbiosStructure.h"
#include "efi/protocol/SmbusHc.h"
#include "efi/protocol/SmmBase.h"
#include "efi/protocol/SmmPowerButtonDispatch.h"
#include "efi/protocol/SubsystemId.h"
#include "efi/protocol/Tcg.h"
#include "efi/protocol/TypedRecordTable.h"
#include "emu/Guid.h"
#include "emu/ModelInterfaces.h"

namespace emu {

namespace {

#define MODEL_INTERFACE(guid, type) \
  ModelInterface { &guid, #type, sizeof(type) }

// The TCG service's row covers its whole platform instance (the published
// members, then the TCPA table pointer and the instance value).
constexpr ModelInterface kModelInterfaces[] = {
    MODEL_INTERFACE(gEfiAcpiSupportProtocolGuid, EFI_ACPI_SUPPORT_PROTOCOL),
    MODEL_INTERFACE(gEfiBootScriptSaveProtocolGuid, EFI_BOOT_SCRIPT_SAVE_PROTOCOL),
    MODEL_INTERFACE(gCardReaderPolicyProtocolGuid, CARD_READER_POLICY_PROTOCOL),
    MODEL_INTERFACE(gEfiFirmwareVolumeProtocolGuid, EFI_FIRMWARE_VOLUME_PROTOCOL),
    MODEL_INTERFACE(gEfiLegacyBiosProtocolGuid, EFI_LEGACY_BIOS_PROTOCOL),
    MODEL_INTERFACE(gEfiLegacyRegionProtocolGuid, EFI_LEGACY_REGION_PROTOCOL),
    MODEL_INTERFACE(gOemDataStoreProtocolGuid, OEM_DATA_STORE_PROTOCOL),
    MODEL_INTERFACE(gEfiPciIoProtocolGuid, EFI_PCI_IO_PROTOCOL),
    MODEL_INTERFACE(gEfiPciRootBridgeIoProtocolGuid, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL),
    MODEL_INTERFACE(gPwrBtnControlProtocolGuid, PWRBTN_CONTROL_PROTOCOL),
    MODEL_INTERFACE(gSmbiosStructureProtocolGuid, SMBIOS_STRUCTURE_PROTOCOL),
    MODEL_INTERFACE(gEfiSmbusHcProtocolGuid, EFI_SMBUS_HC_PROTOCOL),
    MODEL_INTERFACE(gEfiSmmBaseProtocolGuid, EFI_SMM_BASE_PROTOCOL),
    MODEL_INTERFACE(gEfiSmmPowerButtonDispatchProtocolGuid, EFI_SMM_POWER_BUTTON_DISPATCH_PROTOCOL),
    MODEL_INTERFACE(gSubsystemIdProtocolGuid, SUBSYSTEM_ID_PROTOCOL),
    MODEL_INTERFACE(gEfiTcgProtocolGuid, TCG_PLATFORM_INSTANCE),
    MODEL_INTERFACE(gTypedRecordTableProtocolGuid, TYPED_RECORD_TABLE_PROTOCOL),
};

#undef MODEL_INTERFACE

}  // namespace

std::span<const ModelInterface> modelInterfaces() { return kModelInterfaces; }

const ModelInterface *findModelInterface(const EFI_GUID &guid) {
  for (const auto &m : kModelInterfaces)
    if (*m.guid == guid) return &m;
  return nullptr;
}

}  // namespace emu
