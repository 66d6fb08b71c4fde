// ASF! ACPI table installation and the SMBIOS ASF record.
//
// The table carries this boot's remote boot options in its RMCP record, so it
// can only be installed once ASF_BOOT_PROTOCOL (installed by the ASF-ready
// sequence, after the boot options were read) exists. An attempt is made at
// registration and at every installation of EFI_ACPI_SUPPORT_PROTOCOL or of
// ASF_BOOT_PROTOCOL, whichever comes last, until one gets past both look-ups;
// that one installs the table and closes the event, so the table is installed
// at most once per boot.
#include "AsfAcpiSmbiosLayout.h"
#include "AsfExtensions.h"
#include "efi/protocol/AcpiSupport.h"
#include "efi/protocol/AsfBoot.h"
#include "efi/protocol/SmbiosStructure.h"
#include "lib/SupportLib.h"

namespace {
constexpr EFI_ACPI_TABLE_VERSION ASF_TABLE_VERSIONS =
    EFI_ACPI_TABLE_VERSION_1_0B | EFI_ACPI_TABLE_VERSION_2_0 | EFI_ACPI_TABLE_VERSION_3_0;
static_assert(ASF_TABLE_VERSIONS == 0x0E);
}  // namespace

static EFI_ACPI_SUPPORT_PROTOCOL *mAcpiSupport;
static UINTN mAsfTableHandle;  // 0: the first SetAcpiTable adds a new table
static EFI_EVENT mAcpiSupportEvent;
static VOID *mAcpiSupportRegistration;
static VOID *mAsfBootRegistration;

// The RMCP boot-option fields mirror the received record from its IANA number
// to its OEM parameters, in received byte order.
static_assert(offsetof(ASF_BOOT_OPTIONS, OemParameters) + sizeof(ASF_BOOT_OPTIONS::OemParameters) -
                  offsetof(ASF_BOOT_OPTIONS, IanaEnterpriseNumber) ==
              ASF_RMCP_BOOT_OPTION_BYTES);

static VOID AsfFillRmcpBootOptions(CONST ASF_BOOT_OPTIONS *Options) {
  if (Options->SpecialCommand == 0) return;  // no request: completion code 0x01, fields zero
  gAsfAcpiTable.Rmcp.RmcpCompletionCode = 0x00;
  LibCopyMem(gAsfAcpiTable.Rmcp.RmcpIanaEnterpriseId, Options->IanaEnterpriseNumber, ASF_RMCP_BOOT_OPTION_BYTES);
}

// One installation attempt. Returns the failed look-up's status (the event
// stays registered), else EFI_SUCCESS once the table went to the ACPI service.
static EFI_STATUS AsfInstallAcpiTable(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiAcpiSupportProtocolGuid, NULL, (VOID **)&mAcpiSupport);
  if (EFI_ERROR(Status)) return Status;

  ASF_BOOT_PROTOCOL *AsfBoot = NULL;
  Status = gBS->LocateProtocol(&gAsfBootProtocolGuid, NULL, (VOID **)&AsfBoot);
  if (EFI_ERROR(Status)) return Status;

  ASF_BOOT_OPTIONS Options;
  LibZeroMem(&Options, sizeof(Options));
  AsfBoot->GetBootOptions(AsfBoot, &Options);
  AsfFillRmcpBootOptions(&Options);

  // The service copies the table and fills in its checksum; failures are not
  // acted upon, and the event is closed all the same.
  mAcpiSupport->SetAcpiTable(mAcpiSupport, &gAsfAcpiTable, TRUE, ASF_TABLE_VERSIONS, &mAsfTableHandle);
  mAcpiSupport->PublishTables(mAcpiSupport, ASF_TABLE_VERSIONS);
  gBS->CloseEvent(Event);
  return EFI_SUCCESS;
}

static VOID EFIAPI AsfAcpiSupportNotify(EFI_EVENT Event, VOID *Context) { AsfInstallAcpiTable(Event, Context); }

EFI_STATUS AsfRegisterAcpiTable(VOID) {
  EFI_STATUS Status = LibRegisterProtocolNotify(&gEfiAcpiSupportProtocolGuid, AsfAcpiSupportNotify, NULL,
                                                &mAcpiSupportEvent, &mAcpiSupportRegistration);
  if (EFI_ERROR(Status)) return Status;
  // The controller usually announces itself after the ACPI service is there:
  // the same event then fires when the ready sequence installs ASF_BOOT_PROTOCOL.
  gBS->RegisterProtocolNotify(&gAsfBootProtocolGuid, mAcpiSupportEvent, &mAsfBootRegistration);
  // The protocols may already be there: try at once.
  AsfInstallAcpiTable(mAcpiSupportEvent, NULL);
  return EFI_SUCCESS;
}

EFI_STATUS AsfAddSmbiosRecord(VOID) {
  SMBIOS_STRUCTURE_PROTOCOL *Smbios = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gSmbiosStructureProtocolGuid, NULL, (VOID **)&Smbios);
  if (EFI_ERROR(Status)) return Status;

  // Rebuilt on every call: the service owns what it was given before.
  SMBIOS_ASF_RECORD Record;
  LibCopyMem(&Record, &gAsfSmbiosRecord, sizeof(Record));
  return Smbios->AddStructure((UINT8 *)&Record, (UINT16)sizeof(Record));
}
