// What the notebook's models hold unless a scenario says otherwise.
#include "NotebookContents.h"

namespace fwsim::notebook {

namespace {

// Header words of the TCG images (byte offsets the 16-bit image and the
// resident image carry; the driver's TcgImageHeaders.h has the layouts).
constexpr size_t kTcg16ResidentEntrySlot = 8, kTcg16Published0 = 10, kTcg16InitOffset = 16;
constexpr size_t kTcgResidentEntryOffset = 4;
constexpr uint32_t kCompat16TableAddress = 0xFE000;  // F000:E000

constexpr EFI_GUID kTcg16File = {0x142204E2, 0xC7B1, 0x4AF9, {0xA7, 0x29, 0x92, 0x37, 0x58, 0xD9, 0x6D, 0x03}};
constexpr EFI_GUID kTcgResidentFile = {0x0AA31BC6, 0x3379, 0x41E8, {0x82, 0x5A, 0x53, 0xF8, 0x2C, 0xC0, 0xF2, 0x54}};
constexpr EFI_GUID kTcgAuxiliaryFile = {0x7D113AA9, 0x6280, 0x48C6, {0xBA, 0xCE, 0xDF, 0xE7, 0x66, 0x8E, 0x83, 0x07}};

std::vector<uint8_t> patterned(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

template <class T>
void putLe(std::vector<uint8_t> &b, size_t at, T v) {
  for (size_t i = 0; i < sizeof(T); ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void csm(emu::LegacyBios &m) {
  m.addBbsEntry(BBS_HARDDISK, 0);
  m.addBbsEntry(BBS_CDROM, 1);
  m.addBbsEntry(BBS_EMBED_NETWORK, 2);
  m.addBbsEntry(BBS_FLOPPY, BBS_IGNORE_ENTRY);
  m.placeCompatibility16Table(kCompat16TableAddress);
  m.setFarCallRoutine(emu::LegacyBios::writeWordsRoutine(
      {{kTcg16Published0, 0x0B01}, {kTcg16Published0 + 2, 0x0B02}, {kTcg16Published0 + 4, 0x0B03}}));
}

// Small stand-ins with valid headers (entry slot, initialisation offset and
// resident entry inside each image).
void tcgFiles(emu::FirmwareVolume &fv) {
  auto legacy16 = patterned(0x60, 0x31);
  putLe<uint16_t>(legacy16, kTcg16ResidentEntrySlot, 0x30);
  putLe<uint16_t>(legacy16, kTcg16InitOffset, 0x40);
  auto resident = patterned(0x80, 0x52);
  putLe<uint32_t>(resident, kTcgResidentEntryOffset, 0x50);
  fv.addRawFile(kTcg16File, legacy16);
  fv.addRawFile(kTcgResidentFile, resident);
  fv.addRawFile(kTcgAuxiliaryFile, patterned(0x30, 0x73));
}

emu::CardReaderPlatformConfig cardReaderData() {
  emu::CardReaderPlatformConfig data;
  data.dataStore = std::map<uint32_t, std::vector<uint8_t>>{{kItemEnable, {0x01}},
                                                            {kItemSystemTag, emu::CardReaderPlatform::text("4KQ2V1*")}};
  data.typedRecords = std::vector<std::pair<uint32_t, uint64_t>>{{1, 8}};
  return data;
}

}  // namespace fwsim::notebook
