// ASF_BOOT_PROTOCOL.BootFromOptions: the stored remote boot request carried
// out through the CSM (BBS table and LegacyBoot), as other firmware calls it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "MgmtAlertFixture.h"
#include "PlatformTest.h"
#include "efi/protocol/AsfBoot.h"
#include "emu/Guid.h"
#include "emu/Text.h"
#include "models/LegacyBios.h"

namespace {

using emu::LegacyBios;

constexpr uint16_t kFree = BBS_UNPRIORITIZED_ENTRY;  // a bootable entry before the walk
// The walk neither counts nor changes an entry with this priority.
constexpr uint16_t kIgnore = BBS_IGNORE_ENTRY;
// The walk gives this to each entry that is neither ignored nor chosen; the chosen one gets 0.
constexpr uint16_t kOff = BBS_DO_NOT_BOOT_FROM;

// One row of the BBS table as a test arranges it, before the driver changes any priority.
struct Entry {
  uint16_t type;
  uint16_t priority;
};

// Return Boot Options with the ASF IANA number (00 00 11 BE as sent).
std::vector<uint8_t> request(uint8_t specialCommand, uint16_t parameter = 0) {
  return board::returnBootOptions(specialCommand, parameter);
}

// Overwrites the reply from byte 2 on. The reply is taken by value, so the caller's copy stays as
// it was. The copy checks no bounds: a four-byte number needs a reply of at least 6 bytes.
std::vector<uint8_t> withIana(std::vector<uint8_t> reply, std::initializer_list<uint8_t> iana) {
  std::copy(iana.begin(), iana.end(), reply.begin() + 2);
  return reply;
}

class RemoteBootTest : public PlatformTest {
 protected:
  LegacyBios &csm = platform.add<LegacyBios>();

  // Sets up the table and the ASF board before the dispatch. The board is ready at driver start,
  // so the boot options are already stored when a test calls BootFromOptions.
  void boot(std::vector<uint8_t> reply, const std::vector<Entry> &bbs) {
    for (const auto &e : bbs) csm.addBbsEntry(e.type, e.priority);
    board::addAsfBoard(platform, std::move(reply), true);
    ASSERT_EQ(platform.dispatch("MgmtAlert"), EFI_SUCCESS);
  }

  // Looks the protocol up on each call, as a foreign caller would. If it is missing,
  // EFI_NOT_STARTED comes back, a status no test here expects, so the caller's own check fails too
  // instead of the test crashing on a null pointer.
  EFI_STATUS bootFromOptions() {
    auto *asfBoot = static_cast<ASF_BOOT_PROTOCOL *>(platform.locateProtocol(gAsfBootProtocolGuid));
    EXPECT_NE(asfBoot, nullptr);
    if (asfBoot == nullptr) return EFI_NOT_STARTED;
    return asfBoot->BootFromOptions(asfBoot);
  }

  // Priorities come back in table order, so index i matches the i-th entry passed to boot().
  std::vector<uint16_t> priorities() {
    std::vector<uint16_t> out;
    for (const auto &e : csm.bbsTable()) out.push_back(static_cast<uint16_t>(e.BootPriority));  // packed field: copy
    return out;
  }

