// Every protocol interface a model installs, with the bytes of its function
// members: the platform scans them in each one it installs for members that
// point straight at platform code. Every interface here keeps its data
// members after its function members.
#include <cstddef>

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
// An interface whose members end where its first data member starts.
#define MODEL_INTERFACE_UNTIL(guid, type, firstData) \
  ModelInterface { &guid, #type, offsetof(type, firstData) }

// The TCG service's row is its whole platform instance: the published
// members, then its own bytes, the TCPA table pointer and the instance value.
constexpr ModelInterface kModelInterfaces[] = {
    MODEL_INTERFACE(gEfiAcpiSupportProtocolGuid, EFI_ACPI_SUPPORT_PROTOCOL),
    MODEL_INTERFACE(gEfiBootScriptSaveProtocolGuid, EFI_BOOT_SCRIPT_SAVE_PROTOCOL),
    MODEL_INTERFACE(gCardReaderPolicyProtocolGuid, CARD_READER_POLICY_PROTOCOL),
    MODEL_INTERFACE_UNTIL(gEfiFirmwareVolumeProtocolGuid, EFI_FIRMWARE_VOLUME_PROTOCOL, KeySize),
    MODEL_INTERFACE(gEfiLegacyBiosProtocolGuid, EFI_LEGACY_BIOS_PROTOCOL),
    MODEL_INTERFACE(gEfiLegacyRegionProtocolGuid, EFI_LEGACY_REGION_PROTOCOL),
    MODEL_INTERFACE(gOemDataStoreProtocolGuid, OEM_DATA_STORE_PROTOCOL),
    MODEL_INTERFACE_UNTIL(gEfiPciIoProtocolGuid, EFI_PCI_IO_PROTOCOL, RomSize),
    MODEL_INTERFACE_UNTIL(gEfiPciRootBridgeIoProtocolGuid, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, SegmentNumber),
    MODEL_INTERFACE(gPwrBtnControlProtocolGuid, PWRBTN_CONTROL_PROTOCOL),
    MODEL_INTERFACE(gSmbiosStructureProtocolGuid, SMBIOS_STRUCTURE_PROTOCOL),
    MODEL_INTERFACE(gEfiSmbusHcProtocolGuid, EFI_SMBUS_HC_PROTOCOL),
    MODEL_INTERFACE(gEfiSmmBaseProtocolGuid, EFI_SMM_BASE_PROTOCOL),
    MODEL_INTERFACE(gEfiSmmPowerButtonDispatchProtocolGuid, EFI_SMM_POWER_BUTTON_DISPATCH_PROTOCOL),
    MODEL_INTERFACE(gSubsystemIdProtocolGuid, SUBSYSTEM_ID_PROTOCOL),
    MODEL_INTERFACE_UNTIL(gEfiTcgProtocolGuid, TCG_PLATFORM_INSTANCE, Private40),
    MODEL_INTERFACE(gTypedRecordTableProtocolGuid, TYPED_RECORD_TABLE_PROTOCOL),
};

#undef MODEL_INTERFACE
#undef MODEL_INTERFACE_UNTIL

}  // namespace

std::span<const ModelInterface> modelInterfaces() { return kModelInterfaces; }

const ModelInterface *findModelInterface(const EFI_GUID &guid) {
  for (const auto &m : kModelInterfaces)
    if (*m.guid == guid) return &m;
  return nullptr;
}

}  // namespace emu
