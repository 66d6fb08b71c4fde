// EUI-64 of the 1394 node from the seven-character system tag: pure
// computation, no platform access (so it is tested on its own).
#pragma once

#include "efi/EfiBase.h"

#define SYSTEM_TAG_CHARS 7

// Value of one tag character: c - k with k by range (digits 0-9, consonants
// B-Z 10-30, '[' 31; a vowel takes the value of the consonant after it).
// Characters below '0' give negative values (two's complement).
UINT32 SystemTagCharValue(UINT8 Char);

// Packs characters 1 to 6 of Tag (at least seven bytes) into bits 26..0; only
// the low two bits of character 1's value survive. Bits 31..27 are zero.
UINT32 PackSystemTag(CONST UINT8 *Tag);

// Replaces '*' by '[' in characters 0 to 6 of Tag (in place) and returns
// Tag[0] << 56 | CompanyLow << 40 | PackSystemTag(Tag).
UINT64 SystemTagToEui64(UINT8 *Tag, UINT16 CompanyLow);
