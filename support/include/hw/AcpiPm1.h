// ACPI fixed-hardware PM1 event registers of this platform: PM1_STS and
// PM1_EN, 16 bits each, in the PM I/O block the chipset decodes at 0x400.
// Drivers that touch them share this layout.
#pragma once

#include "efi/EfiBase.h"

inline constexpr UINT16 PM_IO_BASE = 0x400;
inline constexpr UINT16 PM1_STS = PM_IO_BASE + 0x0;  // status bits, each cleared by writing 1
inline constexpr UINT16 PM1_EN = PM_IO_BASE + 0x2;   // enable bits

// PM1_EN bits
inline constexpr UINT16 PM1_EN_GBL_EN = 1u << 5;
inline constexpr UINT16 PM1_EN_PWRBTN_EN = 1u << 8;
