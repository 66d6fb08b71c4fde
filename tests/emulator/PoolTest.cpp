// Pool memory: placement below 4 GiB, no reuse within a boot, and detection of
// the misuses that real firmware would silently survive or crash on later.
#include <cstring>

#include "PlatformTest.h"

namespace {

// Guard bytes only: the misuse cases below overrun blocks from test code on
// purpose, to see the guard bytes report it (the other guards stop such an
// access at once, see PeImageTest's ImageFault cases).
emu::PlatformOptions guardBytes() {
  emu::PlatformOptions o;
  o.poolGuard = emu::PoolGuard::Bytes;
  return o;
}

// Base classes are constructed before members, so the guard options are in place and `platform`
// exists by the time bs is initialised from it.
class PoolMemory : public PlatformTest {
 protected:
  PoolMemory() : PlatformTest(guardBytes()) {}
  EFI_BOOT_SERVICES *bs = platform.bootServices();
  // Uses EXPECT because gtest's ASSERT macros only work in functions returning void. A failed
  // allocation therefore does not stop the test, and a caller that needs a usable block has to
  // check the pointer itself.
  UINT8 *alloc(size_t size) {
    void *p = nullptr;
    EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, size, &p), EFI_SUCCESS);
    return static_cast<UINT8 *>(p);
  }
};

TEST_F(PoolMemory, BlocksLieBelow4GiBAndAreNeverReused) {
  UINT8 *a = alloc(16);
  ASSERT_NE(a, nullptr);
  // Adding the size tests the end of the block as well as its start: a block that began just under
  // 4 GiB and ran across the line would fail.
  EXPECT_LT(reinterpret_cast<uintptr_t>(a) + 16, 1ull << 32);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
  EXPECT_EQ(bs->FreePool(a), EFI_SUCCESS);
  // Asks for the same size as the block just freed, the request a recycling allocator would be
  // most likely to answer with the old address.
  UINT8 *b = alloc(16);
  EXPECT_NE(a, b);
  EXPECT_FALSE(platform.isLivePool(a));
  EXPECT_TRUE(platform.isLivePool(b));
  // Only b counts: the freed block has dropped out, and the fixture itself holds no live
  // allocation at this point.
  EXPECT_EQ(platform.liveAllocationCount(), 1u);
}

TEST_F(PoolMemory, AllocatePoolChecksItsArguments) {
  void *p = nullptr;
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->AllocatePool(EfiConventionalMemory, 8, &p), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->AllocatePool(EfiMaxMemoryType, 8, &p), EFI_INVALID_PARAMETER);
  // This success leaves p non-null, which gives the last check its meaning: the failing call after
  // it must reset p to null. Without it, p could still hold its initial null.
  EXPECT_EQ(bs->AllocatePool(EfiRuntimeServicesCode, 8, &p), EFI_SUCCESS);
  // 1 TiB cannot fit below 4 GiB. The shift is done in size_t because 1 << 40 would overflow an
  // int.
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, size_t{1} << 40, &p), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(p, nullptr);
}

struct MisuseCase {
  const char *name;
  // A plain function pointer is enough because the lambdas below capture nothing.
  void (*misuse)(EFI_BOOT_SERVICES *bs, UINT8 *block);  // block: 8 bytes of fresh pool
  const char *violation;
};

// Adds only the parameter interface, since PoolMemory already brings in gtest's Test base and
// TestWithParam would bring in a second one.
class PoolMisuse : public PoolMemory, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(PoolMisuse, IsReportedAsAViolation) {
  UINT8 *block = alloc(8);
  GetParam().misuse(bs, block);
  // Needed by the cases that write and never free afterwards. Where the case has already freed the
  // damaged block, this second look must not add another report.
  platform.checkPool();
  auto v = expectViolation(GetParam().violation);
  ASSERT_EQ(v.size(), 1u) << "reported once";
  EXPECT_EQ(v[0].image, "platform") << "test code is attributed to the platform";
}

