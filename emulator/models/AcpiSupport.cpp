/*
 * Keeps a list of ACPI tables in memory behind the EFI ACPI support protocol, so that a driver's
 * calls change the list and can be looked at afterwards. A call enters through a static protocol
 * function, which finds the model from the interface pointer and opens a caller scope before doing
 * any work. Setting a table then goes through an injected-fault check, the change to the list and
 * a trace record, in that order, so the record shows the table as stored. Publishing only notes
 * the requested version and leaves the tables alone.
 */
#include "AcpiSupport.h"

#include <cstring>
#include <fstream>

#include "emu/Guid.h"
#include "emu/ImageCalls.h"
#include "emu/Text.h"

namespace emu {

namespace {

constexpr size_t kHeaderLength = 36;
constexpr size_t kChecksumOffset = 9;

// The top byte is widened to unsigned first: as a plain int, a value of 0x80 or more would be
// shifted into the sign bit.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Joins the names of the set bits with "|", so 1.0b and 2.0 together give "1.0b|2.0".
std::string versionText(EFI_ACPI_TABLE_VERSION v) {
  static const struct {
    EFI_ACPI_TABLE_VERSION bit;
    const char *name;
  } kNames[] = {{EFI_ACPI_TABLE_VERSION_NONE, "none"},
                {EFI_ACPI_TABLE_VERSION_1_0B, "1.0b"},
                {EFI_ACPI_TABLE_VERSION_2_0, "2.0"},
                {EFI_ACPI_TABLE_VERSION_3_0, "3.0"}};
  std::string out;
  for (const auto &n : kNames) {
    if (v & n.bit) out += (out.empty() ? "" : "|") + std::string(n.name);
  }
  // Bits above the low four have no name here and are added as one hex number, so an odd version
  // still shows in full.
  if (v & ~0xFu) out += (out.empty() ? "" : "|") + hex(v & ~0xFu, 8);
  return out.empty() ? "0" : out;
}

// Values 0x06 to 0xBF read as "reserved", 0xC0 and up as "OEM".
std::string specialCommandName(uint8_t c) {
  switch (c) {
    case 0x00: return "none";
    case 0x01: return "force PXE";
    case 0x02: return "force hard drive";
    case 0x03: return "force hard drive safe mode";
    case 0x04: return "force diagnostic boot";
    case 0x05: return "force CD/DVD";
    default: return c >= 0xC0 ? "OEM" : "reserved";
  }
}

}  // namespace

// Fewer than four bytes give an empty string instead of a read past the end.
std::string AcpiSupport::Table::signature() const {
  return bytes.size() >= 4 ? std::string(reinterpret_cast<const char *>(bytes.data()), 4) : std::string();
}

AcpiSupport::AcpiSupport(Platform &p, bool install) : p_(p) {
  iface_.proto = EFI_ACPI_SUPPORT_PROTOCOL{
      .GetAcpiTable = hostEntry(GetAcpiTable),
      .SetAcpiTable = hostEntry(SetAcpiTable),
      .PublishTables = hostEntry(PublishTables),
  };
  // Set before install(), so a call arriving as soon as the protocol is visible already finds its
  // model.
  iface_.model = this;
  if (install) this->install();
}

AcpiSupport::~AcpiSupport() = default;

void AcpiSupport::install() {
  if (installed_) return;
  p_.installProtocol(&handle_, gEfiAcpiSupportProtocolGuid, &iface_.proto);
  installed_ = true;
}

void AcpiSupport::reinstall() {
  if (!installed_) return install();
  // Old and new interface are the same pointer: the handle and the stored tables stay as they are.
  p_.reinstallProtocol(handle_, gEfiAcpiSupportProtocolGuid, &iface_.proto, &iface_.proto);
}

void AcpiSupport::uninstall() {
  if (!installed_) return;
  p_.uninstallProtocol(handle_, gEfiAcpiSupportProtocolGuid, &iface_.proto);
  installed_ = false;
  // Cleared so that a later install() does not pass on the old handle.
  handle_ = nullptr;
}

// The pointers lead into tables_ itself and must not be kept across a call that adds, replaces or
// removes a table.
std::vector<const AcpiSupport::Table *> AcpiSupport::tablesWithSignature(const std::string &signature) const {
  std::vector<const Table *> out;
  for (const auto &t : tables_)
    if (t.signature() == signature) out.push_back(&t);
  return out;
}

// The bytes must add up to 0 modulo 256, as ACPI requires; an empty list passes.
bool AcpiSupport::checksumOk(const std::vector<uint8_t> &bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  return sum == 0;
}

// Overwrites an existing file. A failed open also fails the write, so both end in false.
bool AcpiSupport::writeTableFile(const Table &t, const std::string &path) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(t.bytes.data()), static_cast<std::streamsize>(t.bytes.size()));
  return static_cast<bool>(f);
}

