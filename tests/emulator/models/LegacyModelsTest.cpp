// The CSM and legacy-region models, as the driver tests rely on them.
#include <algorithm>
#include <cstring>
#include <vector>

#include "PlatformTest.h"
#include "emu/Trace.h"
#include "models/LegacyBios.h"
#include "models/LegacyRegion.h"

namespace {

class LegacyModels : public PlatformTest {
 protected:
  emu::LegacyRegion &region = platform.add<emu::LegacyRegion>();
  emu::LegacyBios &csm = platform.add<emu::LegacyBios>();
  EFI_LEGACY_REGION_PROTOCOL *lr = region.protocol();
  EFI_LEGACY_BIOS_PROTOCOL *lb = csm.protocol();
  uint8_t *at(uint32_t address) { return reinterpret_cast<uint8_t *>(uintptr_t{address}); }
};

// ---------------------------------------------------------------------------
// Legacy-region lock

TEST_F(LegacyModels, WriteWhileLockedIsLostAndReported) {
  at(0xE1000)[0] = 0xAB;
  EXPECT_EQ(region.check(), 1u);
  EXPECT_EQ(at(0xE1000)[0], 0x00);
  ASSERT_EQ(region.lostWrites().size(), 1u);
  EXPECT_EQ(region.lostWrites()[0].address, 0xE1000u);
  expectViolation("legacy-region.write-while-locked");
}

// Any store instruction is rejected when it is made (the C library's fill and
// copy use vector and rep-string stores; these cross a page boundary): one
// violation per write with every byte, memory unchanged, nothing left for the
// next check point to find.
TEST_F(LegacyModels, StoresOfAnyWidthAreRejectedAtOnce) {
  static uint8_t source[0x2000];
  std::memset(source, 0x77, sizeof source);
  struct {
    const char *name;
    uint32_t address;
    size_t length;
    uint8_t value;
    void (*write)(uint8_t *to, size_t n);
  } cases[] = {
      {"Fill16", 0xE4FF8, 16, 0x11, [](uint8_t *to, size_t n) { std::memset(to, 0x11, n); }},
      {"Fill8K", 0xE9800, 0x2000, 0x22, [](uint8_t *to, size_t n) { std::memset(to, 0x22, n); }},
      {"Copy8K", 0xF0800, 0x2000, 0x77, [](uint8_t *to, size_t n) { std::memcpy(to, source, n); }},
      {"Word", 0xFFFF8, 8, 0x33,
       [](uint8_t *to, size_t) { *reinterpret_cast<volatile uint64_t *>(to) = 0x3333333333333333; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    c.write(at(c.address), c.length);
    auto violations = platform.takeViolations("legacy-region.write-while-locked");
    ASSERT_EQ(violations.size(), 1u) << "recorded when the write was made";
    EXPECT_NE(violations[0].message.find("bytes "), std::string::npos) << violations[0].message;
    ASSERT_FALSE(region.lostWrites().empty());
    EXPECT_EQ(region.lostWrites().back().address, c.address);
    EXPECT_EQ(region.lostWrites().back().bytes, std::vector<uint8_t>(c.length, c.value));
    EXPECT_EQ(std::vector<uint8_t>(at(c.address), at(c.address) + c.length), std::vector<uint8_t>(c.length, 0));
  }
  EXPECT_EQ(region.check(), std::size(cases));
  EXPECT_EQ(region.check(), 0u);
  EXPECT_EQ(platform.trace().ofKind("legacy.write-lost").size(), std::size(cases));
}

// One store instruction, reached at the same stack depth each time.
[[gnu::noinline]] void storeByte(uint8_t *to) { *reinterpret_cast<volatile uint8_t *>(to) = 0x44; }

// One instruction at one stack depth can store for different images (a boot
// service or C library routine called by each): every rejected store names
// the image it was made for, and stores for two images are two writes.
TEST_F(LegacyModels, RejectedStoresNameTheImageTheyWereMadeFor) {
  const std::string images[] = {"ImageA", "ImageB"};
  for (uint32_t i = 0; i < std::size(images); ++i) {
    emu::Platform::CallerScope scope(platform, images[i]);
    storeByte(at(0xE1000 + i));
  }
  auto violations = platform.takeViolations("legacy-region.write-while-locked");
  ASSERT_EQ(violations.size(), 2u);
  EXPECT_EQ(violations[0].image, "ImageA");
  EXPECT_EQ(violations[1].image, "ImageB");
  EXPECT_EQ(region.check(), 2u);
}

// The platform's own writes open the protected pages around themselves.
TEST_F(LegacyModels, PlatformWritesLandInLockedBlocks) {
  uint8_t bytes[0x20];
  std::memset(bytes, 0x5C, sizeof bytes);
  region.poke(0xE3FF0, bytes);  // across two blocks
  csm.pokeLegacy(0xF8000, bytes);
  EXPECT_EQ(region.check(), 0u);
  EXPECT_EQ(at(0xE3FF0)[0x1F], 0x5C);
  EXPECT_EQ(at(0xF8000)[0], 0x5C);
  at(0xF8000)[0] = 0;  // still locked afterwards
  expectViolation("legacy-region.write-while-locked");
  EXPECT_EQ(at(0xF8000)[0], 0x5C);
}

TEST_F(LegacyModels, WriteWhileUnlockedLandsAndIsTracedAtLock) {
  UINT32 granularity = 0;
  ASSERT_EQ(lr->UnLock(lr, 0xE0000, 0x20000, &granularity), EFI_SUCCESS);
  EXPECT_EQ(granularity, 0x4000u);
  std::memcpy(at(0xF1230), "\x01\x02", 2);
  ASSERT_EQ(lr->Lock(lr, 0xE0000, 0x20000, nullptr), EFI_SUCCESS);
  auto writes = platform.trace().ofKind("legacy.write");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]->data()["segment"], 0xF000);
  EXPECT_EQ(writes[0]->data()["offset"], 0x1230);
  EXPECT_EQ(writes[0]->data()["bytes"], "0102");
  EXPECT_EQ(at(0xF1230)[1], 0x02);
}

// Lock bits per 16 KiB block: unlocking 0xE4000-0xE7FFF leaves its neighbours locked.
TEST_F(LegacyModels, UnLockCoversTouchedBlocksOnly) {
  ASSERT_EQ(lr->UnLock(lr, 0xE4000, 0x4000, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(region.locked(0xE3FFF));
  EXPECT_FALSE(region.locked(0xE4000));
  EXPECT_FALSE(region.locked(0xE7FFF));
  EXPECT_TRUE(region.locked(0xE8000));
}

// The platform keeps its memory between boots (one platform lives at a time);
// the next boot must still find none of this one's bytes: not in the legacy
// region, written and then locked, and not in the HOB list's free room.
TEST_F(LegacyModels, TheNextBootFindsNoneOfThisBootsMemory) {
  constexpr EFI_GUID kFill = {0x4B0B4B0B, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x45}};
  platform.hobs().addGuidHob(kFill, std::vector<uint8_t>(0x8000, 0x5A));
  ASSERT_EQ(lr->UnLock(lr, 0xE0000, 0x20000, nullptr), EFI_SUCCESS);
  std::memset(at(0xF0000), 0xA5, 0x10000);
  ASSERT_EQ(lr->Lock(lr, 0xE0000, 0x20000, nullptr), EFI_SUCCESS);

  reboot();
  auto nonZero = [](const uint8_t *p, const uint8_t *end) {
    return std::find_if(p, end, [](uint8_t b) { return b != 0; }) - p;
  };
  EXPECT_EQ(nonZero(at(0xE0000), at(0xE0000) + 0x20000), 0x20000);
  at(0xFFFFF)[0] = 0x5C;  // writable again: no model guards it in this boot
  EXPECT_EQ(at(0xFFFFF)[0], 0x5C);
  // The hand-off HOB's EfiEndOfHobList (offset 48) and EfiFreeMemoryBottom
  // (offset 40): all between the end-of-list HOB and the free memory is zero.
  auto *phit = static_cast<const uint8_t *>(platform.hobs().start());
  uint64_t endOfList = 0, freeBottom = 0;
  std::memcpy(&endOfList, phit + 48, 8);
  std::memcpy(&freeBottom, phit + 40, 8);
  auto *room = reinterpret_cast<const uint8_t *>(endOfList) + sizeof(EFI_HOB_GENERIC_HEADER);
  auto *roomEnd = reinterpret_cast<const uint8_t *>(freeBottom);
  ASSERT_GT(roomEnd - room, 0x8000);
  EXPECT_EQ(nonZero(room, roomEnd), roomEnd - room);
}

TEST_F(LegacyModels, LockArgumentsOutsideLegacyAreaRefused) {
  struct {
    UINT32 start, length;
    EFI_STATUS status;
  } cases[] = {{0xE0000, 0x20000, EFI_SUCCESS},           {0xC0000, 0x40000, EFI_SUCCESS},
               {0xB0000, 0x10000, EFI_INVALID_PARAMETER}, {0xF0000, 0x10001, EFI_INVALID_PARAMETER},
               {0xE0000, 0, EFI_INVALID_PARAMETER},       {0xFFFFFFFF, 2, EFI_INVALID_PARAMETER}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.length));
    EXPECT_EQ(lr->Lock(lr, c.start, c.length, nullptr), c.status);
    EXPECT_EQ(lr->UnLock(lr, c.start, c.length, nullptr), c.status);
  }
}

