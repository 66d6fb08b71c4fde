// GUID helpers for the host side: comparison, text form, and a registry of
// names used when the trace shows a GUID.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "efi/EfiBase.h"

// Equality by two 64-bit loads rather than memcmp: the platform compares GUIDs
// at every protocol look-up and event signal, and under the sanitizers a
// memcmp call goes through their interceptors (and libFuzzer's comparison
// hook, which would take the platform's own look-ups for the input's).
inline bool operator==(const EFI_GUID &a, const EFI_GUID &b) {
  uint64_t a0, a1, b0, b1;
  std::memcpy(&a0, &a, 8);
  std::memcpy(&a1, reinterpret_cast<const uint8_t *>(&a) + 8, 8);
  std::memcpy(&b0, &b, 8);
  std::memcpy(&b1, reinterpret_cast<const uint8_t *>(&b) + 8, 8);
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}
inline bool operator<(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof a) < 0; }

namespace emu {

// "8BE4DF61-93CA-11D2-AA0D-00E098032B8C" (upper case, registry format).
std::string toString(const EFI_GUID &g);
std::optional<EFI_GUID> parseGuid(std::string_view text);

// Names shown in the trace for known GUIDs ("EFI_SMBUS_HC_PROTOCOL", "ReadyToBoot").
// Models register the protocols they produce; unknown GUIDs show in text form.
void registerGuidName(const EFI_GUID &g, std::string name);
std::string guidName(const EFI_GUID &g);  // the name, or toString(g)
std::optional<EFI_GUID> guidByName(std::string_view name);

}  // namespace emu
