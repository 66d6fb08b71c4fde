// CRC-32 over the network controller's NVRAM dwords.
#include "NicCrc32.h"

namespace {
constexpr UINT32 CRC32_POLYNOMIAL = 0xEDB88320U;  // IEEE 802.3, bit-reversed
}

UINT32 NicNvramCrc32(CONST UINT8 *Data, UINTN Length, UINT32 Crc) {
  // Only whole dwords: the byte order swap within a group would otherwise
  // reach past the end of the buffer.
  UINTN Whole = Length & ~(UINTN)3;
  for (UINTN Index = 0; Index < Whole; Index++) {
    UINT8 Byte = Data[(Index & ~(UINTN)3) + 3 - (Index & 3)];
    for (UINTN Bit = 0; Bit < 8; Bit++) {
      if (((Byte ^ Crc) & 1) != 0) {
        Crc = (Crc >> 1) ^ CRC32_POLYNOMIAL;
      } else {
        Crc >>= 1;
      }
      Byte >>= 1;
    }
  }
  return Crc;
}