INSTANTIATE_TEST_SUITE_P(PoolGuards, PoolMisuse,
                         ::testing::Values(MisuseCase{"OverrunByOneByte",
                                                      [](EFI_BOOT_SERVICES *bs, UINT8 *p) {
                                                        // Valid indexes are 0 to 7, so this is the first
                                                        // byte past the block. The next case writes p[12],
                                                        // the fifth byte past it, and needs guard bytes
                                                        // reaching that far.
                                                        p[8] = 0;
                                                        bs->FreePool(p);
                                                      },
                                                      "pool.overrun"},
                                           MisuseCase{"OverrunSeenByCheckPoolWithoutFree",
                                                      [](EFI_BOOT_SERVICES *, UINT8 *p) { p[12] = 0x11; },
                                                      "pool.overrun"},
                                           MisuseCase{"UnderrunByOneByte",
                                                      [](EFI_BOOT_SERVICES *bs, UINT8 *p) {
                                                        // The byte directly before the block, so a guard is
                                                        // needed in front as well as behind.
                                                        p[-1] = 0;
                                                        bs->FreePool(p);
                                                      },
                                                      "pool.underrun"},
                                           MisuseCase{"DoubleFree",
                                                      [](EFI_BOOT_SERVICES *bs, UINT8 *p) {
                                                        bs->FreePool(p);
                                                        // Freed addresses are not handed out again, so p
                                                        // cannot meanwhile have become another live block,
                                                        // and the second free is recognisable.
                                                        EXPECT_EQ(bs->FreePool(p), EFI_INVALID_PARAMETER);
                                                      },
                                                      "pool.double-free"},
                                           MisuseCase{"WriteAfterFree",
                                                      [](EFI_BOOT_SERVICES *bs, UINT8 *p) {
                                                        bs->FreePool(p);
                                                        // The store itself must not fault here. Nothing
                                                        // frees the block again, so the checkPool call in
                                                        // the test body has to find the change.
                                                        p[3] = 0x42;
                                                      },
                                                      "pool.use-after-free"},
                                           MisuseCase{"FreeOfInteriorPointer",
                                                      [](EFI_BOOT_SERVICES *bs, UINT8 *p) {
                                                        // Inside a live block but not its start, so the free
                                                        // is refused.
                                                        EXPECT_EQ(bs->FreePool(p + 4), EFI_INVALID_PARAMETER);
                                                      },
                                                      "pool.invalid-free"},
                                           MisuseCase{"FreeOfStackMemory",
                                                      [](EFI_BOOT_SERVICES *bs, UINT8 *) {
                                                        UINT8 local[8];
                                                        EXPECT_EQ(bs->FreePool(local), EFI_INVALID_PARAMETER);
                                                      },
                                                      "pool.invalid-free"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PoolMemory, CopyMemHandlesOverlapAndSetMemFills) {
  UINT8 *p = alloc(16);
  for (int i = 0; i < 10; ++i) p[i] = static_cast<UINT8>(i);
  // Ten bytes move from p[0..9] to p[1..10]. A plain ascending byte copy would read p[1] after
  // overwriting it with 0 and spread that 0 through the whole range.
  bs->CopyMem(p + 1, p, 10);  // destination above the source inside its reach
  const UINT8 expected[] = {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(std::memcmp(p, expected, sizeof expected), 0);
  bs->SetMem(p, 16, 0x5A);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0x5A);
  bs->FreePool(p);
}

TEST_F(PoolMemory, PagesComeFromBelow4GiBAndFreeOnlyWhatWasAllocated) {
  EFI_PHYSICAL_ADDRESS at = 0;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiReservedMemoryType, 2, &at), EFI_SUCCESS);
  EXPECT_EQ(at % 4096, 0u);
  EXPECT_LT(at, 1ull << 32);
  // Two pages were allocated together, so freeing one is refused and must leave the allocation
  // whole, as the next call shows by succeeding.
  EXPECT_EQ(bs->FreePages(at, 1), EFI_NOT_FOUND);
  EXPECT_EQ(bs->FreePages(at, 2), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePages(at, 2), EFI_NOT_FOUND);
}

TEST_F(PoolMemory, LegacyRegionIsMappedAtItsPhysicalAddress) {
  ASSERT_EQ(platform.legacyRegion(), reinterpret_cast<uint8_t *>(0xE0000));
  // The region covers 0xE0000 to 0xFFFFF, so offset 0x1FFFF is its last byte. Writing through the
  // raw address and reading through the region pointer shows that both reach the same memory;
  // volatile keeps the store from being optimised away.
  auto *last = reinterpret_cast<volatile uint8_t *>(0xFFFFF);
  *last = 0xA5;
  EXPECT_EQ(platform.legacyRegion()[0x1FFFF], 0xA5);
}

}  // namespace
