// The variants CardBridge and TpmCompat link: unguarded LibInitialize without
// the image handle, status-returning LibFindConfigurationTable, runtime-code
// pool.
#include "FakeFirmware.h"

namespace {

// Stops the build if the library is configured differently, because the tests below depend on this
// LibInitialize behaviour and on the status-returning look-up.
static_assert(LIB_INITIALIZE_GUARDED == 0 && LIB_CONFIG_TABLE_STATUS == 1);

constexpr EFI_GUID kOther = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

class LibInitializeUnguarded : public ::testing::Test {
 protected:
  // These globals outlive a single test. Without the reset, a handle left by an earlier test could
  // fail the null check on gImageHandle, and stale tables could hide a missing assignment.
  void SetUp() override { gImageHandle = nullptr, gST = nullptr, gBS = nullptr, gRT = nullptr; }
};

TEST_F(LibInitializeUnguarded, RecordsTablesButNotTheImageHandle) {
  FakeFirmware fw;
  EXPECT_EQ(LibInitialize(reinterpret_cast<EFI_HANDLE>(0x1234), &fw.st), EFI_SUCCESS);
  EXPECT_EQ(gST, &fw.st);
  EXPECT_EQ(gBS, &fw.bs);
  EXPECT_EQ(gRT, &fw.rt);
  // The handle passed in was 0x1234, so null here means that it was dropped, not that none was
  // given.
  EXPECT_EQ(gImageHandle, nullptr);
}

TEST_F(LibInitializeUnguarded, SecondCallRecordsAgain) {
  FakeFirmware fw;
  ASSERT_EQ(LibInitialize(nullptr, &fw.st), EFI_SUCCESS);
  // The second table differs from the first in its own address and in both service pointers. An
  // initialisation that kept its first result would therefore fail all three checks below.
  EFI_SYSTEM_TABLE other = fw.st;
  EFI_BOOT_SERVICES otherBs{};
  EFI_RUNTIME_SERVICES otherRt{};
  other.BootServices = &otherBs;
  other.RuntimeServices = &otherRt;
  EXPECT_EQ(LibInitialize(nullptr, &other), EFI_SUCCESS);
  EXPECT_EQ(gST, &other);
  EXPECT_EQ(gBS, &otherBs);
  EXPECT_EQ(gRT, &otherRt);
}

using LibFindConfigurationTableStatus = LibTest;

TEST_F(LibFindConfigurationTableStatus, FirstMatchWithSuccess) {
  int hobList = 0, firstDxe = 0, secondDxe = 0;
  // The ints serve only as distinct addresses. The wanted GUID is at indexes 1 and 2, so the
  // look-up must pass over a non-matching entry and then stop at &firstDxe.
  fw.setConfigTable(
      {{gEfiHobListGuid, &hobList}, {gEfiDxeServicesTableGuid, &firstDxe}, {gEfiDxeServicesTableGuid, &secondDxe}});
  VOID *table = nullptr;
  EXPECT_EQ(LibFindConfigurationTable(&gEfiDxeServicesTableGuid, &table), EFI_SUCCESS);
  EXPECT_EQ(table, &firstDxe);
}

TEST_F(LibFindConfigurationTableStatus, NoMatchIsNotFoundWithNullTable) {
  int hobList = 0;
  fw.setConfigTable({{gEfiHobListGuid, &hobList}});
  VOID *table = &hobList;  // must be overwritten with null
  EXPECT_EQ(LibFindConfigurationTable(&kOther, &table), EFI_NOT_FOUND);
  EXPECT_EQ(table, nullptr);
}

TEST_F(LibFindConfigurationTableStatus, NullOutPointerIsInvalid) {
  EXPECT_EQ(LibFindConfigurationTable(&gEfiHobListGuid, nullptr), EFI_INVALID_PARAMETER);
}

using LibAllocatePoolRuntimeCode = LibTest;

TEST_F(LibAllocatePoolRuntimeCode, AllocatesRuntimeServicesCode) {
  VOID *p = LibAllocatePool(16);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(fw.allocations.size(), 1u);
  EXPECT_EQ(fw.allocations[0].type, EfiRuntimeServicesCode);
  release(p);
}

}  // namespace
