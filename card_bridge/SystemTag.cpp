// Packing of the system tag into the EUI-64. Pure computation: no platform,
// no hardware.
#include "SystemTag.h"

#define SYSTEM_TAG_STAR '*'
#define SYSTEM_TAG_STAR_VALUE '['

// Subtracting k per range numbers the digits and the consonants B to Z
// consecutively; the subtraction is on 32 bits, so characters below '0'
// wrap to large (negative) values, which the packing shifts out.
UINT32 SystemTagCharValue(UINT8 Char) {
  UINT32 Offset;
  if (Char < 0x42) {
    Offset = 0x30;
  } else if (Char <= 0x45) {
    Offset = 0x38;
  } else if (Char <= 0x49) {
    Offset = 0x39;
  } else if (Char <= 0x4F) {
    Offset = 0x3A;
  } else if (Char <= 0x55) {
    Offset = 0x3B;
  } else {
    Offset = 0x3C;
  }
  return (UINT32)Char - Offset;
}

// The accumulator holds everything five bits up until the final shift, so only
// 27 bits remain: the low two bits of character 1 and five bits each of
// characters 2 to 6.
UINT32 PackSystemTag(CONST UINT8 *Tag) {
  UINT32 Acc = 0;
  for (UINTN Index = 1; Index < SYSTEM_TAG_CHARS; Index++) {
    Acc = (Acc << 5) | (SystemTagCharValue(Tag[Index]) << 5);
  }
  return Acc >> 5;
}

UINT64 SystemTagToEui64(UINT8 *Tag, UINT16 CompanyLow) {
  for (UINTN Index = 0; Index < SYSTEM_TAG_CHARS; Index++) {
    if (Tag[Index] == SYSTEM_TAG_STAR) Tag[Index] = SYSTEM_TAG_STAR_VALUE;
  }
  return ((UINT64)Tag[0] << 56) | ((UINT64)CompanyLow << 40) | PackSystemTag(Tag);
}