// Walks the ASF! records (type, reserved, 16-bit length) after the header;
// bit 7 of the type marks the last record.
nlohmann::json AcpiSupport::decodeAsf(const std::vector<uint8_t> &bytes) {
  nlohmann::json out = {{"records", nlohmann::json::array()}};
  size_t at = kHeaderLength;
  while (at + 4 <= bytes.size()) {
    uint8_t type = bytes[at];
    uint16_t length = static_cast<uint16_t>(bytes[at + 2] | bytes[at + 3] << 8);
    // Listed before its length is judged, so a malformed record still appears in the output. A
    // type byte of 0x83 shows as type 3 with "last" true.
    out["records"].push_back({{"offset", at}, {"type", type & 0x7F}, {"last", (type & 0x80) != 0}, {"length", length}});
    // The last field read ends at byte 23 (21 + 2), so both the record's own length and the bytes
    // present must reach that far. If several records qualify, the last one's fields remain.
    if ((type & 0x7F) == 0x03 && length >= 23 && at + 23 <= bytes.size()) {
      const uint8_t *r = &bytes[at];
      out["rmcp"] = {{"completionCode", r[11]},
                     {"iana", hexBytes({r + 12, 4})},
                     {"specialCommand", r[16]},
                     {"specialCommandName", specialCommandName(r[16])},
                     {"parameter", hexBytes({r + 17, 2})},
                     {"bootOptions", hexBytes({r + 19, 2})},
                     {"oemParameters", hexBytes({r + 21, 2})}};
    }
    // A length below 4 would not get past the record's own header, and 0 would loop forever.
    if (length < 4 || (type & 0x80) != 0) break;
    at += length;
  }
  return out;
}

// A null t (a removal or a failed call) leaves a record of status, handle and checksum flag alone.
void AcpiSupport::traceSet(EFI_STATUS status, const Table *t, bool checksum, UINTN handle) {
  // Decoding an ASF! table into its text is most of a SetAcpiTable call.
  if (!p_.trace().admit("acpi.set-table")) return;
  TraceData data = {{"status", statusName(status)}, {"handle", handle}, {"checksum", checksum}};
  std::string text = "SetAcpiTable";
  if (t != nullptr) {
    const std::string signature = t->signature();
    const bool sumOk = checksumOk(t->bytes);
    data.add("signature", signature)
        .add("length", t->bytes.size())
        .add("version", t->version)
        .add("checksumOk", sumOk)
        .add("bytes", HexBytes{t->bytes});
    text += " " + signature + " (" + std::to_string(t->bytes.size()) + " bytes, checksum " +
            hex(t->bytes.size() > kChecksumOffset ? t->bytes[kChecksumOffset] : 0, 2) + (sumOk ? " ok" : " BAD") +
            ", ACPI " + versionText(t->version) + ")";
    if (signature == "ASF!") {
      nlohmann::json asf = decodeAsf(t->bytes);
      if (asf.contains("rmcp")) {
        const auto &r = asf["rmcp"];
        text += "; RMCP completion " + hex(r["completionCode"].get<uint32_t>(), 2) + ", IANA " +
                r["iana"].get<std::string>() + ", special command " + hex(r["specialCommand"].get<uint32_t>(), 2) +
                " (" + r["specialCommandName"].get<std::string>() + "), parameter " +
                r["parameter"].get<std::string>() + ", boot options " + r["bootOptions"].get<std::string>() + ", OEM " +
                r["oemParameters"].get<std::string>();
      }
      // Moved only now, because r above refers into asf while the text is built.
      data.add("asf", std::move(asf));
    }
  }
  text += " -> " + statusName(status) + ", handle " + std::to_string(handle);
  p_.trace().emit("acpi.set-table", text, std::move(data));
}

