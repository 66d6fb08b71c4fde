// CardBridge controller programming: the enable setting's cases, the disabled
// path, the register table with the subsystem IDs, and the default hooks. One
// test states the table's script records byte for byte; the others check the
// registers the controller model ends up with.
#include "CardBridgeFixture.h"

namespace {

constexpr uint8_t kBus = 2;

uint64_t at(uint8_t device, uint8_t function, uint8_t reg) { return EFI_PCI_ADDRESS(kBus, device, function, reg); }

std::string rmw32(uint8_t device, uint16_t reg, uint32_t andMask, uint32_t orValue) {
  return describeRmw(at(device, 0, reg), "Uint32", le(andMask, 4), le(orValue, 4));
}

// The ten rows of the default register table on function 0.
std::vector<std::string> tableEntries(uint8_t device, uint32_t subsystemAnd, uint32_t subsystemOr) {
  return {rmw32(device, 0xD0, 0x7FFFFFFF, 0x00000000), rmw32(device, 0x40, subsystemAnd, subsystemOr),
          rmw32(device, 0x90, 0xFFFFFEFF, 0x00000100), rmw32(device, 0x90, 0xFFFFFFFC, 0x00000003),
          rmw32(device, 0xF4, 0xFFF3FFFF, 0x00080000), rmw32(device, 0xF4, 0xFFFFFFF7, 0x00000008),
          rmw32(device, 0xF4, 0xFFFFBFFF, 0x00004000), rmw32(device, 0xD8, 0xBFFFFFFF, 0x40000000),
          rmw32(device, 0xD0, 0x7FFFFFFF, 0x80000000), describeRmw(at(device, 0, 0x00), "Uint8", "00", "00")};
}

// The default final hook: 0xD0 bit 31 cleared, 0xDC = old bit 0 | F, bit 31 set.
std::vector<std::string> finalHookEntries(uint8_t device, uint32_t flag) {
  return {rmw32(device, 0xD0, 0x7FFFFFFF, 0x00000000), rmw32(device, 0xDC, 0x00000001, flag),
          rmw32(device, 0xD0, 0x7FFFFFFF, 0x80000000)};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using CardBridgeProgram = CardBridgeTest;

struct EnableCase {
  const char *name;
  std::optional<uint8_t> enable;  // nullopt: the item cannot be read
  bool enabled;
  bool noBytes = false;  // the item is there but holds no byte: read successfully with size 0
};
void PrintTo(const EnableCase &c, std::ostream *os) { *os << c.name; }

class CardBridgeEnableSetting : public CardBridgeTest, public ::testing::WithParamInterface<EnableCase> {};

TEST_P(CardBridgeEnableSetting, SelectsThePath) {
  const EnableCase &c = GetParam();
  arrange({.enable = c.enable});
  if (c.noBytes) data->setItem(kItemEnable, {});
  for (unsigned fn = 0; fn < 8; ++fn) reader->function(fn).poke(emu::CardReader::kRegCommand, 2, 0x0007);
  connectAll();
  flush();
  ASSERT_EQ(startStatus(controller()), "EFI_SUCCESS");
  // Enabled: the register table ran (0x90 bits 8, 1 and 0 set) and the
  // functions stay decoding. Disabled: every function's command byte cleared
  // and the table not applied.
  EXPECT_EQ(reader->function(0).peek(0x90, 4) & 0x103u, c.enabled ? 0x103u : 0u);
  for (unsigned fn = 0; fn < 8; ++fn)
    EXPECT_EQ(reader->function(fn).peek(emu::CardReader::kRegCommand, 2), c.enabled ? 0x0007u : 0u)
        << "function " << fn;
  // Both paths end with the final hook's records.
  auto entries = scriptEntries();
  ASSERT_GE(entries.size(), 3u);
  auto hook = finalHookEntries(0, 0);
  EXPECT_EQ(std::vector<std::string>(entries.end() - 3, entries.end()), hook);
  // With no 1394 function in this build, bit 2 touches nothing else.
  for (auto *r : byDriver("rootbridge.pci-read")) EXPECT_EQ(r->data()["function"], 0);
}

INSTANTIATE_TEST_SUITE_P(Settings, CardBridgeEnableSetting,
                         ::testing::Values(EnableCase{"Zero", 0x00, false}, EnableCase{"One", 0x01, true},
                                           EnableCase{"NonZeroWithoutBit2", 0x82, true},
                                           EnableCase{"Bit2Only", 0x04, true}, EnableCase{"Bit2AndOne", 0x05, true},
                                           EnableCase{"Unreadable", std::nullopt, true},
                                           EnableCase{"ReadWithNoBytes", std::nullopt, true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

struct HideCase {
  const char *name;
  uint8_t device;
  uint8_t deviceBitSelect;
  std::optional<uint16_t> bit;  // the RMW's OR value; nullopt: no access to 00:1E.0
};
void PrintTo(const HideCase &c, std::ostream *os) { *os << c.name; }

class CardBridgeDisabled : public CardBridgeTest, public ::testing::WithParamInterface<HideCase> {};

TEST_P(CardBridgeDisabled, ClearsCommandBytesAndSetsTheDeviceBit) {
  const HideCase &c = GetParam();
  CardBridgeBoard board{.enable = 0x00};
  board.reader.device = c.device;
  board.reader.hidePowerOn = 0x2481;  // bits in both bytes: a lost lane shows
  board.data.policy = emu::CardReaderPolicyConfig{.flags = 0, .deviceBitSelect = c.deviceBitSelect};
  arrange(board);
  for (unsigned fn = 0; fn < 8; ++fn) reader->function(fn).poke(emu::CardReader::kRegCommand, 2, 0x0007);
  connectAll();
  flush();

  std::vector<std::string> expected;
  for (uint8_t fn = 0; fn < 8; ++fn) expected.push_back(describeCfg(at(c.device, fn, 0x04), "Uint8", "00"));
  if (c.bit) {
    expected.push_back(
        describeRmw(EFI_PCI_ADDRESS(0, 0x1E, 0, 0x40), "Uint16", le(uint16_t(~*c.bit), 2), le(*c.bit, 2)));
  }
  expected = expected + finalHookEntries(c.device, 0);
  EXPECT_EQ(scriptEntries(), expected);

  for (unsigned fn = 0; fn < 8; ++fn) EXPECT_EQ(reader->function(fn).peek(emu::CardReader::kRegCommand, 2), 0u);
  EXPECT_EQ(reader->hideDevice()->peek(emu::CardReader::kHideReg, 2), 0x2481u | c.bit.value_or(0));
  // The register table is not applied on this path.
  EXPECT_EQ(reader->function(0).peek(0x90, 4), 0u);
}

// Bit = 1 << device in 16 bits: devices 16 to 31 have none, and the register
// is read and written back unchanged (still recorded).
INSTANTIATE_TEST_SUITE_P(Devices, CardBridgeDisabled,
                         ::testing::Values(HideCase{"Device3", 3, 0xFF, 0x0008}, HideCase{"Device15", 15, 0xFF, 0x8000},
                                           HideCase{"Device16Wraps", 16, 0xFF, 0x0000},
                                           HideCase{"Device31Wraps", 31, 0xFF, 0x0000},
                                           HideCase{"NotSelected", 3, 0xFE, std::nullopt}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CardBridgeProgram, RegisterTableSetsItsBitsWithTheSubsystemIds) {
  CardBridgeBoard board;
  board.data.subsystemIds = emu::SubsystemIdConfig{.subsystemVendorId = 0x1AB4, .subsystemId = 0x5C21};
  arrange(board);
  reader->function(0).poke(0x90, 4, 0xFFFFFEFC);
  // Bits in every byte of every register the table reads, so that a read or
  // write that loses a byte lane changes what is left there.
  reader->function(0).poke(0xF4, 4, 0x810C2384);  // bits 19..18 = 11b, bits 14 and 3 clear
  reader->function(0).poke(0xD8, 4, 0x12345601);
  reader->function(0).poke(0xD0, 4, 0x7B3C5D01);
  connectAll();
  flush();

  EXPECT_EQ(scriptEntries(), tableEntries(0, 0, 0x5C211AB4) + finalHookEntries(0, 0));
  auto reg = [&](uint16_t r) { return reader->function(0).peek(r, 4); };
  EXPECT_EQ(reg(0x40), 0x5C211AB4u);
  EXPECT_EQ(reg(0x90), 0xFFFFFFFFu);
  EXPECT_EQ(reg(0xF4), 0x8108638Cu);
  EXPECT_EQ(reg(0xD8), 0x52345601u);
  EXPECT_EQ(reg(0xD0), 0xFB3C5D01u);
}

TEST_F(CardBridgeProgram, WithoutSubsystemIdsTheMarkerIsWritten) {
  boot({});
  EXPECT_EQ(scriptEntries(),
            tableEntries(0, uint32_t(kSubsystemMarker), uint32_t(kSubsystemMarker)) + finalHookEntries(0, 0));
  EXPECT_EQ(reader->function(0).peek(0x40, 4), uint32_t(kSubsystemMarker));
}

TEST_F(CardBridgeProgram, SubsystemRowIsFilledOnceForEveryController) {
  CardBridgeBoard board;
  board.data.subsystemIds = emu::SubsystemIdConfig{.subsystemVendorId = 0x1AB4, .subsystemId = 0x5C21};
  arrange(board);
  auto &second = platform.add<emu::CardReader>(emu::CardReaderConfig{.bus = 3, .hideDevicePresent = false});
  pciIo->publishAll();

  platform.connectController(controller());
  data->setSubsystemIds(0x2222, 0x3333);  // too late: the row no longer carries the marker
  platform.connectController(pciIo->handleOf(second.address(0)));
  EXPECT_EQ(reader->function(0).peek(0x40, 4), 0x5C211AB4u);
  EXPECT_EQ(second.function(0).peek(0x40, 4), 0x5C211AB4u);
}

struct EnableHookCase {
  uint16_t reg2c;
  uint16_t written;  // (V AND 0xFFFE) + 0xFF in 16 bits
};

TEST_F(CardBridgeProgram, EnableHookWritesStraightToTheRootBridge) {
  const EnableHookCase cases[] = {{0xFF01, 0xFFFF}, {0xFF02, 0x0001}, {0x0000, 0x00FF}, {0x1234, 0x1333}};
  for (const auto &c : cases) {
    SCOPED_TRACE("register 0x2C = " + std::to_string(c.reg2c));
    reboot();
    CardBridgeBoard board;
    board.reader.subsystemVendorId = c.reg2c;  // register 0x2C of function 0, device 0 = EnableHookDevice
    boot(board);
    std::vector<std::string> writes = driverWrites();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0], describeCfg(at(0, 0, 0x30), "Uint16", le(c.written, 2)));
    EXPECT_EQ(reader->function(0).peek(0x30, 2), c.written);
    for (const auto &e : scriptEntries()) EXPECT_EQ(e.find("reg 0x030"), std::string::npos) << e;
  }
}

// A failed read of register 0x2C leaves register 0x30 alone: nothing is
// computed from a value never read.
TEST_F(CardBridgeProgram, EnableHookWritesNothingWhenItsReadFails) {
  CardBridgeBoard board;
  board.reader.subsystemVendorId = 0x1234;
  arrange(board);
  rootBridge->failPciRead(at(0, 0, 0x2C));
  connectAll();
  flush();
  ASSERT_EQ(startStatus(controller()), "EFI_SUCCESS");
  for (const auto &w : driverWrites()) EXPECT_EQ(w.find("reg 0x030"), std::string::npos) << w;
  EXPECT_EQ(reader->function(0).peek(0x30, 4), 0u);
  EXPECT_EQ(scriptEntries(),
            tableEntries(0, uint32_t(kSubsystemMarker), uint32_t(kSubsystemMarker)) + finalHookEntries(0, 0))
      << "the rest of the enabled path goes on";
}

struct FinalHookCase {
  const char *name;
  uint16_t flags;
  uint32_t dcBefore;
  uint32_t dcAfter;  // old bit 0 OR Flags bit 0; bits 1-31 cleared
};

TEST_F(CardBridgeProgram, FinalHookSetsRegisterDcFromThePolicy) {
  const FinalHookCase cases[] = {{"flag set, all ones but bit 0", 0x0001, 0xFFFFFFFE, 0x00000001},
                                 {"flag clear, all ones but bit 0", 0x0000, 0xFFFFFFFE, 0x00000000},
                                 {"flag clear keeps old bit 0", 0xFFFE, 0x80000001, 0x00000001}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    reboot();
    CardBridgeBoard board;
    board.data.policy = emu::CardReaderPolicyConfig{.flags = c.flags, .deviceBitSelect = 0};
    arrange(board);
    reader->function(0).poke(0xDC, 4, c.dcBefore);
    connectAll();
    EXPECT_EQ(reader->function(0).peek(0xDC, 4), c.dcAfter);
    EXPECT_EQ(reader->function(0).peek(0xD0, 4) >> 31, 1u);
  }
}

}  // namespace
