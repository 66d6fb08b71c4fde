// ASF! ACPI table installation and the SMBIOS ASF record.
#include "AsfExtensions.h"

EFI_STATUS AsfRegisterAcpiTable(VOID) { return EFI_SUCCESS; }

EFI_STATUS AsfAddSmbiosRecord(VOID) { return EFI_NOT_FOUND; }
