// GUID text form and the registry of names shown in the trace.
#include "emu/Guid.h"

#include <cstdio>
#include <map>

#include "KnownGuids.h"

namespace emu {

namespace {
// Turns GUIDs into text and back and keeps a two-way table of names. registry() fills the table
// from knownGuids() on first use and registerGuidName() adds to it. guidName() and guidByName()
// look there first and fall back to toString() and parseGuid(), which share one 36-character
// layout, so the text of an unnamed GUID parses back to the same value.
struct Registry {
  std::map<EFI_GUID, std::string> names;
  std::map<std::string, EFI_GUID, std::less<>> byName;
  void add(const EFI_GUID &g, std::string name) {
    // This copy must come before the move below. Giving a GUID a new name changes what guidName()
    // shows, while the old name still finds it.
    byName[name] = g;
    names[g] = std::move(name);
  }
};

Registry &registry() {
  static Registry r = [] {
    Registry x;
    for (const KnownGuid &k : knownGuids()) x.add(*k.guid, k.name);
    return x;
  }();
  return r;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Registry form, upper case (8-4-4-4-12 hex digits). Written out by hand: the
// trace names a GUID in most protocol and variable records, and snprintf costs
// several times as much.
std::string toString(const EFI_GUID &g) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(36, '-');
  size_t at = 0;
  auto put = [&](uint64_t v, unsigned digits) {
    for (unsigned i = digits; i-- > 0;) out[at++] = kDigits[(v >> (4 * i)) & 15];
  };
  // The string starts as all dashes, so the extra step merely skips one: Data1 fills places 0 to 7
  // and place 8 keeps its dash.
  put(g.Data1, 8), ++at;
  put(g.Data2, 4), ++at;
  put(g.Data3, 4), ++at;
  put(g.Data4[0], 2), put(g.Data4[1], 2), ++at;
  for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
  return out;
}

std::optional<EFI_GUID> parseGuid(std::string_view t) {
  // 8-4-4-4-12 hex digits
  if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return std::nullopt;
  uint8_t nibbles[32];
  size_t n = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    int d = hexDigit(t[i]);
    if (d < 0) return std::nullopt;
    nibbles[n++] = static_cast<uint8_t>(d);
  }
  auto field = [&](size_t from, size_t count) {
    uint64_t v = 0;
    for (size_t i = 0; i < count; ++i) v = (v << 4) | nibbles[from + i];
    return v;
  };
  EFI_GUID g{};
  g.Data1 = static_cast<uint32_t>(field(0, 8));
  g.Data2 = static_cast<uint16_t>(field(8, 4));
  g.Data3 = static_cast<uint16_t>(field(12, 4));
  // The two digits of byte i start at nibble 16 + 2 * i, so byte 2 comes from nibbles 20 and 21,
  // the first pair after the last dash.
  for (size_t i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(field(16 + 2 * i, 2));
  return g;
}

void registerGuidName(const EFI_GUID &g, std::string name) { registry().add(g, std::move(name)); }

std::string guidName(const EFI_GUID &g) {
  auto &r = registry();
  auto it = r.names.find(g);
  return it != r.names.end() ? it->second : toString(g);
}

std::optional<EFI_GUID> guidByName(std::string_view name) {
  auto &r = registry();
  if (auto it = r.byName.find(name); it != r.byName.end()) return it->second;
  return parseGuid(name);
}

}  // namespace emu
