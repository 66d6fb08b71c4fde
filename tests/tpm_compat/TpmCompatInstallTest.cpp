// Installation of the legacy TCG services: the setup option, the installation
// sequence, the Compatibility16 table, firmware-volume reads and what each
// failing step leaves behind.
#include <algorithm>
#include <string>

#include "TpmCompatFixture.h"
#include "emu/Guid.h"

using namespace tcgimg;

namespace {

// The kinds of the wanted records in trace order, repeats in a row shown once
// (one write may show as several runs of changed bytes).
std::vector<std::string> kindsOf(const emu::Trace &t, std::initializer_list<const char *> wanted) {
  std::vector<std::string> out;
  for (const auto &r : t.records())
    if (std::find(wanted.begin(), wanted.end(), r.kind) != wanted.end() && (out.empty() || out.back() != r.kind))
      out.push_back(r.kind);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Setup option: byte 517 of a 2,779-byte "Setup"; only a byte read as 1 arms.

struct OptionCase {
  const char *name;
  bool present;
  size_t size;
  uint8_t option;
  EFI_STATUS entry;  // the entry point's status
  bool armed;
};

class TpmCompatOption : public TpmCompatTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(TpmCompatOption, EntryArmsOnlyOnOptionOne) {
  const auto &c = GetParam();
  if (c.present) setSetup(c.option, c.size);
  else platform.variables().erase(u"Setup", gSetupVariableGuid);
  load();
  EXPECT_EQ(entryStatus, c.entry);
  EXPECT_EQ(platform.eventsInGroup(gEfiEventReadyToBootGuid), c.armed ? 1u : 0u);
  readyToBoot();
  EXPECT_EQ(count("csm.far-call"), c.armed ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Setup, TpmCompatOption,
                         ::testing::Values(OptionCase{"OptionOne", true, 2779, 1, EFI_SUCCESS, true},
                                           OptionCase{"OptionZero", true, 2779, 0, EFI_SUCCESS, false},
                                           OptionCase{"OptionTwo", true, 2779, 2, EFI_SUCCESS, false},
                                           OptionCase{"OptionFF", true, 2779, 0xFF, EFI_SUCCESS, false},
                                           // Shorter variables: the byte counts only when it was read.
                                           OptionCase{"ShortHoldingByte", true, 518, 1, EFI_SUCCESS, true},
                                           OptionCase{"ShortWithoutByte", true, 517, 1, EFI_SUCCESS, false},
                                           // Longer than the 2,779-byte buffer: nothing is read, nothing armed.
                                           OptionCase{"TooLong", true, 3000, 1, EFI_BUFFER_TOO_SMALL, false},
                                           OptionCase{"Absent", false, 0, 0, EFI_NOT_FOUND, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TpmCompatTest, OptionUnreadableLeavesDriverIdle) {
  platform.faults().failGetVariable(u"Setup", EFI_DEVICE_ERROR);
  load();
  EXPECT_EQ(entryStatus, EFI_DEVICE_ERROR);
  EXPECT_EQ(platform.eventsInGroup(gEfiEventReadyToBootGuid), 0u);
}

TEST_F(TpmCompatTest, SecondReadyToBootDoesNothing) {
  load();
  readyToBoot();
  EXPECT_EQ(platform.eventsInGroup(gEfiEventReadyToBootGuid), 0u);  // closed by its own notification
  size_t reads = fv.reads().size();
  readyToBoot();
  EXPECT_EQ(fv.reads().size(), reads);
  EXPECT_EQ(csm.allocations().size(), 2u);
}

TEST_F(TpmCompatTest, FailedInstallationIsNotRetried) {
  load();
  fv.removeFile(kAuxiliaryFile);
  readyToBoot();
  fv.addRawFile(kAuxiliaryFile, images.aux);
  readyToBoot();
  EXPECT_EQ(csm.allocations().size(), 1u);
  EXPECT_EQ(count("csm.far-call"), 0u);
}

// ---------------------------------------------------------------------------
// The installation sequence

TEST_F(TpmCompatTest, InstallPlacesLinksAndPublishesImages) {
  load();
  readyToBoot();
  region.check();

  // Order of the steps that touch the CSM and the region (steps 5 to 22).
  EXPECT_EQ(
      kindsOf(platform.trace(), {"csm.get-legacy-region", "csm.copy-legacy-region", "legacy-region.unlock",
                                 "csm.far-call", "legacy-region.lock", "legacy.write", "csm.compat16-write"}),
      (std::vector<std::string>{"csm.get-legacy-region", "csm.copy-legacy-region", "legacy-region.unlock",
                                "csm.far-call", "legacy-region.lock", "csm.get-legacy-region", "legacy-region.unlock",
                                "legacy.write", "csm.compat16-write", "legacy-region.lock"}));

  // 16-bit image: a block of file size + 16, 16-byte aligned, in the region.
  ASSERT_EQ(csm.allocations().size(), 2u);
  uint32_t l = legacyImageAddress();
  EXPECT_EQ(csm.allocations()[0].size, images.legacy16.size() + 16);
  EXPECT_EQ(l % 16, 0u);
  const uint8_t *legacy = legacyImage();
  uint8_t *r = residentCopy();
  uint32_t rAddr = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(r));
  ASSERT_TRUE(platform.isLivePool(r));
  // Patched fields: ResidentBase, the slot (resident + EntryOffset 0x50), HostWord.
  EXPECT_EQ(getLe<uint32_t>(legacy + kResidentBase), rAddr);
  EXPECT_EQ(getLe<uint32_t>(legacy + 0x30), rAddr + 0x50);
  EXPECT_EQ(getLe<uint16_t>(legacy + kHostWord), 0xE300);
  // Published0-2 as the routine left them; every other byte as in the file.
  for (size_t i = 0; i < images.legacy16.size(); ++i) {
    bool patched = (i >= kResidentBase && i < kResidentBase + 4) || (i >= 0x30 && i < 0x34) ||
                   (i >= kPublished0 && i < kInitOffset) || (i >= kHostWord && i < kHostWord + 2);
    if (!patched) EXPECT_EQ(legacy[i], images.legacy16[i]) << "16-bit image byte " << i;
  }

  // Far call: segment L/16, offset InitOffset (0x40), zeroed registers, no stack.
  ASSERT_EQ(csm.farCalls().size(), 1u);
  const auto &call = csm.farCalls()[0];
  EXPECT_EQ(call.segment, l / 16);
  EXPECT_EQ(call.offset, 0x40);
  EFI_IA32_REGISTER_SET zero{};
  EXPECT_TRUE(call.regsGiven);
  EXPECT_EQ(std::memcmp(&call.regs, &zero, sizeof zero), 0);
  EXPECT_FALSE(call.stack);
  EXPECT_EQ(call.stackSize, 0u);

  // Resident header.
  uint32_t x = getLe<uint32_t>(r + kAuxImageBase), s = getLe<uint32_t>(r + kScratchBase);
  auto *aux = reinterpret_cast<const uint8_t *>(uintptr_t{x});
  ASSERT_TRUE(platform.isLivePool(aux));
  EXPECT_TRUE(std::equal(images.aux.begin(), images.aux.end(), aux));
  EXPECT_TRUE(platform.isLivePool(reinterpret_cast<void *>(uintptr_t{s})));
  EXPECT_TRUE(platform.isLivePool(reinterpret_cast<void *>(uintptr_t{s} + 1023)));
  EXPECT_EQ(getLe<uint32_t>(r + kScratchSize), 1024u);
  EXPECT_EQ(getLe<uint32_t>(r + kReserved32), 0u);
  EXPECT_EQ(getLe<uint32_t>(r + kReserved60), 0u);
  EXPECT_EQ(getLe<uint32_t>(r + kLogAreaStart), static_cast<uint32_t>(kLasa));
  EXPECT_EQ(getLe<uint32_t>(r + kLogAreaLength), kLaml);
  uint64_t callback = getLe<uint64_t>(r + kLogEventCallback);
  EXPECT_EQ(platform.imageAt(reinterpret_cast<void *>(callback)), "TpmCompat");
  // Bytes the driver does not own stay as in the file (the hand-off fields
  // 48-55 are written only at LegacyBoot).
  for (size_t i : {0, 1, 2, 3, 20, 31, 44, 47, 48, 55, 56, 59, 0x50, 0x7F})
    EXPECT_EQ(r[i], images.resident[i]) << "resident byte " << i;

  // Entry block: a second 24-byte aligned block holding Segment and the routine's values.
  uint32_t b = csm.allocations()[1].address;
  EXPECT_EQ(csm.allocations()[1].size, 24u);
  EXPECT_EQ(b % 16, 0u);
  auto entry = csm.peekLegacy(b, 24);
  EXPECT_EQ(getLe<uint16_t>(entry.data()), l / 16);
  EXPECT_EQ(getLe<uint16_t>(entry.data() + 2), kRoutinePublished[0]);
  EXPECT_EQ(getLe<uint16_t>(entry.data() + 4), kRoutinePublished[1]);
  EXPECT_EQ(getLe<uint16_t>(entry.data() + 6), kRoutinePublished[2]);

  // The Compatibility16 table advertises B/16:0 and its checksum still holds.
  auto table = csm.compatibility16Table(kTableAddress);
  EXPECT_EQ(uint16_t{table.TpmSegment}, b / 16);
  EXPECT_EQ(uint16_t{table.TpmOffset}, 0);
  EXPECT_TRUE(csm.compatibility16ChecksumValid(kTableAddress));

  EXPECT_EQ(platform.eventsInGroup(gEfiEventLegacyBootGuid), 1u);
  EXPECT_TRUE(region.locked(0xE0000));
  EXPECT_TRUE(region.locked(0xFFFFF));
}

// Every address stored in a 32-bit field is the whole address of its block,
// which lies below 4 GiB: resident copy, auxiliary copy and scratch block are
// the three runtime-code allocations, in that order.
TEST_F(TpmCompatTest, StoredAddressesAreWholeAndBelow4GiB) {
  ASSERT_INSTALL_STATUS(install(), EFI_SUCCESS);
  std::vector<std::pair<uint64_t, uint64_t>> blocks;  // address, size
  for (const auto *rec : platform.trace().ofKind("pool.allocate"))
    if (rec->data().value("type", "") == "EfiRuntimeServicesCode")
      blocks.push_back({rec->data()["address"].get<uint64_t>(), rec->data()["size"].get<uint64_t>()});
  ASSERT_EQ(blocks.size(), 3u);
  for (auto [address, size] : blocks) EXPECT_LE(address + size, 1ull << 32);
  const uint8_t *r = residentCopy();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r), blocks[0].first);
  EXPECT_EQ(getLe<uint32_t>(legacyImage() + kResidentBase), blocks[0].first);
  EXPECT_EQ(getLe<uint32_t>(r + kAuxImageBase), blocks[1].first);
  EXPECT_EQ(getLe<uint32_t>(r + kScratchBase), blocks[2].first);
  EXPECT_EQ(blocks[2].second, 1024u);
}

TEST_F(TpmCompatTest, InstallAgainAfterSuccessIsUnsupported) {
  if (!statusVisible()) GTEST_SKIP() << "the shipped image runs the installation only from its one-shot notification";
  ASSERT_INSTALL_STATUS(install(), EFI_SUCCESS);
  size_t allocations = csm.allocations().size();
  EXPECT_INSTALL_STATUS(callInstall(), EFI_UNSUPPORTED);
  EXPECT_EQ(csm.allocations().size(), allocations);
  EXPECT_EQ(platform.eventsInGroup(gEfiEventLegacyBootGuid), 1u);
}

// The slot may lie anywhere in the 16-bit image; it is patched before the copy,
// so the legacy copy holds it without the driver writing the (locked) region.
// Slot 4 is ResidentBase itself, which is written after the slot.
struct SlotCase {
  uint16_t slot;
  uint32_t addend;  // the slot then holds resident + addend
};

class TpmCompatSlot : public TpmCompatTest, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(TpmCompatSlot, SlotHoldsResidentEntry) {
  putLe<uint16_t>(images.legacy16, kResidentEntrySlot, GetParam().slot);
  ASSERT_INSTALL_STATUS(install(), EFI_SUCCESS);
  uint32_t rAddr = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(residentCopy()));
  EXPECT_EQ(getLe<uint32_t>(legacyImage() + GetParam().slot), rAddr + GetParam().addend);
}

INSTANTIATE_TEST_SUITE_P(Slots, TpmCompatSlot,
                         ::testing::Values(SlotCase{0, 0x50}, SlotCase{4, 0}, SlotCase{22, 0x50}, SlotCase{0x31, 0x50},
                                           SlotCase{0x60 - 4, 0x50}),
                         [](const auto &info) { return "Slot" + std::to_string(info.param.slot); });

// ---------------------------------------------------------------------------
// Compatibility16 table search and patching

struct TableCase {
  const char *name;
  struct Candidate {
    uint32_t address;
    bool valid;
    uint8_t length;
  };
  std::vector<Candidate> candidates;
  int patched;  // index into candidates, -1: none
};

class TpmCompatTable : public TpmCompatTest, public ::testing::WithParamInterface<TableCase> {
 protected:
  // The case's candidates replace the fixture's table.
  TpmCompatTable() { csm.pokeLegacy(kTableAddress, std::vector<uint8_t>(sizeof(EFI_COMPATIBILITY16_TABLE), 0)); }
};

TEST_P(TpmCompatTable, FirstValidCandidateIsPatched) {
  const auto &c = GetParam();
  for (const auto &cand : c.candidates) csm.placeCompatibility16Table(cand.address, cand.valid, cand.length);
  ASSERT_INSTALL_STATUS(install(), EFI_SUCCESS);
  region.check();
  uint32_t b = csm.allocations().at(1).address;
  EXPECT_EQ(getLe<uint16_t>(csm.peekLegacy(b, 2).data()), legacyImageAddress() / 16);  // entry block placed anyway
  for (size_t i = 0; i < c.candidates.size(); ++i) {
    SCOPED_TRACE("candidate " + std::to_string(i));
    const auto &cand = c.candidates[i];
    auto t = csm.compatibility16Table(cand.address);
    EXPECT_EQ(uint16_t{t.TpmSegment}, static_cast<int>(i) == c.patched ? b / 16 : 0u);
    EXPECT_EQ(csm.compatibility16ChecksumValid(cand.address), cand.valid || cand.length == 0);
  }
  EXPECT_EQ(csm.compat16Writes().size(), c.patched >= 0 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Search, TpmCompatTable,
    ::testing::Values(TableCase{"OneValid", {{0xF0000, true, 83}}, 0},
                      TableCase{"BadChecksumBelowValid", {{0xF0000, false, 83}, {0xF8000, true, 83}}, 1},
                      TableCase{"TwoValidFirstWins", {{0xF0100, true, 83}, {0xF0200, true, 83}}, 0},
                      // A sum over no bytes: valid whatever the checksum byte holds.
                      TableCase{"TableLengthZeroIsValid", {{0xF4000, false, 0}}, 0},
                      TableCase{"LongerTableLength", {{0xF0000, true, 0xF0}}, 0},
                      TableCase{"NoValidCandidate", {{0xF0000, false, 83}, {0xF1000, false, 83}}, -1},
                      TableCase{"NoCandidate", {}, -1}),
    [](const auto &info) { return std::string(info.param.name); });

// Candidates near the end of the region: one whose TableLength reaches past
// 0xFFFFF and one whose TPM fields would lie past it (in the last 16 bytes).
// Neither is a table: the search reads nothing beyond 0xFFFFF (the page after
// the region is not mapped) and patches neither.
TEST_F(TpmCompatTest, CandidatesReachingPastRegionEndAreNotTables) {
  csm.pokeLegacy(kTableAddress, std::vector<uint8_t>(sizeof(EFI_COMPATIBILITY16_TABLE), 0));
  std::vector<uint8_t> tail(0x60, 0);  // 0xFFFA0-0xFFFFF
  for (size_t at : {0x00u, 0x50u}) {
    tail[at] = '$', tail[at + 1] = 'E', tail[at + 2] = 'F', tail[at + 3] = 'I';
  }
  tail[5] = 0xFF;                                                      // TableLength of the first
  tail[4] = static_cast<uint8_t>(0 - ('$' + 'E' + 'F' + 'I' + 0xFF));  // its first 6 bytes sum to 0
  csm.pokeLegacy(0xFFFA0, tail);
  ASSERT_INSTALL_STATUS(install(), EFI_SUCCESS);
  region.check();
  EXPECT_EQ(csm.peekLegacy(0xFFFA0, tail.size()), tail);
}

// ---------------------------------------------------------------------------
// Firmware-volume reads

TEST_F(TpmCompatTest, FileInLaterVolumeIsFound) {
  auto &second = platform.add<emu::FirmwareVolume>();
  second.addRawFile(kLegacy16File, images.legacy16);
  load();
  fv.removeFile(kLegacy16File);
  EXPECT_INSTALL_STATUS(callInstall(), EFI_SUCCESS);
  EXPECT_EQ(second.reads().at(0).sectionType, EFI_SECTION_RAW);
  EXPECT_EQ(second.reads().at(0).instance, 0u);
}

// A volume whose protocol cannot be had ends the search: later volumes are
// not tried, and the handle buffer is freed.
TEST_F(TpmCompatTest, VolumeLookupFailureStopsSearch) {
  auto &second = platform.add<emu::FirmwareVolume>();
  second.addRawFile(kLegacy16File, images.legacy16);
  load();
  fv.removeFile(kLegacy16File);
  fv.failLookup(EFI_UNSUPPORTED);
  size_t live = platform.liveAllocationCount();
  EXPECT_INSTALL_STATUS(callInstall(), EFI_LOAD_ERROR);
  EXPECT_TRUE(second.reads().empty());
  EXPECT_TRUE(csm.allocations().empty());
  EXPECT_EQ(platform.liveAllocationCount(), live);
}

// A volume whose framing does not hold answers EFI_VOLUME_CORRUPTED; the
// driver takes it as any failed read: the next volume is tried, and with none
// left holding the file the installation ends with EFI_NOT_FOUND.
TEST_F(TpmCompatTest, CorruptedVolumeIsPassedOver) {
  auto &second = platform.add<emu::FirmwareVolume>();
  second.addRawFile(kLegacy16File, images.legacy16);
  second.addRawFile(kResidentFile, images.resident);
  second.addRawFile(kAuxiliaryFile, images.aux);
  load();
  std::vector<uint8_t> broken(fv.image().begin(), fv.image().end());
  broken[40] ^= 0xFF;  // the "_FVH" signature
  fv.setImage(broken);
  EXPECT_INSTALL_STATUS(callInstall(), EFI_SUCCESS);
  ASSERT_FALSE(fv.reads().empty());
  EXPECT_EQ(fv.reads().at(0).returned, EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(second.reads().size(), 3u);
}

TEST_F(TpmCompatTest, CorruptedOnlyVolumeEndsInstallation) {
  load();
  std::vector<uint8_t> broken(fv.image().begin(), fv.image().end());
  broken[0x48 + 20] = 0x10;  // the first file's size below its header (its header checksum off too)
  fv.setImage(broken);
  EXPECT_INSTALL_STATUS(callInstall(), EFI_NOT_FOUND);
  ASSERT_EQ(fv.reads().size(), 1u);
  EXPECT_EQ(fv.reads().at(0).returned, EFI_VOLUME_CORRUPTED);
  EXPECT_TRUE(csm.allocations().empty());
}

TEST_F(TpmCompatTest, NoVolumeHoldsFileFreesHandleBuffer) {
  load();
  fv.removeFile(kLegacy16File);
  size_t live = platform.liveAllocationCount();
  EXPECT_INSTALL_STATUS(callInstall(), EFI_NOT_FOUND);
  EXPECT_EQ(platform.liveAllocationCount(), live);
}

// ---------------------------------------------------------------------------
// Failing steps: which stop the installation, and what stays behind.

using Arrange = void (*)(emu::Platform &p, emu::Tcg &tcg, emu::LegacyRegion &region, emu::LegacyBios &csm,
                         emu::FirmwareVolume &fv);

struct FailureCase {
  const char *name;
  Arrange arrange;
  EFI_STATUS status;
  size_t allocations;  // legacy blocks handed out
  bool copied;         // the 16-bit image reached legacy memory
  bool farCall;
  bool legacyBootEvent;
  bool advertised;  // the Compatibility16 table points at the entry block
};

class TpmCompatFailure : public TpmCompatTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TpmCompatFailure, StepFailure) {
  const auto &c = GetParam();
  load();
  c.arrange(platform, tcg, region, csm, fv);
  EXPECT_INSTALL_STATUS(callInstall(), c.status);
  region.check();
  EXPECT_EQ(csm.allocations().size(), c.allocations);
  EXPECT_EQ(!csm.copies().empty() && csm.copies()[0].returned == EFI_SUCCESS, c.copied);
  EXPECT_EQ(csm.farCalls().size(), c.farCall ? 1u : 0u);
  EXPECT_EQ(platform.eventsInGroup(gEfiEventLegacyBootGuid), c.legacyBootEvent ? 1u : 0u);
  EXPECT_EQ(csm.compatibility16Table(kTableAddress).TpmSegment != 0, c.advertised);
  EXPECT_TRUE(csm.compatibility16ChecksumValid(kTableAddress));
}

#define ARRANGE(...)                                                                                              \
  [](emu::Platform &p, emu::Tcg &tcg, emu::LegacyRegion &region, emu::LegacyBios &csm, emu::FirmwareVolume &fv) { \
    (void)p, (void)tcg, (void)region, (void)csm, (void)fv;                                                        \
    __VA_ARGS__;                                                                                                  \
  }

INSTANTIATE_TEST_SUITE_P(
    Steps, TpmCompatFailure,
    ::testing::Values(
        // Stop before anything is reserved.
        FailureCase{"TcgMissing", ARRANGE(tcg.uninstall()), EFI_NOT_FOUND, 0, false, false, false, false},
        FailureCase{"TcpaTableMissing", ARRANGE(tcg.setTcpaTablePresent(false)), EFI_NOT_FOUND, 0, false, false, false,
                    false},
        FailureCase{"LegacyBiosMissing",
                    ARRANGE(p.faults().failProtocolLookup(gEfiLegacyBiosProtocolGuid, EFI_NOT_FOUND)), EFI_NOT_FOUND, 0,
                    false, false, false, false},
        FailureCase{"Legacy16FileMissing", ARRANGE(fv.removeFile(kLegacy16File)), EFI_NOT_FOUND, 0, false, false, false,
                    false},
        FailureCase{"ReadSectionFails", ARRANGE(fv.failReadSection(EFI_DEVICE_ERROR)), EFI_NOT_FOUND, 0, false, false,
                    false, false},
        FailureCase{"GetLegacyRegionFails",
                    ARRANGE(csm.failGetLegacyRegion(emu::FaultPlan::nth(EFI_OUT_OF_RESOURCES, 1))),
                    EFI_OUT_OF_RESOURCES, 0, false, false, false, false},
        // The legacy block stays reserved; nothing is copied or published.
        FailureCase{"ResidentFileMissing", ARRANGE(fv.removeFile(kResidentFile)), EFI_NOT_FOUND, 1, false, false, false,
                    false},
        FailureCase{"AuxiliaryFileMissing", ARRANGE(fv.removeFile(kAuxiliaryFile)), EFI_NOT_FOUND, 1, false, false,
                    false, false},
        // The allocation right after a section was read is the driver's copy of it.
        FailureCase{
            "ResidentCopyAllocationFails",
            ARRANGE(fv.afterRead(kResidentFile,
                                 [&p] { p.faults().failAllocation(emu::FaultPlan::once(EFI_OUT_OF_RESOURCES)); })),
            EFI_OUT_OF_RESOURCES, 1, false, false, false, false},
        FailureCase{
            "AuxiliaryCopyAllocationFails",
            ARRANGE(fv.afterRead(kAuxiliaryFile,
                                 [&p] { p.faults().failAllocation(emu::FaultPlan::once(EFI_OUT_OF_RESOURCES)); })),
            EFI_OUT_OF_RESOURCES, 1, false, false, false, false},
        FailureCase{"ScratchAllocationFails", ARRANGE(p.faults().failAllocationsOfSize(1024)), EFI_OUT_OF_RESOURCES, 1,
                    false, false, false, false},
        // Copied but never initialised.
        FailureCase{"LegacyRegionMissing",
                    ARRANGE(p.faults().failProtocolLookup(gEfiLegacyRegionProtocolGuid, EFI_NOT_FOUND)), EFI_NOT_FOUND,
                    1, true, false, false, false},
        FailureCase{"FirstUnLockFails", ARRANGE(region.failUnLock(emu::FaultPlan::nth(EFI_DEVICE_ERROR, 1))),
                    EFI_DEVICE_ERROR, 1, true, false, false, false},
        // No LegacyBoot event: nothing could hand off the log position or withdraw
        // the log-event service, so the entry block is neither placed nor advertised.
        FailureCase{"LegacyBootEventFails",
                    ARRANGE(p.faults().failEventCreation(gEfiEventLegacyBootGuid, EFI_OUT_OF_RESOURCES)),
                    EFI_OUT_OF_RESOURCES, 1, true, true, false, false},
        // Installed (LegacyBoot armed) but the entry block has no home.
        FailureCase{"EntryBlockAllocationFails",
                    ARRANGE(csm.failGetLegacyRegion(emu::FaultPlan::nth(EFI_OUT_OF_RESOURCES, 2))),
                    EFI_OUT_OF_RESOURCES, 1, true, true, true, false},
        // Failures that do not stop the installation.
        FailureCase{"CopyLegacyRegionFails", ARRANGE(csm.failCopyLegacyRegion(EFI_DEVICE_ERROR)), EFI_SUCCESS, 2, false,
                    true, true, true},
        FailureCase{"FarCallCarrySet", ARRANGE(csm.setFarCallRoutine([](auto &) { return true; })), EFI_SUCCESS, 2,
                    true, true, true, true},
        FailureCase{"LockFails", ARRANGE(region.failLock(EFI_DEVICE_ERROR)), EFI_SUCCESS, 2, true, true, true, true}),
    [](const auto &info) { return std::string(info.param.name); });

// The UnLock before the entry block fails: the installation goes on (the
// LegacyBoot hand-off stays armed), and nothing is written to the still-locked
// region: the entry block and the table's TPM fields stay as they were.
TEST_F(TpmCompatTest, SecondUnLockFailingLeavesTheLockedRegionUnwritten) {
  region.failUnLock(emu::FaultPlan::nth(EFI_DEVICE_ERROR, 2));
  EXPECT_INSTALL_STATUS(install(), EFI_SUCCESS);
  EXPECT_TRUE(region.lostWrites().empty()) << "a write reached the locked region";
  uint32_t b = csm.allocations().at(1).address;
  EXPECT_EQ(csm.peekLegacy(b, 8), std::vector<uint8_t>(8, 0));
  EXPECT_EQ(uint16_t{csm.compatibility16Table(kTableAddress).TpmSegment}, 0);
  EXPECT_TRUE(csm.compatibility16ChecksumValid(kTableAddress));
  EXPECT_EQ(platform.eventsInGroup(gEfiEventLegacyBootGuid), 1u);
}

// ---------------------------------------------------------------------------
// Notification levels and alignment

// The installation runs at level 5, after every TPL_CALLBACK ReadyToBoot
// notification of the platform; the hand-off at TPL_CALLBACK.
TEST_F(TpmCompatTest, NotificationLevels) {
  load();
  readyToBoot();
  std::vector<std::pair<std::string, uint64_t>> levels;  // (group, tpl) of the driver's events
  for (const auto *r : platform.trace().ofKind("event.create")) {
    if (r->image != "TpmCompat" || !r->data()["group"].is_string()) continue;
    auto group = emu::parseGuid(r->data()["group"].get<std::string>());
    ASSERT_TRUE(group.has_value());
    levels.push_back({*group == gEfiEventReadyToBootGuid  ? "ReadyToBoot"
                      : *group == gEfiEventLegacyBootGuid ? "LegacyBoot"
                                                          : "other",
                      r->data()["tpl"].get<uint64_t>()});
  }
  EXPECT_EQ(levels, (std::vector<std::pair<std::string, uint64_t>>{{"ReadyToBoot", 5}, {"LegacyBoot", TPL_CALLBACK}}));
}

// Both legacy blocks must start on a paragraph: their addresses become
// real-mode segments. Free space that starts off a paragraph and a 16-bit
// image of odd size show that the driver asks the CSM for the alignment.
TEST_F(TpmCompatTest, LegacyBlocksStartOnAParagraph) {
  images.legacy16.resize(0x65, 0x5A);
  csm.reserve(emu::LegacyBios::kBase, 3);
  load();
  readyToBoot();
  ASSERT_EQ(csm.allocations().size(), 2u);
  for (const auto &a : csm.allocations()) EXPECT_EQ(a.address % 16, 0u) << std::hex << a.address;
  EXPECT_EQ(csm.farCalls().at(0).segment * 16u, csm.allocations()[0].address);
  EXPECT_EQ(csm.compatibility16Table(kTableAddress).TpmSegment * 16u, csm.allocations()[1].address);
}
