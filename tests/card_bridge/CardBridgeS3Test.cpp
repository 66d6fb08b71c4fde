// CardBridge and the S3 resume script: records wait for the flush group, keep
// their order across controllers and Stop, and replaying the script after a
// power-on reset gives back the register state the boot left.
#include "CardBridgeFixture.h"

namespace {

using CardBridgeS3 = CardBridgeTest;

// Addresses of the driver's writes through the root bridge, in order, without
// the enable hook's (which is not recorded by design).
std::vector<uint64_t> recordedWriteAddresses(const emu::Trace &trace) {
  std::vector<uint64_t> out;
  for (const auto &r : trace.records()) {
    if (r.image.rfind("CardBridge", 0) != 0) continue;
    if (r.kind != "rootbridge.pci-write" && r.kind != "rootbridge.mem-write") continue;
    if (r.kind == "rootbridge.pci-write" && r.data()["register"] == 0x30) continue;
    out.push_back(r.data()["address"].get<uint64_t>());
  }
  return out;
}

std::vector<uint64_t> scriptAddresses(const emu::BootScriptSave &script) {
  std::vector<uint64_t> out;
  for (const auto &e : script.entries()) out.push_back(e.address);
  return out;
}

TEST_F(CardBridgeS3, RecordsReachTheScriptOnlyAtTheFlushInWriteOrder) {
  arrange({.enable = 0x01});
  connectAll();
  EXPECT_FALSE(recordedWriteAddresses(platform.trace()).empty());
  EXPECT_TRUE(script->entries().empty());
  flush();
  EXPECT_EQ(scriptAddresses(*script), recordedWriteAddresses(platform.trace()));
  size_t entries = script->entries().size();
  flush();  // nothing queued in between: nothing more
  EXPECT_EQ(script->entries().size(), entries);
}

TEST_F(CardBridgeS3, SecondControllerKeepsTheFirstControllersRecords) {
  arrange({});
  auto &second = platform.add<emu::CardReader>(emu::CardReaderConfig{.bus = 3, .hideDevicePresent = false});
  pciIo->publishAll();
  size_t before = platform.liveAllocationCount();
  connectAll();
  EXPECT_EQ(startStatus(pciIo->handleOf(second.address(0))), "EFI_SUCCESS");
  EXPECT_EQ(platform.eventsInGroup(gS3FlushEventGroupGuid), 1u);
  flush();
  // Ten table rows and three final-hook writes per controller, bus 2 first.
  auto addresses = scriptAddresses(*script);
  ASSERT_EQ(addresses.size(), 26u);
  for (size_t i = 0; i < addresses.size(); ++i) EXPECT_EQ(addresses[i] >> 24, i < 13 ? 2u : 3u) << "entry " << i;
  // Every record is freed; what stays is the context of each started controller.
  EXPECT_EQ(platform.liveAllocationCount(), before + 2);
}

TEST_F(CardBridgeS3, StopBeforeTheFlushStillDeliversTheRecords) {
  arrange({});
  size_t before = platform.liveAllocationCount();
  connectAll();
  ASSERT_EQ(platform.disconnectController(controller()), EFI_SUCCESS);
  // The programming stays in effect, so its records must reach the script.
  EXPECT_EQ(platform.eventsInGroup(gS3FlushEventGroupGuid), 1u);
  flush();
  EXPECT_EQ(script->entries().size(), 13u);
  EXPECT_EQ(platform.liveAllocationCount(), before);
}

TEST_F(CardBridgeS3, WithoutBootScriptServiceWritesAreMadeAndRecordsFreed) {
  arrange({.bootScript = false});
  size_t before = platform.liveAllocationCount();
  connectAll();
  flush();
  EXPECT_EQ(reader->function(0).peek(0xD0, 4), 0x80000000u);
  EXPECT_TRUE(platform.trace().ofKind("bootscript.write").empty());
  EXPECT_EQ(platform.liveAllocationCount(), before + 1);  // the started controller's context
}

struct RoundTripCase {
  const char *name;
  CardBridgeBoard board;
  std::vector<std::string> expectedDifferences;
};
void PrintTo(const RoundTripCase &c, std::ostream *os) { *os << c.name; }

class CardBridgeS3RoundTrip : public CardBridgeTest, public ::testing::WithParamInterface<RoundTripCase> {};

// Boot, flush, power-on reset of the controller, replay of the script: the
// registers are as the boot left them, except register 0x30 of function 0,
// which the default enable hook writes straight to the root bridge.
TEST_P(CardBridgeS3RoundTrip, ReplayRestoresTheBootsRegisters) {
  const RoundTripCase &c = GetParam();
  arrange(c.board);
  // Power-on values the programming has to preserve around its bits.
  reader->function(0).setPowerOn(0xF4, 4, 0x000C0004);
  reader->function(0).setPowerOn(0xDC, 4, 0xFFFFFFFE);
  reader->function(0).setPowerOn(0x90, 4, 0x00010000);
  connectAll();
  flush();
  emu::CardReader::Snapshot atBoot = reader->snapshot();

  reader->resetToPowerOn();
  emu::CardReader::Snapshot afterReset = reader->snapshot();
  EXPECT_GT(emu::CardReader::differences(atBoot, afterReset).size(), c.expectedDifferences.size());

  EXPECT_EQ(script->replay(), script->entries().size());
  EXPECT_EQ(emu::CardReader::differences(atBoot, reader->snapshot()), c.expectedDifferences);
}

CardBridgeBoard with1394() {
  CardBridgeBoard b{.image = "CardBridgeTestBoard", .enable = 0x05, .ohciBase = 0xF0000000};
  b.reader.revision = 0x02;
  b.reader.device = 5;
  b.reader.ohciFunction = 3;
  b.data.dataStore = std::map<uint32_t, std::vector<uint8_t>>{{9752, emu::CardReaderPlatform::text("7MXQ2K1")}};
  b.data.typedRecords = std::vector<std::pair<uint32_t, uint64_t>>{{1, 7}};
  b.data.subsystemIds = emu::SubsystemIdConfig{.subsystemVendorId = 0x1AB4, .subsystemId = 0x5C21};
  return b;
}

CardBridgeBoard disabled() {
  CardBridgeBoard b{.enable = 0x00};
  b.reader.device = 3;
  b.data.policy = emu::CardReaderPolicyConfig{.flags = 1, .deviceBitSelect = 0xFF};
  return b;
}

INSTANTIATE_TEST_SUITE_P(Paths, CardBridgeS3RoundTrip,
                         ::testing::Values(RoundTripCase{"Enabled", CardBridgeBoard{.enable = 0x01}, {"fn0 reg 0x30"}},
                                           RoundTripCase{"EnabledWith1394", with1394(), {"fn0 reg 0x30"}},
                                           RoundTripCase{"Disabled", disabled(), {}}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
