// The notebook a scenario runs on unless it says otherwise: its "Setup" as
// shipped, its DXE dispatch order, and the contents its models start with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CardReaderPlatform.h"
#include "FirmwareVolume.h"
#include "LegacyBios.h"

namespace fwsim::notebook {

// "Setup" as shipped: ASF on with both watchdogs, the legacy TCG option on.
std::vector<uint8_t> setupVariable();

// The DXE dispatch order of the notebook's firmware volume ("dispatch": "all").
std::vector<std::string> dispatchOrder();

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
