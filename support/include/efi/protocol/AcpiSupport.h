// EFI_ACPI_SUPPORT_PROTOCOL (Intel Platform Innovation Framework, ACPI
// specification): adds, replaces and removes ACPI tables and publishes them
// for the chosen ACPI versions.
#pragma once

#include "efi/EfiSystemTable.h"

inline constexpr EFI_GUID gEfiAcpiSupportProtocolGuid = {
    0xDBFF9D55, 0x89B7, 0x46DA, {0xBD, 0xDF, 0x67, 0x7D, 0x3D, 0xC0, 0x24, 0x1D}};

// Bit mask of the ACPI versions a table belongs to.
typedef UINT32 EFI_ACPI_TABLE_VERSION;
#define EFI_ACPI_TABLE_VERSION_NONE (1U << 0)
#define EFI_ACPI_TABLE_VERSION_1_0B (1U << 1)
#define EFI_ACPI_TABLE_VERSION_2_0 (1U << 2)
#define EFI_ACPI_TABLE_VERSION_3_0 (1U << 3)

struct EFI_ACPI_SUPPORT_PROTOCOL;

// Returns the Index-th installed table (the caller does not own *Table).
typedef EFI_STATUS(EFIAPI *EFI_ACPI_GET_ACPI_TABLE)(EFI_ACPI_SUPPORT_PROTOCOL *This, INTN Index, VOID **Table,
                                                    EFI_ACPI_TABLE_VERSION *Version, UINTN *Handle);
// *Handle 0 with a Table: adds a copy and returns its handle. A known handle
// with a Table: replaces that table. A known handle with Table null: removes
// it. Checksum TRUE: the service computes the table's checksum byte.
typedef EFI_STATUS(EFIAPI *EFI_ACPI_SET_ACPI_TABLE)(EFI_ACPI_SUPPORT_PROTOCOL *This, VOID *Table, BOOLEAN Checksum,
                                                    EFI_ACPI_TABLE_VERSION Version, UINTN *Handle);
// Makes the tables of the given versions visible to the operating system.
typedef EFI_STATUS(EFIAPI *EFI_ACPI_PUBLISH_TABLES)(EFI_ACPI_SUPPORT_PROTOCOL *This, EFI_ACPI_TABLE_VERSION Version);

struct EFI_ACPI_SUPPORT_PROTOCOL {
  EFI_ACPI_GET_ACPI_TABLE GetAcpiTable;
  EFI_ACPI_SET_ACPI_TABLE SetAcpiTable;
  EFI_ACPI_PUBLISH_TABLES PublishTables;
};
static_assert(offsetof(EFI_ACPI_SUPPORT_PROTOCOL, SetAcpiTable) == 8);
static_assert(offsetof(EFI_ACPI_SUPPORT_PROTOCOL, PublishTables) == 16);
static_assert(sizeof(EFI_ACPI_SUPPORT_PROTOCOL) == 24);

// The common header of ACPI description tables.
#pragma pack(push, 1)
struct EFI_ACPI_DESCRIPTION_HEADER {
  UINT32 Signature;
  UINT32 Length;
  UINT8 Revision;
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT64 OemTableId;
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
};
#pragma pack(pop)
static_assert(sizeof(EFI_ACPI_DESCRIPTION_HEADER) == 36);
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum) == 9);
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, OemTableId) == 16);
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, CreatorRevision) == 32);
