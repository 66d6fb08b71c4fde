// Access to the on-board network controller for the ASF disable at
// ReadyToBoot: configuration mechanism 1, the indirect registers, the
// hardware lock and the NVRAM commands. Every access is a whole dword.
#pragma once

#include "efi/EfiBase.h"

// Configuration dword of the controller at (secondary bus, 0, 0).
UINT32 NicPciRead32(UINT8 Register);
VOID NicPciWrite32(UINT8 Register, UINT32 Value);

// Requests the lock by writing 1 << Bit to window + RequestOffset and polls the
// grant register at window + RequestOffset + 0x20. 0: granted; 1: not granted.
UINTN NicAcquireLock(UINT32 RequestOffset, UINT8 Bit);

// One NVRAM dword at a byte address. EFI_TIMEOUT: the command did not
// complete within the poll limit (a read then gives the data register as is).
EFI_STATUS NicNvramReadDword(UINT32 Address, UINT32 *Value);
EFI_STATUS NicNvramWriteDword(UINT32 Address, UINT32 Value);
