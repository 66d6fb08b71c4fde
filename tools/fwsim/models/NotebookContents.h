// The contents the notebook's models start with: the CSM's tables, the TCG
// images of the firmware volume, the TCG event log and the card reader's
// platform data (the rest of the notebook is in DefaultNotebook.h).
#pragma once

#include <cstdint>

#include "models/CardReaderPlatform.h"
#include "models/FirmwareVolume.h"
#include "models/LegacyBios.h"

namespace fwsim::notebook {

// The CSM: a hard disk, a DVD drive and PXE in its BBS table, the
// Compatibility16 table at F000:E000, and a 16-bit TCG initialisation routine
// that publishes its three service words.
void csm(emu::LegacyBios &m);

// The firmware volume's three TCG images.
void tcgFiles(emu::FirmwareVolume &fv);

// The TCG service's event log.
inline constexpr uint64_t kTcgLogAreaStart = 0x7F0A0000;
inline constexpr uint32_t kTcgLogAreaLength = 0x10000;
inline constexpr uint64_t kTcgLastEntry = 0x7F0A0400;

// The card reader's platform data: data-store items the driver reads.
inline constexpr uint32_t kItemEnable = 1553, kItemSystemTag = 9752;
emu::CardReaderPlatformConfig cardReaderData();

}  // namespace fwsim::notebook
