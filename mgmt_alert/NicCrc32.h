// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320) over the network
// controller's NVRAM image. Pure computation: no register access here.
#pragma once

#include "efi/EfiBase.h"

// Updates Crc over Length bytes of Data, taking every 4-byte group most
// significant byte first: the dwords lie in memory least significant byte
// first, and the controller's CRC is defined over the dword values as read
// from its data register. Length is a multiple of 4 in every use; a trailing
// partial group would read beyond Data, so only whole groups are consumed.
// Start with 0xFFFFFFFF and complement the result for the standard CRC-32.
UINT32 NicNvramCrc32(CONST UINT8 *Data, UINTN Length, UINT32 Crc);
