// The platform's ACPI table service: EFI_ACPI_SUPPORT_PROTOCOL.
//
//   GetAcpiTable   the Index-th installed table (pointer to the model's copy),
//                  its version mask and handle; EFI_NOT_FOUND past the end.
//   SetAcpiTable   Table with *Handle 0: adds a copy of Table (Length bytes from
//                  its header) under a new handle (1, 2, ...) written to
//                  *Handle. Table with a known *Handle: replaces that copy.
//                  Table null with a known *Handle: removes it. Checksum TRUE:
//                  byte 9 of the copy is set so the bytes sum to 0 (mod 256).
//                  Handle null, an unknown handle, or a header Length below 36
//                  or above kMaxTableLength: EFI_INVALID_PARAMETER (the length
//                  cases are also recorded as violation "acpi.table-length").
//   PublishTables  records the version mask.
// Fault injection: failSetAcpiTable / failPublishTables (fault points
// "AcpiSupport.SetAcpiTable", "AcpiSupport.PublishTables") make the member
// return the plan's error without doing anything.
//
// Installed at construction unless told otherwise; install(), reinstall() and
// uninstall() let a test make it appear late, or be installed again (which
// signals protocol-notify events again).
//
// Trace kinds (data in docs/trace-format.md):
//   acpi.set-table  {status, signature, length, handle, version, checksum
//                    (requested), checksumOk, bytes (hex, as installed)}
//                    plus, for an "ASF!" table, asf: {records: [...], rmcp:
//                    {completionCode, iana, specialCommand, parameter,
//                    bootOptions, oemParameters}}
//   acpi.publish    {status, version}
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "efi/protocol/AcpiSupport.h"
#include "emu/BoundProtocol.h"
#include "emu/FaultPoint.h"
#include "emu/Platform.h"

namespace emu {

class AcpiSupport : public Model {
 public:
  static constexpr size_t kMaxTableLength = 0x10000;

  explicit AcpiSupport(Platform &p, bool install = true);
  ~AcpiSupport() override;

  void install();
  void reinstall();
  void uninstall();
  bool installed() const { return installed_; }
  EFI_ACPI_SUPPORT_PROTOCOL *protocol() { return &iface_.proto; }

  struct Table {
    UINTN handle = 0;
    EFI_ACPI_TABLE_VERSION version = 0;
    std::vector<uint8_t> bytes;  // as installed (checksum filled in when asked)
    std::string image;           // who installed it
    std::string signature() const;
  };
  const std::vector<Table> &tables() const { return tables_; }
  // The installed tables with this signature, in installation order.
  std::vector<const Table *> tablesWithSignature(const std::string &signature) const;
  // Version masks of every PublishTables call, in order.
  const std::vector<EFI_ACPI_TABLE_VERSION> &publishes() const { return publishes_; }
  // Number of SetAcpiTable calls (successful or not).
  size_t setTableCalls() const { return setCalls_; }

  // Writes a table's bytes to a file (raw, as ACPI tools read it); false on I/O error.
  static bool writeTableFile(const Table &t, const std::string &path);
  static bool checksumOk(const std::vector<uint8_t> &bytes);
  // Decoded records of an ASF! table (the trace's "asf" object).
  static nlohmann::json decodeAsf(const std::vector<uint8_t> &bytes);

  void failSetAcpiTable(FaultPlan plan) { setFault_.arm(plan); }
  void failPublishTables(FaultPlan plan) { publishFault_.arm(plan); }

 private:
  using Iface = BoundProtocol<EFI_ACPI_SUPPORT_PROTOCOL, AcpiSupport>;
  static EFI_STATUS EFIAPI GetAcpiTable(EFI_ACPI_SUPPORT_PROTOCOL *This, INTN Index, VOID **Table,
                                        EFI_ACPI_TABLE_VERSION *Version, UINTN *Handle);
  static EFI_STATUS EFIAPI SetAcpiTable(EFI_ACPI_SUPPORT_PROTOCOL *This, VOID *Table, BOOLEAN Checksum,
                                        EFI_ACPI_TABLE_VERSION Version, UINTN *Handle);
  static EFI_STATUS EFIAPI PublishTables(EFI_ACPI_SUPPORT_PROTOCOL *This, EFI_ACPI_TABLE_VERSION Version);

  EFI_STATUS setTable(const uint8_t *table, bool checksum, EFI_ACPI_TABLE_VERSION version, UINTN *handle);
  void traceSet(EFI_STATUS status, const Table *t, bool checksum, UINTN handle);

  Platform &p_;
  Iface iface_;
  EFI_HANDLE handle_ = nullptr;
  bool installed_ = false;
  std::vector<Table> tables_;
  std::vector<EFI_ACPI_TABLE_VERSION> publishes_;
  UINTN nextHandle_ = 1;
  size_t setCalls_ = 0;
  FaultPoint setFault_{p_, "AcpiSupport.SetAcpiTable"};
  FaultPoint publishFault_{p_, "AcpiSupport.PublishTables"};
};

}  // namespace emu
