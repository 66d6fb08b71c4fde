// The protocols a dependency expression of this release may name. The
// driver-facing ones are defined with their interfaces in support/include;
// the two variable architectural protocols are defined here, as no driver
// calls them (their presence is what makes gRT->GetVariable and SetVariable work).
#include "PackageGuids.h"
#include "efi/protocol/AcpiSupport.h"
#include "efi/protocol/LegacyBios.h"
#include "efi/protocol/PciRootBridgeIo.h"
#include "efi/protocol/SmbusHc.h"
#include "efi/protocol/SmmBase.h"
#include "efi/protocol/Tcg.h"

namespace fwpack {

extern const KnownGuid kKnownGuids[];
extern const size_t kKnownGuidCount;

const KnownGuid kKnownGuids[] = {
    {"gEfiVariableArchProtocolGuid",
     {0x1E5668E2, 0x8481, 0x11D4, {0xBC, 0xF1, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}},
     "variable architectural protocol: GetVariable/GetNextVariableName work"},
    {"gEfiVariableWriteArchProtocolGuid",
     {0x6441F818, 0x6362, 0x4E44, {0xB5, 0x70, 0x7D, 0xBA, 0x31, 0xDD, 0x24, 0x53}},
     "variable-write architectural protocol: SetVariable works"},
    {"gEfiSmbusHcProtocolGuid", gEfiSmbusHcProtocolGuid, "SMBus host controller (PI volume 5)"},
    {"gEfiSmmBaseProtocolGuid", gEfiSmmBaseProtocolGuid, "Framework SMM base: SMRAM image registration"},
    {"gEfiTcgProtocolGuid", gEfiTcgProtocolGuid, "TCG (TPM 1.2) service protocol"},
    {"gEfiLegacyBiosProtocolGuid", gEfiLegacyBiosProtocolGuid, "legacy BIOS (CSM) protocol"},
    {"gEfiAcpiSupportProtocolGuid", gEfiAcpiSupportProtocolGuid, "Framework ACPI support protocol"},
    {"gEfiPciRootBridgeIoProtocolGuid", gEfiPciRootBridgeIoProtocolGuid, "PCI root bridge I/O"},
};
const size_t kKnownGuidCount = sizeof kKnownGuids / sizeof kKnownGuids[0];

}  // namespace fwpack