  // Shows how far BootFromOptions got: the variable is written once the boot option has been
  // built, before ReadyToBoot is signalled. Failures up to that point must leave it absent.
  bool bootCurrentWritten() { return board::variable(platform, u"BootCurrent", gEfiGlobalVariableGuid).has_value(); }
};

// The failure table of BootFromOptions, with the side effects each row has.
struct FailureCase {
  const char *name;
  std::vector<uint8_t> reply;
  std::vector<Entry> bbs;
  std::vector<uint16_t> prioritiesAfter;  // empty: the BBS table as arranged
  EFI_STATUS expected;
};

class RemoteBootFailureTest : public RemoteBootTest, public ::testing::WithParamInterface<FailureCase> {};

// The second hard disk is ignored, so hard disk instance 0 is entry 0 and there is no instance 1.
// The CD is instance 0 of its type.
const std::vector<Entry> kDisksAndCd = {{BBS_HARDDISK, kFree}, {BBS_CDROM, kFree}, {BBS_HARDDISK, kIgnore}};

TEST_P(RemoteBootFailureTest, ReturnsItsStatusWithOnlyItsSideEffects) {
  const FailureCase &c = GetParam();
  boot(c.reply, c.bbs);
  // Both snapshots are taken after the driver has started, so the comparisons below see the
  // effects of BootFromOptions alone.
  auto before = priorities();
  size_t live = platform.liveAllocationCount();

  EXPECT_EQ(bootFromOptions(), c.expected) << emu::statusName(c.expected);
  // An empty prioritiesAfter stands for "unchanged". With an empty BBS table both readings agree,
  // since the snapshot is empty as well.
  EXPECT_EQ(priorities(), c.prioritiesAfter.empty() ? before : c.prioritiesAfter);
  EXPECT_FALSE(bootCurrentWritten());
  EXPECT_TRUE(csm.boots().empty());
  EXPECT_EQ(platform.liveAllocationCount(), live) << "nothing left allocated";
}

// The rows fall into two groups. A missing or unacceptable request is turned down before the walk,
// so the priorities stay as arranged; PxeWithParameter has a usable network entry and still
// changes nothing. An acceptable request that matches no entry fails only after the walk: for CD
// instance 1 the single CD is instance 0, so entries 0 and 1 end as kOff and the ignored entry 2
// keeps its value.
INSTANTIATE_TEST_SUITE_P(
    RemoteBoot, RemoteBootFailureTest,
    ::testing::Values(
        FailureCase{"NoBootOptionsStored", emu::AsfController::noBootOptions(), kDisksAndCd, {}, EFI_NOT_FOUND},
        FailureCase{"IanaBytesSwappedWrongly",
                    withIana(request(0x02), {0x00, 0x00, 0xBE, 0x11}),
                    kDisksAndCd,
                    {},
                    EFI_UNSUPPORTED},
        FailureCase{"NoOperation", request(0x00), kDisksAndCd, {}, EFI_UNSUPPORTED},
        FailureCase{"SafeMode", request(0x03), kDisksAndCd, {}, EFI_UNSUPPORTED},
        FailureCase{"Diagnostic", request(0x04), kDisksAndCd, {}, EFI_UNSUPPORTED},
        FailureCase{"Reserved", request(0x06), kDisksAndCd, {}, EFI_UNSUPPORTED},
        FailureCase{"Oem", request(0xC0), kDisksAndCd, {}, EFI_UNSUPPORTED},
        FailureCase{"PxeWithParameter", request(0x01, 1), {{BBS_EMBED_NETWORK, kFree}}, {}, EFI_UNSUPPORTED},
        // Nothing of the type at that instance: every entry not ignored is taken out.
        FailureCase{"NoCdAtInstance1", request(0x05, 1), kDisksAndCd, {kOff, kOff, kIgnore}, EFI_UNSUPPORTED},
        // Parameter bytes 00 01 read little-endian: instance 256.
        FailureCase{"HardDiskInstance256", request(0x02, 0x0100), kDisksAndCd, {kOff, kOff, kIgnore}, EFI_UNSUPPORTED},
        FailureCase{"EmptyBbsTable", request(0x02), {}, {}, EFI_UNSUPPORTED}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RemoteBootTest, NoLegacyBiosOrNoBbsInformationChangesNothing) {
  boot(request(0x02), kDisksAndCd);
  auto before = priorities();
  csm.failGetBbsInfo(EFI_DEVICE_ERROR);
  EXPECT_EQ(bootFromOptions(), EFI_UNSUPPORTED);
  // The empty plan takes the first fault away, so the next call can fail only through the protocol
  // lookup.
  csm.failGetBbsInfo(emu::FaultPlan());
  platform.faults().failProtocolLookup(gEfiLegacyBiosProtocolGuid, EFI_NOT_FOUND);
  EXPECT_EQ(bootFromOptions(), EFI_UNSUPPORTED);
  EXPECT_EQ(priorities(), before);
  EXPECT_FALSE(bootCurrentWritten());
  EXPECT_TRUE(csm.boots().empty());
}

TEST_F(RemoteBootTest, BbsWalkSkipsIgnoredEntriesAndPicksTheInstance) {
  // Hard disk instance 1 is the second hard-disk entry that is not ignored.
  boot(request(0x02, 1), {{BBS_HARDDISK, kFree},
                          {BBS_CDROM, 3},
                          {BBS_HARDDISK, kIgnore},
                          {BBS_HARDDISK, 7},
                          {BBS_EMBED_NETWORK, kFree},
                          {BBS_HARDDISK, kFree}});
  EXPECT_EQ(bootFromOptions(), EFI_SUCCESS);
  // Hard disks sit at entries 0, 2, 3 and 5. Entry 0 counts as instance 0, entry 2 is ignored and
  // not counted, so entry 3 is instance 1 and gets 0. The earlier priorities 3 and 7 play no part
  // in the choice, and entry 5, after the match, is still switched off.
  EXPECT_EQ(priorities(), (std::vector<uint16_t>{kOff, kOff, kIgnore, 0, kOff, kOff}));
  ASSERT_EQ(csm.boots().size(), 1u);
  EXPECT_EQ(csm.boots()[0].deviceType, BBS_HARDDISK);
}

// A request that must succeed, with the table it meets and the entry it must pick.
struct ChoiceCase {
  const char *name;
  std::vector<uint8_t> reply;
  std::vector<Entry> bbs;
  size_t chosen;  // index of the entry that gets priority 0
  uint16_t deviceType;
};

class RemoteBootChoiceTest : public RemoteBootTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(RemoteBootChoiceTest, BootsTheRequestedDevice) {
  const ChoiceCase &c = GetParam();
  boot(c.reply, c.bbs);
  EXPECT_EQ(bootFromOptions(), EFI_SUCCESS);
  auto p = priorities();
  // Checks the whole table, not just the chosen entry: a second entry left bootable would give the
  // CSM another device to try.
  for (size_t i = 0; i < p.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    if (c.bbs[i].priority == kIgnore) EXPECT_EQ(p[i], kIgnore);
    else EXPECT_EQ(p[i], i == c.chosen ? 0 : kOff);
  }
  ASSERT_EQ(csm.boots().size(), 1u);
  EXPECT_EQ(csm.boots()[0].deviceType, c.deviceType);
}

// Entry 0 is an ignored network device, so PXE must fall through to entry 1. The two CDs at 2 and
// 3 make instance 1 entry 3, and the only hard disk is entry 4.
const std::vector<Entry> kMixed = {{BBS_EMBED_NETWORK, kIgnore},
                                   {BBS_EMBED_NETWORK, kFree},
                                   {BBS_CDROM, kFree},
                                   {BBS_CDROM, kFree},
                                   {BBS_HARDDISK, kFree}};

INSTANTIATE_TEST_SUITE_P(
    RemoteBoot, RemoteBootChoiceTest,
    ::testing::Values(
        ChoiceCase{"PxeFirstNetworkEntry", request(0x01), kMixed, 1, BBS_EMBED_NETWORK},
        ChoiceCase{"CdInstance1", request(0x05, 1), kMixed, 3, BBS_CDROM},
        ChoiceCase{"HardDiskInstance0", request(0x02, 0), kMixed, 4, BBS_HARDDISK},
        // The ASF number is accepted in either byte order.
        ChoiceCase{"IanaAsSent", withIana(request(0x02), {0x00, 0x00, 0x11, 0xBE}), kMixed, 4, BBS_HARDDISK},
        ChoiceCase{"IanaLittleEndian", withIana(request(0x02), {0xBE, 0x11, 0x00, 0x00}), kMixed, 4, BBS_HARDDISK}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RemoteBootTest, LegacyBootGetsTheExact13BytePath) {
  boot(request(0x05), {{BBS_CDROM, kFree}});
  EXPECT_EQ(bootFromOptions(), EFI_SUCCESS);
  ASSERT_EQ(csm.boots().size(), 1u);
  const auto &call = csm.boots()[0];
  // BBS node: type 05, subtype 01, length 9, device type 3, status 0, empty string; then the end node.
  EXPECT_EQ(emu::hexBytes(call.path), "0501090003000000007fff0400");
  EXPECT_EQ(call.loadOptionsSize, 0u);
  EXPECT_FALSE(call.loadOptions);
  EXPECT_EQ(call.image, "MgmtAlert");
}

TEST_F(RemoteBootTest, BootCurrentAndReadyToBootComeBeforeLegacyBoot) {
  boot(request(0x02), {{BBS_HARDDISK, kFree}});
  // Drops the records of the driver's start, so the search below finds only what BootFromOptions
  // caused.
  platform.trace().clear();
  EXPECT_EQ(bootFromOptions(), EFI_SUCCESS);

  uint32_t attributes = 0;
  auto bootCurrent = board::variable(platform, u"BootCurrent", gEfiGlobalVariableGuid, &attributes);
  ASSERT_TRUE(bootCurrent);
  EXPECT_EQ(*bootCurrent, (std::vector<uint8_t>{0xFF, 0xFF}));
  EXPECT_EQ(attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);

  const auto readyToBoot = emu::toString(gEfiEventReadyToBootGuid);
  // 0 means "not seen"; the assertions after the loop reject it before the order is compared.
  size_t setAt = 0, ownHandlerAt = 0, bootAt = 0;
  for (const auto &r : platform.trace().records()) {
    if (r.kind == "variable.set" && r.data()["name"] == "BootCurrent" && setAt == 0) setAt = r.seq;
    // The group alone is not enough, as another image may listen to ReadyToBoot too; the image
    // name picks out the driver's own handler. The first match is kept.
    if (r.kind == "event.notify" && r.data()["group"] == readyToBoot && r.image == "MgmtAlert" && ownHandlerAt == 0)
      ownHandlerAt = r.seq;
    if (r.kind == "csm.legacy-boot") bootAt = r.seq;
  }
  ASSERT_NE(setAt, 0u);
  ASSERT_NE(ownHandlerAt, 0u) << "the driver's own ReadyToBoot handlers run";
  ASSERT_NE(bootAt, 0u);
  EXPECT_LT(setAt, ownHandlerAt);
  EXPECT_LT(ownHandlerAt, bootAt);
  // The driver's two handlers stay; the event that signalled the group was closed.
  EXPECT_EQ(platform.eventsInGroup(gEfiEventReadyToBootGuid), 2u);
}

TEST_F(RemoteBootTest, FailedLegacyBootFreesTheOptionAndReturnsItsStatus) {
  boot(request(0x02), {{BBS_HARDDISK, kFree}});
  csm.failLegacyBoot(EFI_DEVICE_ERROR);
  // Counted after the start, so memory the driver keeps for good is not taken for a leak.
  size_t live = platform.liveAllocationCount();
  EXPECT_EQ(bootFromOptions(), EFI_DEVICE_ERROR);
  // The CSM model records the call even though it is set to fail, which proves that the error came
  // from LegacyBoot and not from an earlier step.
  EXPECT_EQ(csm.boots().size(), 1u);
  EXPECT_TRUE(bootCurrentWritten());
  EXPECT_EQ(platform.liveAllocationCount(), live);
}

// The CSM disappears while ReadyToBoot runs: the boot attempt finds no legacy
// BIOS, after "BootCurrent" and ReadyToBoot.
VOID EFIAPI RemoveLegacyBios(EFI_EVENT, VOID *Context) {
  // The context is the fixture's CSM, handed over when the event is created. A notify function
  // gets no platform argument, so the platform comes from Platform::current().
  auto *csm = static_cast<LegacyBios *>(Context);
  emu::Platform::current().uninstallProtocol(csm->handle(), gEfiLegacyBiosProtocolGuid, csm->protocol());
}

TEST_F(RemoteBootTest, LegacyBiosGoneAtBootTimeIsUnsupported) {
  boot(request(0x02), {{BBS_HARDDISK, kFree}});
  EFI_EVENT remover = nullptr;
  // The protocol is still there for the BBS walk, which therefore succeeds; it goes away only when
  // BootFromOptions signals the group. The later lookup for the boot itself then finds nothing.
  ASSERT_EQ(platform.bootServices()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RemoveLegacyBios, &csm,
                                                   &gEfiEventReadyToBootGuid, &remover),
            EFI_SUCCESS);
  // Counted once the event exists, so anything its creation allocates is not mistaken for a leak.
  size_t live = platform.liveAllocationCount();
  EXPECT_EQ(bootFromOptions(), EFI_UNSUPPORTED);
  EXPECT_TRUE(bootCurrentWritten());
  EXPECT_TRUE(csm.boots().empty());
  EXPECT_EQ(platform.liveAllocationCount(), live);
}

TEST_F(RemoteBootTest, AllocationFailuresLeaveNothingBehind) {
  // Allocations in order: the BBS path, the option, its path copy, its description.
  struct Case {
    uint64_t failing;
    EFI_STATUS expected;
  };
  // Losing the BBS path gives the same status as finding no device, while losing any part of the
  // option is reported as out of resources.
  for (Case c : {Case{1, EFI_UNSUPPORTED}, Case{2, EFI_OUT_OF_RESOURCES}, Case{3, EFI_OUT_OF_RESOURCES},
                 Case{4, EFI_OUT_OF_RESOURCES}}) {
    SCOPED_TRACE("allocation " + std::to_string(c.failing) + " fails");
    // All rounds share one platform, so the table and the driver are set up only once. Later
    // rounds call BootFromOptions again on the same stored request, and a second boot() would add
    // another disk entry.
    if (c.failing == 1) boot(request(0x02), {{BBS_HARDDISK, kFree}});
    size_t live = platform.liveAllocationCount();
    // Armed after the start, so the driver's own start-up allocations are not the ones that fail.
    platform.faults().failAllocation(emu::FaultPlan::nth(EFI_OUT_OF_RESOURCES, c.failing));
    EXPECT_EQ(bootFromOptions(), c.expected);
    platform.faults().clear();
    EXPECT_EQ(platform.liveAllocationCount(), live);
    EXPECT_FALSE(bootCurrentWritten());
    EXPECT_TRUE(csm.boots().empty());
  }
}

TEST_F(RemoteBootTest, GetBootOptionsCopiesTheStoredRecord) {
  // The two parameter bytes differ, so a copy that swapped them would not compare equal.
  auto reply = request(0x05, 0x0102);
  boot(reply, {});
  auto *asfBoot = static_cast<ASF_BOOT_PROTOCOL *>(platform.locateProtocol(gAsfBootProtocolGuid));
  ASSERT_NE(asfBoot, nullptr);
  // The call takes no buffer size, so the caller must provide room for the whole 13-byte record.
  // The 0xAA fill keeps an unwritten byte from passing as a copied zero.
  std::vector<uint8_t> buffer(13, 0xAA);
  EXPECT_EQ(asfBoot->GetBootOptions(asfBoot, buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(buffer, reply);
}

}  // namespace
