// Processor access to I/O ports and memory-mapped registers. The firmware
// backend issues in/out instructions and volatile accesses; the host backend
// forwards to the emulated platform's buses through the hooks the image loader
// fills in (see HostHooks.h). Driver code is the same in both builds.
#pragma once

#include "efi/EfiBase.h"

UINT8 IoRead8(UINT16 Port);
UINT16 IoRead16(UINT16 Port);
UINT32 IoRead32(UINT16 Port);
VOID IoWrite8(UINT16 Port, UINT8 Value);
VOID IoWrite16(UINT16 Port, UINT16 Value);
VOID IoWrite32(UINT16 Port, UINT32 Value);
UINT32 MmioRead32(UINTN Address);
VOID MmioWrite32(UINTN Address, UINT32 Value);
