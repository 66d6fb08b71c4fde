// GUID helpers for the host side: comparison, text form, and a registry of
// names used when the trace shows a GUID.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "efi/EfiBase.h"

inline bool operator==(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof a) == 0; }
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
