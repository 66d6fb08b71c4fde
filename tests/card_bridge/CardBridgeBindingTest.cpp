// CardBridge driver binding: which controllers Supported accepts, the order of
// Start, Stop, and the outcomes chosen for a platform without a root bridge,
// policy or data store, or a controller the root bridge does not serve.
#include "CardBridgeFixture.h"
#include "emu/Guid.h"

namespace {

class CardBridgeBinding : public CardBridgeTest {};

struct RevisionCase {
  const char *name;
  const char *image;
  uint8_t revision;
  bool accepted;
};
void PrintTo(const RevisionCase &c, std::ostream *os) { *os << c.name; }

class CardBridgeRevision : public CardBridgeTest, public ::testing::WithParamInterface<RevisionCase> {};

TEST_P(CardBridgeRevision, SupportedChecksRevisionOnlyWhenConfigured) {
  const RevisionCase &c = GetParam();
  CardBridgeBoard board{.image = c.image};
  board.reader.revision = c.revision;
  board.reader.device = 5;  // where the test board's enable hook looks
  arrange(board);
  connectAll();
  EXPECT_EQ(supportedStatus(controller()), c.accepted ? "EFI_SUCCESS" : "EFI_UNSUPPORTED");
  EXPECT_EQ(startStatus(controller()).has_value(), c.accepted);
}

// CardBridge accepts every revision (RevisionId 0xFF); the test board only 0x02.
INSTANTIATE_TEST_SUITE_P(Revisions, CardBridgeRevision,
                         ::testing::Values(RevisionCase{"AnyRevision00", "CardBridge", 0x00, true},
                                           RevisionCase{"AnyRevision02", "CardBridge", 0x02, true},
                                           RevisionCase{"AnyRevisionFF", "CardBridge", 0xFF, true},
                                           RevisionCase{"Board02", "CardBridgeTestBoard", 0x02, true},
                                           RevisionCase{"Board01", "CardBridgeTestBoard", 0x01, false},
                                           RevisionCase{"Board03", "CardBridgeTestBoard", 0x03, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CardBridgeBinding, SupportedRefusesOtherDevicesAndClosesPciIo) {
  CardBridgeBoard board;
  board.reader.others = {{.at = {.bus = 4, .device = 1, .function = 0}, .vendorId = 0x1218, .deviceId = 0x8134},
                         {.at = {.bus = 4, .device = 2, .function = 0}, .vendorId = 0x1217, .deviceId = 0x8133}};
  arrange(board);
  connectAll();

  std::vector<EFI_HANDLE> refused = {pciIo->handleOf({.bus = 4, .device = 1, .function = 0}),
                                     pciIo->handleOf({.bus = 4, .device = 2, .function = 0}),
                                     pciIo->handleOf(emu::CardReader::kHideAddress)};
  for (unsigned fn = 1; fn < 8; ++fn) refused.push_back(controller(fn));  // device IDs 0x8135-0x813B
  for (EFI_HANDLE h : refused) {
    SCOPED_TRACE("handle " + std::to_string(platform.handleId(h)));
    EXPECT_EQ(supportedStatus(h), "EFI_UNSUPPORTED");
    EXPECT_FALSE(startStatus(h).has_value());
  }
  EXPECT_EQ(startStatus(controller()), "EFI_SUCCESS");

  // Every successful open of Supported is closed again; Start keeps one.
  EXPECT_EQ(successful("protocol.open"), successful("protocol.close") + 1);
}

TEST_F(CardBridgeBinding, SupportedWithUnreadableConfigurationIsUnsupported) {
  arrange({});
  pciIo->failConfigRead(controller(), EFI_DEVICE_ERROR);
  platform.connectController(controller());
  EXPECT_EQ(supportedStatus(controller()), "EFI_UNSUPPORTED");
  EXPECT_EQ(successful("protocol.open"), 1u);
  EXPECT_EQ(successful("protocol.close"), 1u);
  EXPECT_TRUE(driverWrites().empty());
}

TEST_F(CardBridgeBinding, SupportedPassesUpTheOpenError) {
  arrange({});
  // Another driver already manages the controller.
  EFI_HANDLE other = platform.newHandle();
  void *iface = nullptr;
  ASSERT_EQ(platform.bootServices()->OpenProtocol(controller(), &gEfiPciIoProtocolGuid, &iface, other, controller(),
                                                  EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  platform.connectController(controller());
  EXPECT_EQ(supportedStatus(controller()), "EFI_ACCESS_DENIED");
  EXPECT_FALSE(startStatus(controller()).has_value());
}

TEST_F(CardBridgeBinding, StartRunsItsStepsInOrder) {
  arrange({});
  platform.connectController(controller());
  ASSERT_EQ(startStatus(controller()), "EFI_SUCCESS");

  // From the Start record back: the driver's service calls of Start, in order.
  std::vector<std::string> steps;
  bool inStart = false;
  for (const auto &r : platform.trace().records()) {
    if (r.kind == "driver.supported" && r.data()["status"] == "EFI_SUCCESS") inStart = true;
    if (!inStart || r.image != "CardBridge") continue;
    if (r.kind == "protocol.locate")
      steps.push_back("locate " + emu::guidName(*emu::parseGuid(r.data()["guid"].get<std::string>())));
    else if (r.kind == "protocol.open" && r.data()["guid"] == emu::toString(gEfiPciIoProtocolGuid))
      steps.push_back("open PCI I/O");
    else if (r.kind == "pciio.get-location") steps.push_back("get location");
    else if (r.kind == "oemdata.read-item") steps.push_back("read item " + std::to_string(r.data()["id"].get<int>()));
    else if (r.kind == "event.create") steps.push_back("create event");
  }
  std::vector<std::string> expected = {
      "locate EFI_BOOT_SCRIPT_SAVE_PROTOCOL",
      "locate CARD_READER_POLICY_PROTOCOL",
      "locate EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL",
      "open PCI I/O",
      "get location",
      "locate OEM_DATA_STORE_PROTOCOL",
      "read item 1553",
      "create event",
      "locate SUBSYSTEM_ID_PROTOCOL",    // FillSubsystemIds
      "locate OEM_DATA_STORE_PROTOCOL",  // the final hook
      "read item 1553",
  };
  EXPECT_EQ(steps, expected);
  EXPECT_EQ(platform.eventsInGroup(gS3FlushEventGroupGuid), 1u);
}

TEST_F(CardBridgeBinding, StopClosesPciIoAndTheFlushEvent) {
  boot({});
  ASSERT_EQ(platform.eventsInGroup(gS3FlushEventGroupGuid), 1u);
  EXPECT_EQ(platform.disconnectController(controller()), EFI_SUCCESS);
  auto stops = platform.trace().ofKind("driver.stop");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0]->data()["status"], "EFI_SUCCESS");
  EXPECT_EQ(platform.eventsInGroup(gS3FlushEventGroupGuid), 0u);
  // Free again for another driver.
  EFI_HANDLE other = platform.newHandle();
  void *iface = nullptr;
  EXPECT_EQ(platform.bootServices()->OpenProtocol(controller(), &gEfiPciIoProtocolGuid, &iface, other, controller(),
                                                  EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
}

TEST_F(CardBridgeBinding, StartReturnsTheStatusOfCreateEventEx) {
  arrange({});
  failCreateEventEx(EFI_OUT_OF_RESOURCES);
  platform.connectController(controller());
  restoreCreateEventEx();
  EXPECT_EQ(startStatus(controller()), "EFI_OUT_OF_RESOURCES");
  // Programmed all the same: the ten table rows and the final hook's three.
  EXPECT_EQ(byDriver("rootbridge.pci-write").size(), 1u + 10u + 3u);
  // A failed Start is never stopped: PCI I/O is released, so the controller
  // can be started again, and the records of both Starts go out together.
  platform.connectController(controller());
  EXPECT_EQ(startStatus(controller()), "EFI_SUCCESS");
  flush();
  EXPECT_EQ(script->entries().size(), 2u * (10u + 3u));
}

struct RefusedCase {
  const char *name;
  uint32_t rootBridgeSegment;
  std::optional<std::array<uint64_t, 4>> location;  // what GetLocation reports
  bool getLocationFails;
};
void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }

class CardBridgeRefused : public CardBridgeTest, public ::testing::WithParamInterface<RefusedCase> {};

// The controller is not reachable through the first root bridge, or its
// location is unusable: Start refuses it before touching any register.
TEST_P(CardBridgeRefused, StartProgramsNothingAndReleasesPciIo) {
  const RefusedCase &c = GetParam();
  arrange({.rootBridgeSegment = c.rootBridgeSegment});
  if (c.location) {
    auto l = *c.location;
    pciIo->setLocation(controller(), l[0], l[1], l[2], l[3]);
  }
  if (c.getLocationFails) pciIo->failGetLocation(controller());
  platform.connectController(controller());
  EXPECT_EQ(startStatus(controller()), "EFI_UNSUPPORTED");
  EXPECT_TRUE(byDriver("rootbridge.pci-read").empty());
  EXPECT_TRUE(driverWrites().empty());
  EXPECT_EQ(successful("protocol.open"), successful("protocol.close"));
  EXPECT_EQ(platform.eventsInGroup(gS3FlushEventGroupGuid), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Locations, CardBridgeRefused,
    ::testing::Values(RefusedCase{"OtherSegment", 1, std::nullopt, false},
                      RefusedCase{"DeviceOutOfRange", 0, std::array<uint64_t, 4>{0, 2, 0x20, 0}, false},
                      RefusedCase{"BusOutOfRange", 0, std::array<uint64_t, 4>{0, 0x100, 0, 0}, false},
                      RefusedCase{"GetLocationFails", 0, std::nullopt, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CardBridgeBinding, StartWithoutRootBridgeOpensNothing) {
  arrange({.rootBridge = false});
  platform.connectController(controller());
  EXPECT_EQ(startStatus(controller()), "EFI_NOT_FOUND");
  EXPECT_EQ(successful("protocol.open"), successful("protocol.close"));
  EXPECT_EQ(platform.eventsInGroup(gS3FlushEventGroupGuid), 0u);
}

TEST_F(CardBridgeBinding, StartWithoutPolicyUsesFlagsAndSelectZero) {
  // Disabled, so the missing DeviceBitSelect would matter; 0xDC gets F = 0.
  CardBridgeBoard board{.enable = 0x00};
  board.data.policy = std::nullopt;
  board.reader.hidePowerOn = 0x0000;
  boot(board);
  EXPECT_EQ(startStatus(controller()), "EFI_SUCCESS");
  EXPECT_EQ(reader->hideDevice()->peek(emu::CardReader::kHideReg, 2), 0u);
  EXPECT_EQ(reader->function(0).peek(emu::CardReader::kRegDC, 4), 0u);
  EXPECT_EQ(driverWrites().size(), 8u + 3u);  // command bytes, final hook
}

TEST_F(CardBridgeBinding, StartWithoutDataStoreTakesEnableOneAndSkipsTheFinalHook) {
  CardBridgeBoard board;
  board.data.dataStore = std::nullopt;
  boot(board);
  EXPECT_EQ(startStatus(controller()), "EFI_SUCCESS");
  // The enable hook and the ten table rows; the final hook needs the store.
  EXPECT_EQ(driverWrites().size(), 1u + 10u);
  EXPECT_EQ(script->entries().size(), 10u);
}

}  // namespace
