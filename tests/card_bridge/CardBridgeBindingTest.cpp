// CardBridge driver binding: which controllers Supported accepts, the order of
// Start, Stop, the per-controller context, and the outcomes chosen for a platform without a root bridge,
// policy or data store, or a controller the root bridge does not serve.
#include "CardBridgeFixture.h"
#include "ControllerContext.h"
#include "efi/protocol/DriverBinding.h"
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

// Each started controller has its own context, reached from its handle; Stop
// frees only the stopped controller's.
TEST_F(CardBridgeBinding, EachControllerHasItsOwnContextUntilItsStop) {
  arrange({});
  auto &second = platform.add<emu::CardReader>(emu::CardReaderConfig{.bus = 3, .hideDevicePresent = false});
  pciIo->publishAll();
  size_t before = platform.liveAllocationCount();
  connectAll();
  flush();
  EFI_HANDLE first = controller(), other = pciIo->handleOf(second.address(0));
  void *firstContext = platform.handleProtocol(first, gCardBridgeControllerGuid);
  void *otherContext = platform.handleProtocol(other, gCardBridgeControllerGuid);
  ASSERT_NE(firstContext, nullptr);
  ASSERT_NE(otherContext, nullptr);
  EXPECT_NE(firstContext, otherContext);
  EXPECT_EQ(platform.liveAllocationCount(), before + 2);

  ASSERT_EQ(platform.disconnectController(first), EFI_SUCCESS);
  EXPECT_EQ(platform.handleProtocol(first, gCardBridgeControllerGuid), nullptr);
  EXPECT_EQ(platform.handleProtocol(other, gCardBridgeControllerGuid), otherContext);
  EXPECT_EQ(platform.liveAllocationCount(), before + 1);
  // The flush event serves the controller still started.
  EXPECT_EQ(platform.eventsInGroup(gS3FlushEventGroupGuid), 1u);

  ASSERT_EQ(platform.disconnectController(other), EFI_SUCCESS);
  EXPECT_EQ(platform.liveAllocationCount(), before);
  EXPECT_EQ(platform.eventsInGroup(gS3FlushEventGroupGuid), 0u);
}

// Stop asked for a controller whose handle carries no context of this driver
// (never started, or an interface under the GUID that is not a context)
// changes nothing and says so.
TEST_F(CardBridgeBinding, StopWithoutItsContextIsUnsupported) {
  arrange({});
  connectAll();
  auto *binding =
      static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(platform.handleProtocol(image, gEfiDriverBindingProtocolGuid));
  ASSERT_NE(binding, nullptr);
  EFI_HANDLE notStarted = controller(1);
  EXPECT_EQ(binding->Stop(binding, notStarted, 0, nullptr), EFI_UNSUPPORTED);

  // Placed where a context's interface would be (4 bytes into an aligned
  // block), so that only the missing signature tells it from a context.
  alignas(CARD_BRIDGE_CONTEXT) uint32_t block[16] = {};
  void *foreign = &block[1];
  static_assert(offsetof(CARD_BRIDGE_CONTEXT, Controller) == sizeof(uint32_t));
  EFI_HANDLE handle = notStarted;
  ASSERT_EQ(platform.bootServices()->InstallProtocolInterface(&handle, &gCardBridgeControllerGuid, EFI_NATIVE_INTERFACE,
                                                              foreign),
            EFI_SUCCESS);
  size_t live = platform.liveAllocationCount();
  EXPECT_EQ(binding->Stop(binding, notStarted, 0, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(platform.handleProtocol(notStarted, gCardBridgeControllerGuid), foreign);
  EXPECT_EQ(platform.liveAllocationCount(), live);
  EXPECT_NE(platform.handleProtocol(controller(), gCardBridgeControllerGuid), nullptr);
  ASSERT_EQ(platform.bootServices()->UninstallProtocolInterface(notStarted, &gCardBridgeControllerGuid, foreign),
            EFI_SUCCESS);
}

struct ContextFailureCase {
  const char *name;
  bool allocationFails;  // otherwise the installation on the handle fails
  size_t writes;         // what Start programmed before it failed
};
void PrintTo(const ContextFailureCase &c, std::ostream *os) { *os << c.name; }

class CardBridgeContextFailure : public CardBridgeTest, public ::testing::WithParamInterface<ContextFailureCase> {};

// Start fails when the context cannot be kept, releases PCI I/O and leaves no
// context behind; the controller can be started again.
TEST_P(CardBridgeContextFailure, StartFailsAndLeavesNothingOpen) {
  const ContextFailureCase &c = GetParam();
  arrange({});
  size_t before = platform.liveAllocationCount();
  if (c.allocationFails) {
    platform.faults().failAllocationsOfSize(sizeof(CARD_BRIDGE_CONTEXT), emu::FaultPlan::once(EFI_OUT_OF_RESOURCES));
  } else {
    platform.faults().failProtocolInstallation(gCardBridgeControllerGuid, emu::FaultPlan::once(EFI_OUT_OF_RESOURCES));
  }
  platform.connectController(controller());
  EXPECT_EQ(startStatus(controller()), "EFI_OUT_OF_RESOURCES");
  EXPECT_EQ(driverWrites().size(), c.writes);
  EXPECT_EQ(successful("protocol.open"), successful("protocol.close"));
  EXPECT_EQ(platform.handleProtocol(controller(), gCardBridgeControllerGuid), nullptr);
  flush();
  EXPECT_EQ(platform.liveAllocationCount(), before);

  platform.connectController(controller());
  EXPECT_EQ(startStatus(controller()), "EFI_SUCCESS");
  EXPECT_NE(platform.handleProtocol(controller(), gCardBridgeControllerGuid), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, CardBridgeContextFailure,
    ::testing::Values(ContextFailureCase{"Allocation", true, 0},
                      // Programmed all the same: the enable hook, ten rows, the final hook's three.
                      ContextFailureCase{"Installation", false, 1 + 10 + 3}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
