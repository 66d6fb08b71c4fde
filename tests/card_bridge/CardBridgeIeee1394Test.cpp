// The 1394 EUI-64 on the test board (1394 function 3, revision 2, enable hook
// on device 5): BAR write-back, memory enable, GUID write and command restore,
// the tag and its fallbacks, and the refusals that keep garbage out.
#include "CardBridgeFixture.h"

namespace {

constexpr uint8_t kBus = 2, kDevice = 5, kOhci = 3;
constexpr uint64_t kBase = 0xF0000000;
constexpr uint64_t kFallback = 0x0123456789ABCDEFull;

uint64_t ohci(uint8_t reg) { return EFI_PCI_ADDRESS(kBus, kDevice, kOhci, reg); }

// EUI-64 of a tag: character 0, the build's 16-bit constant, the packed field
// (the packed values are those of SystemTagTest).
uint64_t eui(char c0, uint32_t packed) { return uint64_t(uint8_t(c0)) << 56 | kEuiCompanyLow << 40 | packed; }

CardBridgeBoard testBoard() {
  CardBridgeBoard b{.image = "CardBridgeTestBoard", .enable = 0x05, .ohciBase = kBase};
  b.reader.revision = 0x02;
  b.reader.device = kDevice;
  b.reader.ohciFunction = kOhci;
  b.data.dataStore =
      std::map<uint32_t, std::vector<uint8_t>>{{kItemSystemTag, emu::CardReaderPlatform::text("1234567")}};
  b.data.typedRecords = std::vector<std::pair<uint32_t, uint64_t>>{{2, 99}, {1, 7}};
  return b;
}

// The four entries of the 1394 programming, in script order. The GUID goes as
// two aligned dwords (0x24 is not 8-byte aligned): GUIDHi the low half.
std::vector<std::string> guidEntries(const std::string &bars, uint64_t base, uint64_t value) {
  return {describeCfg(ohci(0x10), "Uint32", bars), describeCfg(ohci(0x04), "Uint8", "02"),
          describeMem(base + 0x24, "Uint32", le(value, 8)), describeCfg(ohci(0x04), "Uint8", "00")};
}

std::string barsOf(uint32_t bar0, uint32_t bar1 = 0) { return le(bar0, 4) + le(bar1, 4) + std::string(32, '0'); }

// The script entries that address the 1394 function or memory.
std::vector<std::string> ohciEntries(const std::vector<std::string> &entries) {
  std::vector<std::string> out;
  for (const auto &e : entries)
    if (e.find("02:05.3") != std::string::npos || e.rfind("MEM", 0) == 0) out.push_back(e);
  return out;
}

using CardBridgeIeee1394 = CardBridgeTest;

TEST_F(CardBridgeIeee1394, WritesTheEuiOfTheTagIntoTheGuidRegisters) {
  arrange(testBoard());
  size_t before = platform.liveAllocationCount();
  connectAll();
  ASSERT_EQ(startStatus(controller()), "EFI_SUCCESS");
  // GUIDHi holds the packed field (bits 31..27 zero), GUIDLo character 0 and the constant.
  EXPECT_EQ(reader->guidHi(), 0x043214C7u);
  EXPECT_EQ(reader->guidLo(), uint32_t(eui('1', 0x043214C7) >> 32));
  EXPECT_EQ(reader->function(kOhci).peek(emu::CardReader::kRegCommand, 2), 0u);  // restored
  flush();
  EXPECT_EQ(ohciEntries(scriptEntries()), guidEntries(barsOf(uint32_t(kBase)), kBase, eui('1', 0x043214C7)));
  // The six BARs are one record of six units, the GUID one of two.
  EXPECT_EQ(script->entries()[10].count, 6u);
  EXPECT_EQ(script->entries()[12].count, 2u);
  // The tag buffer and every record are freed; the controller's context stays.
  EXPECT_EQ(platform.liveAllocationCount(), before + 1);
}

struct TagCase {
  const char *name;
  std::optional<std::string> tag;   // item 9752; nullopt: none
  std::optional<uint64_t> tagSize;  // typed record 1; nullopt: no such record
  bool recordTable;                 // TYPED_RECORD_TABLE_PROTOCOL present
  bool failTagItem;                 // the store fails the tag read
  bool failTagBuffer;               // AllocatePool of the 8-byte tag buffer fails
  uint64_t expected;
};

TEST_F(CardBridgeIeee1394, TagAndItsFallbacks) {
  const TagCase cases[] = {
      {"tag of seven", "1234567", 7, true, false, false, eui('1', 0x043214C7)},
      {"no size record: minimum buffer", "1234567", std::nullopt, true, false, false, eui('1', 0x043214C7)},
      {"star first", "*234567", 7, true, false, false, eui('[', 0x043214C7)},
      // Letters of the ranges B-E and F-I, packed in the image as in the unit test.
      {"consonants", "1CDFGHJ", 7, true, false, false, eui('1', 0x06C6B9F0)},
      // Buffer cleared before the read: characters 2-6 are 0, not pool contents.
      {"short tag", "12", 2, true, false, false, eui('1', 0x07FFFFD0)},
      {"tag longer than the buffer", "1234567890", 7, true, false, false, kFallback},
      // The buffer takes its size from the record: ten characters fit.
      {"size record for a longer tag", "1234567890", 10, true, false, false, eui('1', 0x043214C7)},
      {"no record table", "1234567", 7, false, false, false, kFallback},
      {"tag unreadable", "1234567", 7, true, true, false, kFallback},
      {"no tag item", std::nullopt, 7, true, false, false, kFallback},
      {"tag buffer not allocated", "1234567", 7, true, false, true, kFallback},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    reboot();
    CardBridgeBoard board = testBoard();
    board.data.dataStore->clear();
    if (c.tag) (*board.data.dataStore)[kItemSystemTag] = emu::CardReaderPlatform::text(*c.tag);
    // A record of another type comes first: only type 1 gives the size.
    board.data.typedRecords = std::vector<std::pair<uint32_t, uint64_t>>{{2, 3}};
    if (c.tagSize) board.data.typedRecords->push_back({1, *c.tagSize});
    if (!c.recordTable) board.data.typedRecords = std::nullopt;
    arrange(board);
    if (c.failTagItem) data->failItem(kItemSystemTag);
    if (c.failTagBuffer) platform.faults().failAllocationsOfSize(8);
    size_t before = platform.liveAllocationCount();
    connectAll();
    EXPECT_EQ(uint64_t{reader->guidLo()} << 32 | reader->guidHi(), c.expected);
    flush();
    EXPECT_EQ(platform.liveAllocationCount(), before + 1);  // the started controller's context
  }
}

struct RefusalCase {
  const char *name;
  bool failBarRead;
  bool failCommandRead;
  std::optional<uint32_t> bar0;  // poked over the assigned BAR
  size_t entries;                // 1394 entries that remain: none, or the BAR write-back
};

// Nothing computed from a failed read or an unusable BAR is written.
TEST_F(CardBridgeIeee1394, RefusesToWriteGarbage) {
  const RefusalCase cases[] = {{"BAR read fails", true, false, std::nullopt, 0},
                               {"command read fails", false, true, std::nullopt, 1},
                               {"first BAR is an I/O BAR", false, false, 0x0000E001, 0},
                               {"first BAR unassigned", false, false, 0x00000000, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    reboot();
    arrange(testBoard());
    if (c.failBarRead) rootBridge->failPciRead(ohci(0x10));
    if (c.failCommandRead) rootBridge->failPciRead(ohci(0x04));
    if (c.bar0) reader->function(kOhci).poke(emu::CardReader::kRegBar0, 4, *c.bar0);
    connectAll();
    flush();
    auto entries = ohciEntries(scriptEntries());
    ASSERT_EQ(entries.size(), c.entries);
    if (c.entries == 1) EXPECT_EQ(entries[0], describeCfg(ohci(0x10), "Uint32", barsOf(uint32_t(kBase))));
    EXPECT_EQ(reader->guidHi(), 0u);
    EXPECT_TRUE(byDriver("rootbridge.mem-write").empty());
  }
}

TEST_F(CardBridgeIeee1394, SixtyFourBitBarAboveFourGigabytes) {
  constexpr uint64_t kHigh = 0x123400000ull;
  CardBridgeBoard board = testBoard();
  board.reader.ohciBar64 = true;
  board.ohciBase = kHigh;
  boot(board);
  EXPECT_EQ(reader->guidHi(), 0x043214C7u);
  // BAR0 carries type 10b (64-bit); BAR1 the upper half.
  EXPECT_EQ(ohciEntries(scriptEntries()), guidEntries(barsOf(0x23400004, 0x00000001), kHigh, eui('1', 0x043214C7)));
}

}  // namespace
