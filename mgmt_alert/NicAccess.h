// Access to the on-board network controller for the ASF disable at
// ReadyToBoot: configuration mechanism 1, the indirect registers, the
// hardware lock and the NVRAM commands. Every access is a whole dword.
#pragma once

#include "efi/EfiBase.h"

// Finds the controller: its bus from the bridge's bus numbers and its register
// window from its BAR, for the routines below. Returns the BAR as read, for
// the caller to judge whether the window is usable.
UINT32 NicLocate(VOID);

// Configuration dword of the controller at (secondary bus, 0, 0).
UINT32 NicPciRead32(UINT8 Register);
VOID NicPciWrite32(UINT8 Register, UINT32 Value);

// Requests the lock by writing 1 << Bit to window + RequestOffset and polls the
// grant register at window + RequestOffset + 0x20. 0: granted; 1: not granted.
UINTN NicAcquireLock(UINT32 RequestOffset, UINT8 Bit);
VOID NicReleaseLock(VOID);

// A dword of the register window at Offset.
UINT32 NicWindowRead32(UINT32 Offset);
VOID NicWindowWrite32(UINT32 Offset, UINT32 Value);

// One NVRAM dword at a byte address. EFI_TIMEOUT: the command did not
// complete within the poll limit (a read then gives the data register as is).
EFI_STATUS NicNvramReadDword(UINT32 Address, UINT32 *Value);
EFI_STATUS NicNvramWriteDword(UINT32 Address, UINT32 Value);