// A null table removes the entry named by *handle, a *handle of 0 adds a new one, and any other
// value replaces the table that has it. An unknown handle is refused and changes nothing.
EFI_STATUS AcpiSupport::setTable(const uint8_t *table, bool checksum, EFI_ACPI_TABLE_VERSION version, UINTN *handle) {
  auto known = [&](UINTN h) {
    for (auto it = tables_.begin(); it != tables_.end(); ++it)
      if (it->handle == h) return it;
    return tables_.end();
  };
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  if (table == nullptr) {  // removal
    auto it = known(*handle);
    if (*handle == 0 || it == tables_.end()) return EFI_INVALID_PARAMETER;
    tables_.erase(it);
    return EFI_SUCCESS;
  }
  uint32_t length = le32(table + 4);
  // Checked before the copy, since this length decides how many bytes are read from the caller.
  // The lower bound also guarantees that the checksum byte exists.
  if (length < kHeaderLength || length > kMaxTableLength) {
    p_.violation("acpi.table-length", "SetAcpiTable with a header Length of " + std::to_string(length));
    return EFI_INVALID_PARAMETER;
  }
  Table t;
  t.version = version;
  t.bytes.assign(table, table + length);
  t.image = p_.currentCaller();
  if (checksum) {
    // The old checksum must not count towards the new sum. If the other bytes add up to 0x34, 0xCC
    // is stored; a sum of 0 gives 0x100, which the cast turns into 0.
    t.bytes[kChecksumOffset] = 0;
    uint8_t sum = 0;
    for (uint8_t b : t.bytes) sum = static_cast<uint8_t>(sum + b);
    t.bytes[kChecksumOffset] = static_cast<uint8_t>(0x100 - sum);
  }
  if (*handle == 0) {
    t.handle = nextHandle_++;
    tables_.push_back(std::move(t));
    *handle = tables_.back().handle;
    return EFI_SUCCESS;
  }
  auto it = known(*handle);
  if (it == tables_.end()) return EFI_INVALID_PARAMETER;
  // The replacement keeps its handle and its place in the list, so the index GetAcpiTable uses for
  // it does not change.
  t.handle = *handle;
  *it = std::move(t);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AcpiSupport::SetAcpiTable(EFI_ACPI_SUPPORT_PROTOCOL *This, VOID *Table, BOOLEAN Checksum,
                                            EFI_ACPI_TABLE_VERSION Version, UINTN *Handle) {
  AcpiSupport &m = Iface::of(This);
  // Opened first so that the image noted in setTable and the trace record belong to the calling
  // code. The return address has to be taken in this function, not in a helper.
  Platform::CallerScope scope(m.p_, __builtin_return_address(0));
  ++m.setCalls_;
  // An injected error skips setTable, leaving the list untouched, but the call is still counted
  // and traced.
  EFI_STATUS status = m.setFault_.check("AcpiSupport.SetAcpiTable").value_or(EFI_SUCCESS);
  if (status == EFI_SUCCESS) status = m.setTable(static_cast<const uint8_t *>(Table), Checksum != 0, Version, Handle);
  // Read after setTable, which writes the new handle here when a table is added.
  UINTN handle = Handle != nullptr ? *Handle : 0;
  // Looks up the stored copy, whose checksum may have been recomputed, rather than tracing the
  // caller's bytes. The parameter named Table hides the type, hence the qualified name.
  const AcpiSupport::Table *added = nullptr;
  if (status == EFI_SUCCESS && Table != nullptr)
    for (const auto &t : m.tables_)
      if (t.handle == handle) added = &t;
  m.traceSet(status, added, Checksum != 0, handle);
  return status;
}

EFI_STATUS EFIAPI AcpiSupport::PublishTables(EFI_ACPI_SUPPORT_PROTOCOL *This, EFI_ACPI_TABLE_VERSION Version) {
  AcpiSupport &m = Iface::of(This);
  Platform::CallerScope scope(m.p_, __builtin_return_address(0));
  EFI_STATUS status = m.publishFault_.check("AcpiSupport.PublishTables").value_or(EFI_SUCCESS);
  // Failed calls are traced but not added to the list of publishes.
  if (status == EFI_SUCCESS) m.publishes_.push_back(Version);
  m.p_.trace().emit("acpi.publish", "PublishTables(ACPI " + versionText(Version) + ") -> " + statusName(status),
                    {{"status", statusName(status)}, {"version", Version}});
  return status;
}

EFI_STATUS EFIAPI AcpiSupport::GetAcpiTable(EFI_ACPI_SUPPORT_PROTOCOL *This, INTN Index, VOID **Table,
                                            EFI_ACPI_TABLE_VERSION *Version, UINTN *Handle) {
  AcpiSupport &m = Iface::of(This);
  Platform::CallerScope scope(m.p_, __builtin_return_address(0));
  if (Table == nullptr || Version == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  // Index is a position in the list, not a handle: removing a table moves the later ones down by
  // one. Negative values are refused before the cast, which would make them huge.
  if (Index < 0 || static_cast<size_t>(Index) >= m.tables_.size()) return EFI_NOT_FOUND;
  auto &t = m.tables_[static_cast<size_t>(Index)];
  *Table = t.bytes.data();
  *Version = t.version;
  *Handle = t.handle;
  return EFI_SUCCESS;
}

}  // namespace emu