TEST_F(LegacyModels, CsmCopyLandsWhileLocked) {
  VOID *block = nullptr;
  ASSERT_EQ(lb->GetLegacyRegion(lb, 4, 0, 16, &block), EFI_SUCCESS);
  uint8_t bytes[4] = {1, 2, 3, 4};
  EXPECT_EQ(lb->CopyLegacyRegion(lb, 4, block, bytes), EFI_SUCCESS);
  EXPECT_EQ(region.check(), 0u);
  EXPECT_EQ(std::memcmp(block, bytes, 4), 0);
  EXPECT_EQ(lb->CopyLegacyRegion(lb, 4, at(0xFFFFE), bytes), EFI_INVALID_PARAMETER);
}

// ---------------------------------------------------------------------------
// CSM: legacy-region blocks and far calls

TEST_F(LegacyModels, GetLegacyRegionHandsOutAlignedBlocks) {
  csm.reserve(0xE0000, 0x10);  // the first paragraph is taken
  struct {
    const char *name;
    UINTN size, region, alignment;
    EFI_STATUS status;
    uint32_t address;
  } cases[] = {
      {"EitherBlockFirstFit", 0x20, 0, 0x10, EFI_SUCCESS, 0xE0010},
      {"Aligned0x100", 0x10, 0, 0x100, EFI_SUCCESS, 0xE0100},
      {"F0000Block", 0x10, LEGACY_REGION_F0000_BLOCK, 0x10, EFI_SUCCESS, 0xF0000},
      {"E0000Block", 0x10, LEGACY_REGION_E0000_BLOCK, 0x10, EFI_SUCCESS, 0xE0030},
      {"LargerThanBlock", 0x10001, 0, 0x10, EFI_OUT_OF_RESOURCES, 0},
      {"AlignmentNotPowerOfTwo", 0x10, 0, 0x18, EFI_INVALID_PARAMETER, 0},
      {"SizeZero", 0, 0, 0x10, EFI_INVALID_PARAMETER, 0},
      {"UnknownRegionBits", 0x10, 4, 0x10, EFI_INVALID_PARAMETER, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    VOID *address = nullptr;
    EXPECT_EQ(lb->GetLegacyRegion(lb, c.size, c.region, c.alignment, &address), c.status);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(address), c.address);
  }
  EXPECT_EQ(platform.trace().ofKind("csm.get-legacy-region").back()->data()["status"], "EFI_INVALID_PARAMETER");
}

