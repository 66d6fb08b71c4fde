/*
 * Receives SMBIOS structures through AddStructure(), checks their layout, stores a copy of each
 * accepted one under a fresh handle, and can build a table image from the collection. Byte 1 of a
 * structure is the length of its formatted area, and its zero-terminated strings start right after
 * that. AddStructure() has no instance argument and finds the model through the current platform.
 * dump() joins the stored bytes without examining them again, so it relies on the checks made when
 * they were added.
 */
#include "Smbios.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "emu/Guid.h"
#include "emu/ImageCalls.h"
#include "emu/Text.h"
#include "emu/UnsupportedMember.h"

namespace emu {

namespace {

constexpr uint8_t kEndOfTableType = 127;
constexpr size_t kEntryPointLength = 0x1F;

// Strings of a structure: its string set, after the formatted area.
std::vector<std::string> stringsOf(const uint8_t *s, size_t size) {
  std::vector<std::string> out;
  if (size < 2) return out;
  // The walk ends at the first empty string or at size, so a set without its closing zero is not
  // read past the end.
  size_t at = s[1];
  while (at < size && s[at] != 0) {
    size_t end = at;
    while (end < size && s[end] != 0) ++end;
    out.emplace_back(reinterpret_cast<const char *>(s + at), end - at);
    at = end + 1;
  }
  return out;
}

// Checks the layout: formatted area within the bytes, string set ending with
// the double zero exactly at `size`. Returns an empty string when sound.
std::string malformed(const uint8_t *s, size_t size) {
  if (s == nullptr) return "null structure";
  if (size < 6) return "only " + std::to_string(size) + " bytes";
  size_t length = s[1];
  if (length < 4) return "formatted area of " + std::to_string(length) + " bytes";
  // Guarantees two bytes after the formatted area, so s[at] and s[at + 1] below lie within size.
  if (length + 2 > size) return "formatted area of " + std::to_string(length) + " bytes in " + std::to_string(size);
  size_t at = length;
  if (s[at] == 0) {  // no strings: two zero bytes
    return s[at + 1] == 0 && at + 2 == size ? "" : "string set not closed at the given size";
  }
  // With length 4 and the bytes A, 0, 0 after it, size 7 passes: the scan stops at 5, at becomes
  // 6, and s[6] is the closing zero with 6 + 1 == 7. With size 6 that zero is absent and the loop
  // runs out.
  while (at < size) {
    while (at < size && s[at] != 0) ++at;
    if (at >= size) return "string runs past the given size";
    ++at;  // past the string's zero
    if (at < size && s[at] == 0) return at + 1 == size ? "" : "bytes after the end of the string set";
  }
  return "string set not closed by a double zero";
}

}  // namespace

std::vector<std::string> Smbios::Structure::strings() const { return stringsOf(bytes.data(), bytes.size()); }

Smbios::Smbios(Platform &p, bool install)
    : p_(p),
      proto_{.ReadStructure = unsupportedMember<decltype(SMBIOS_STRUCTURE_PROTOCOL::ReadStructure),
                                                "SMBIOS_STRUCTURE_PROTOCOL.ReadStructure">(),
             .ReadStructureByType = unsupportedMember<decltype(SMBIOS_STRUCTURE_PROTOCOL::ReadStructureByType),
                                                      "SMBIOS_STRUCTURE_PROTOCOL.ReadStructureByType">(),
             .WriteStructure = unsupportedMember<decltype(SMBIOS_STRUCTURE_PROTOCOL::WriteStructure),
                                                 "SMBIOS_STRUCTURE_PROTOCOL.WriteStructure">(),
             .DeleteStructure = unsupportedMember<decltype(SMBIOS_STRUCTURE_PROTOCOL::DeleteStructure),
                                                  "SMBIOS_STRUCTURE_PROTOCOL.DeleteStructure">(),
             .AddStructure = hostEntry(AddStructure)} {
  if (install) this->install();
}

Smbios::~Smbios() = default;

void Smbios::install() {
  if (installed_) return;
  p_.installProtocol(&handle_, gSmbiosStructureProtocolGuid, &proto_);
  installed_ = true;
}

void Smbios::uninstall() {
  if (!installed_) return;
  p_.uninstallProtocol(handle_, gSmbiosStructureProtocolGuid, &proto_);
  installed_ = false;
  handle_ = nullptr;
}

// The results point into structures_, in the order the structures were added; they are not copies.
std::vector<const Smbios::Structure *> Smbios::ofType(uint8_t type) const {
  std::vector<const Structure *> out;
  for (const auto &s : structures_)
    if (s.type() == type) out.push_back(&s);
  return out;
}

EFI_STATUS EFIAPI Smbios::AddStructure(UINT8 *Structure, UINT16 Size) {
  Platform &p = Platform::current();
  Platform::CallerScope scope(p, __builtin_return_address(0));
  Smbios *m = p.find<Smbios>();
  if (m == nullptr) return EFI_UNSUPPORTED;

  EFI_STATUS status = m->addFault_.check("Smbios.AddStructure").value_or(EFI_SUCCESS);
  // The layout is examined even when a fault is injected, because the record below uses the
  // result, but a violation is reported only if the fault point let the call through.
  std::string problem = malformed(Structure, Size);
  if (status == EFI_SUCCESS && !problem.empty()) {
    p.violation("smbios.malformed", "AddStructure: " + problem);
    status = EFI_INVALID_PARAMETER;
  }
  TraceData data = {{"status", statusName(status)}, {"size", Size}};
  std::string text = "AddStructure(" + std::to_string(Size) + " bytes)";
  // Four bytes cover the type, length and handle fields used here. A malformed structure is still
  // recorded with its raw bytes; only its strings are left out.
  if (Structure != nullptr && Size >= 4) {
    std::vector<uint8_t> given(Structure, Structure + Size);
    data.add("type", given[0]).add("length", given[1]).add("bytes", HexBytes{given});
    auto strings = problem.empty() ? stringsOf(given.data(), given.size()) : std::vector<std::string>{};
    data.add("strings", strings);
    text = "AddStructure type " + std::to_string(given[0]) + " (" + std::to_string(Size) + " bytes";
    for (const auto &s : strings) text += ", \"" + s + "\"";
    text += ")";
    if (status == EFI_SUCCESS) {
      // Only an accepted structure uses up a handle number. It goes into bytes 2 and 3 of the
      // copy, low byte first (0x0102 is stored as 02 01), and the caller's buffer stays as it was.
      Smbios::Structure s;
      s.handle = m->nextHandle_++;
      given[2] = static_cast<uint8_t>(s.handle);
      given[3] = static_cast<uint8_t>(s.handle >> 8);
      s.bytes = std::move(given);
      s.image = p.currentCaller();
      data.add("handle", s.handle);
      text += " as handle " + hex(s.handle, 4);
      m->structures_.push_back(std::move(s));
    }
  }
  p.trace().emit("smbios.add", text + " -> " + statusName(status), std::move(data));
  return status;
}

std::vector<uint8_t> Smbios::dump() const {
  std::vector<uint8_t> table;
  size_t maxSize = 0;
  for (const auto &s : structures_) {
    table.insert(table.end(), s.bytes.begin(), s.bytes.end());
    maxSize = std::max(maxSize, s.bytes.size());
  }
  // End-of-table structure: type 127, length 4, then an empty string set.
  uint16_t endHandle = nextHandle_;
  // The end marker shows the next free handle without taking it, so dumping twice in a row gives
  // the same bytes.
  const uint8_t end[] = {
      kEndOfTableType, 4, static_cast<uint8_t>(endHandle), static_cast<uint8_t>(endHandle >> 8), 0, 0};
  table.insert(table.end(), std::begin(end), std::end(end));
  // One stored structure of 7 bytes gives a table of 13 bytes, a maxSize of 7 and a structure
  // count of 2. With none stored the values are 6, 6 and 1, as the end marker is counted too.
  maxSize = std::max(maxSize, sizeof end);

  std::vector<uint8_t> out(kTableOffset, 0);
  uint8_t *ep = out.data();
  auto put16 = [](uint8_t *at, size_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
  };
  std::memcpy(ep, "_SM_", 4);
  ep[0x05] = kEntryPointLength;
  ep[0x06] = kVersionMajor;
  ep[0x07] = kVersionMinor;
  put16(ep + 0x08, maxSize);
  ep[0x0A] = 0;  // entry-point revision
  std::memcpy(ep + 0x10, "_DMI_", 5);
  put16(ep + 0x16, table.size());
  put16(ep + 0x18, kTableOffset);  // table address (32-bit, high half zero)
  put16(ep + 0x1C, structures_.size() + 1);
  ep[0x1E] = static_cast<uint8_t>(kVersionMajor << 4 | kVersionMinor);
  // Each checksum makes its range add up to 0 modulo 256: a sum of 0x30 gives 0xD0. Each checksum
  // byte is still zero while its own range is summed. The intermediate one must come first,
  // because 0x15 also lies in the range of the entry-point checksum.
  uint8_t sum = 0;
  for (size_t i = 0x10; i < kEntryPointLength; ++i) sum = static_cast<uint8_t>(sum + ep[i]);
  ep[0x15] = static_cast<uint8_t>(0x100 - sum);  // intermediate checksum over 0x10..0x1E
  sum = 0;
  for (size_t i = 0; i < kEntryPointLength; ++i) sum = static_cast<uint8_t>(sum + ep[i]);
  ep[0x04] = static_cast<uint8_t>(0x100 - sum);  // entry-point checksum
  out.insert(out.end(), table.begin(), table.end());
  return out;
}

bool Smbios::writeDump(const std::string &path) const {
  auto bytes = dump();
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file that could not be opened leaves the stream in a failed state, so the write does nothing
  // and the result is false.
  return static_cast<bool>(f);
}

}  // namespace emu
