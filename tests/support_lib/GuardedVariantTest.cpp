// The variants MgmtAlert and PanelSwitch link: guarded LibInitialize with the
// image handle, pointer-returning LibFindConfigurationTable, boot-services
// data pool.
#include "FakeFirmware.h"

namespace {

// Stops the build if this test is compiled with the settings of another library variant.
static_assert(LIB_INITIALIZE_GUARDED == 1 && LIB_CONFIG_TABLE_STATUS == 0);

constexpr EFI_GUID kOther = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

// Unlike LibTest, this fixture does not call LibInitialize, so each test makes the first call
// itself.
class LibInitializeGuarded : public ::testing::Test {
 protected:
  // The library's globals outlive a test; left set, they would make the next first call look like
  // a repeated one.
  void SetUp() override { gImageHandle = nullptr, gST = nullptr, gBS = nullptr, gRT = nullptr; }
};

TEST_F(LibInitializeGuarded, RecordsTablesAndImageHandle) {
  FakeFirmware fw;
  const EFI_HANDLE image = reinterpret_cast<EFI_HANDLE>(0x1234);
  EXPECT_EQ(LibInitialize(image, &fw.st), EFI_SUCCESS);
  EXPECT_EQ(gST, &fw.st);
  EXPECT_EQ(gBS, &fw.bs);
  EXPECT_EQ(gRT, &fw.rt);
  EXPECT_EQ(gImageHandle, image);
}

TEST_F(LibInitializeGuarded, SecondCallKeepsTheFirstRecord) {
  FakeFirmware first;
  const EFI_HANDLE image = reinterpret_cast<EFI_HANDLE>(0x1234);
  ASSERT_EQ(LibInitialize(image, &first.st), EFI_SUCCESS);
  // A copy at another address with other boot services, so that overwriting either recorded
  // pointer would show.
  EFI_SYSTEM_TABLE other = first.st;
  EFI_BOOT_SERVICES otherBs{};
  other.BootServices = &otherBs;
  EXPECT_EQ(LibInitialize(reinterpret_cast<EFI_HANDLE>(0x5678), &other), EFI_SUCCESS);
  EXPECT_EQ(gST, &first.st);
  EXPECT_EQ(gBS, &first.bs);
  EXPECT_EQ(gImageHandle, image);
}

TEST_F(LibInitializeGuarded, NullSystemTableIsRejectedAndNothingRecorded) {
  // Relies on SetUp having cleared the globals: null afterwards means that the rejected call
  // stored neither the table nor the handle.
  EXPECT_EQ(LibInitialize(reinterpret_cast<EFI_HANDLE>(0x1234), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gST, nullptr);
  EXPECT_EQ(gImageHandle, nullptr);
}

using LibFindConfigurationTablePointer = LibTest;

TEST_F(LibFindConfigurationTablePointer, FirstMatchingEntryOrNull) {
  // The values are never read; the three variables only supply distinct addresses to tell the
  // entries apart.
  int hobList = 0, firstDxe = 0, secondDxe = 0;
  fw.setConfigTable(
      {{gEfiHobListGuid, &hobList}, {gEfiDxeServicesTableGuid, &firstDxe}, {gEfiDxeServicesTableGuid, &secondDxe}});
  EXPECT_EQ(LibFindConfigurationTable(&fw.st, &gEfiHobListGuid), &hobList);
  // Two entries share this GUID, and the earlier one in the table must win.
  EXPECT_EQ(LibFindConfigurationTable(&fw.st, &gEfiDxeServicesTableGuid), &firstDxe);
  EXPECT_EQ(LibFindConfigurationTable(&fw.st, &kOther), nullptr);
  EXPECT_EQ(LibFindConfigurationTable(nullptr, &gEfiHobListGuid), nullptr);
}

// The fake's system table starts zeroed, so this search runs with a count of 0 and a null table
// pointer.
TEST_F(LibFindConfigurationTablePointer, EmptyTableGivesNull) {
  EXPECT_EQ(LibFindConfigurationTable(&fw.st, &gEfiHobListGuid), nullptr);
}

using LibAllocatePoolBootServices = LibTest;

TEST_F(LibAllocatePoolBootServices, AllocatesBootServicesDataOrReturnsNull) {
  VOID *p = LibAllocatePool(24);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(fw.allocations.size(), 1u);
  EXPECT_EQ(fw.allocations[0].type, EfiBootServicesData);
  EXPECT_EQ(fw.allocations[0].size, 24u);
  // Needed because the fixture's TearDown fails on pool that is still live.
  release(p);
  // Makes the very next allocation fail; the helper must report that as null.
  fw.failAllocationNth = 1;
  EXPECT_EQ(LibAllocatePool(24), nullptr);
}

}  // namespace
