// MgmtAlert: the ACPI/SMBIOS description, remote boot, power-button lock and
// network-controller ASF disable. These are the entry points that the driver's
// start-up, ready sequence and ReadyToBoot handler call.
#pragma once

#include "efi/Efi.h"

#include "efi/protocol/AsfBoot.h"

// ASF! ACPI table: registers the installation for EFI_ACPI_SUPPORT_PROTOCOL and
// makes a first attempt at once. Returns the status of the registration.
EFI_STATUS AsfRegisterAcpiTable(VOID);

// Adds one SMBIOS type 129 structure through SMBIOS_STRUCTURE_PROTOCOL.
// Returns EFI_NOT_FOUND when the service is absent, else the AddStructure status.
EFI_STATUS AsfAddSmbiosRecord(VOID);

// Power-button lock at driver start, and its release at ReadyToBoot.
VOID AsfPwrBtnLock(VOID);
VOID EFIAPI AsfPwrBtnUnlockNotify(EFI_EVENT Event, VOID *Context);

// ReadyToBoot notification of the ASF-disabled path: switches off the network
// controller's own ASF firmware in its NVRAM.
VOID EFIAPI AsfNicDisableNotify(EFI_EVENT Event, VOID *Context);

// ASF_BOOT_PROTOCOL.BootFromOptions: carries out the stored remote boot request.
EFI_STATUS EFIAPI BootFromOptions(ASF_BOOT_PROTOCOL *This);