TEST_F(LegacyModels, FarCallRunsRoutineInsideHandedOutBlock) {
  VOID *block = nullptr;
  ASSERT_EQ(lb->GetLegacyRegion(lb, 0x40, 0, 16, &block), EFI_SUCCESS);
  ASSERT_EQ(lr->UnLock(lr, 0xE0000, 0x20000, nullptr), EFI_SUCCESS);
  csm.setFarCallRoutine(emu::LegacyBios::writeWordsRoutine({{0x10, 0xBEEF}}));
  auto seg = static_cast<UINT16>(reinterpret_cast<uintptr_t>(block) >> 4);
  EFI_IA32_REGISTER_SET regs{};
  EXPECT_FALSE(lb->FarCall86(lb, seg, 0x20, &regs, nullptr, 0));
  EXPECT_EQ(static_cast<uint8_t *>(block)[0x10], 0xEF);
  EXPECT_EQ(static_cast<uint8_t *>(block)[0x11], 0xBE);
  EXPECT_EQ(csm.farCalls().at(0).offset, 0x20);
  ASSERT_EQ(lr->Lock(lr, 0xE0000, 0x20000, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(platform.trace().ofKind("legacy.write").empty());  // the routine's write is its own, not a driver's
}

TEST_F(LegacyModels, FarCallRoutineWritesDroppedWhileLocked) {
  VOID *block = nullptr;
  ASSERT_EQ(lb->GetLegacyRegion(lb, 0x40, 0, 16, &block), EFI_SUCCESS);
  csm.setFarCallRoutine(emu::LegacyBios::writeWordsRoutine({{0x10, 0xBEEF}}));
  EFI_IA32_REGISTER_SET regs{};
  lb->FarCall86(lb, static_cast<UINT16>(reinterpret_cast<uintptr_t>(block) >> 4), 0, &regs, nullptr, 0);
  EXPECT_EQ(static_cast<uint8_t *>(block)[0x10], 0x00);
  EXPECT_EQ(platform.trace().ofKind("legacy.write-16bit").at(0)->data()["dropped"], 2);
}

TEST_F(LegacyModels, FarCallOutsideHandedOutBlocksIsViolation) {
  EFI_IA32_REGISTER_SET regs{};
  EXPECT_TRUE(lb->FarCall86(lb, 0xF000, 0xFFF0, &regs, nullptr, 0));
  EXPECT_TRUE(regs.X.Flags & EFI_IA32_FLAGS_CARRY);
  expectViolation("csm.far-call-outside-code");
}

// ---------------------------------------------------------------------------
// CSM: BBS table and legacy boot

TEST_F(LegacyModels, GetBbsInfoReturnsLiveTable) {
  csm.addBbsEntry(BBS_HARDDISK, 3);
  csm.addBbsEntry(BBS_CDROM, BBS_IGNORE_ENTRY);
  UINT16 hddCount = 9, bbsCount = 0;
  HDD_INFO *hdd = nullptr;
  BBS_TABLE *table = nullptr;
  ASSERT_EQ(lb->GetBbsInfo(lb, &hddCount, &hdd, &bbsCount, &table), EFI_SUCCESS);
  ASSERT_EQ(bbsCount, 2);
  EXPECT_EQ(uint16_t{table[1].DeviceType}, BBS_CDROM);
  table[0].BootPriority = 0;
  EXPECT_EQ(uint16_t{csm.bbsEntry(0).BootPriority}, 0);
  csm.failGetBbsInfo(EFI_DEVICE_ERROR);
  EXPECT_EQ(lb->GetBbsInfo(lb, &hddCount, &hdd, &bbsCount, &table), EFI_DEVICE_ERROR);
}

TEST_F(LegacyModels, LegacyBootRecordsDecodedPathAndChosenStatus) {
  uint8_t path[13] = {0x05, 0x01, 0x09, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  csm.failLegacyBoot(EFI_DEVICE_ERROR);
  EXPECT_EQ(lb->LegacyBoot(lb, reinterpret_cast<BBS_BBS_DEVICE_PATH *>(path), 0, nullptr), EFI_DEVICE_ERROR);
  ASSERT_EQ(csm.boots().size(), 1u);
  const auto &boot = csm.boots()[0];
  EXPECT_TRUE(boot.bbsNode);
  EXPECT_EQ(boot.deviceType, BBS_EMBED_NETWORK);
  EXPECT_EQ(boot.statusFlag, 0);
  EXPECT_TRUE(boot.endNode);
  EXPECT_EQ(boot.path, std::vector<uint8_t>(path, path + 13));
  EXPECT_EQ(platform.eventsInGroup(gEfiEventLegacyBootGuid), 0u);
}

}  // namespace
