// The HOB list and the configuration table handed to every image.
#include <cstring>

#include "PlatformTest.h"

namespace {

// Checks the HOB list and the system table's configuration table as an image would find them, by
// walking raw memory. configTable looks a table up by GUID, and the list tests use its result as
// the base for byte offsets. HOBs are added through platform.hobs(), and the tests then verify
// where each one landed and where the end HOB went. The same GUID serves for test HOBs and for a
// test configuration table.
constexpr EFI_GUID kHob = {0x4B0B4B0B, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x44}};

// Searches the live table from the front on each call, so it sees later installs and removals;
// null means that the GUID is absent.
void *configTable(emu::Platform &p, const EFI_GUID &g) {
  EFI_SYSTEM_TABLE *st = p.systemTable();
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i)
    if (std::memcmp(&st->ConfigurationTable[i].VendorGuid, &g, sizeof g) == 0)
      return st->ConfigurationTable[i].VendorTable;
  return nullptr;
}

using HobsAndTables = PlatformTest;

TEST_F(HobsAndTables, ListStartsWithHandOffHobAndGrowsInPlace) {
  auto *start = static_cast<uint8_t *>(configTable(platform, gEfiHobListGuid));
  ASSERT_EQ(start, platform.hobs().start());
  EFI_HOB_GENERIC_HEADER first;
  std::memcpy(&first, start, sizeof first);
  EXPECT_EQ(first.HobType, 1) << "hand-off information HOB";

  const uint8_t payload[] = {1, 2, 3};
  EFI_HOB_GUID_TYPE *h1 = platform.hobs().addGuidHob(kHob, payload);
  EFI_HOB_GUID_TYPE *h2 = platform.hobs().addGuidHob(kHob, {});
  EXPECT_EQ(configTable(platform, gEfiHobListGuid), start) << "the list never moves";
  // The new HOB takes the place right after the hand-off HOB, where the end HOB was, and the end
  // HOB moves behind it.
  EXPECT_EQ(reinterpret_cast<uint8_t *>(h1), start + first.HobLength);
  // The 24 bytes are the 8-byte generic header and the 16-byte GUID; 3 payload bytes round up to
  // 8, giving 32.
  EXPECT_EQ(h1->Header.HobLength, 24 + 8) << "payload padded to 8 bytes";
  EXPECT_EQ(reinterpret_cast<uint8_t *>(h2), reinterpret_cast<uint8_t *>(h1) + 32);
  EXPECT_EQ(std::memcmp(h1 + 1, payload, 3), 0);
  auto *end = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<uint8_t *>(h2) + h2->Header.HobLength);
  EXPECT_EQ(end->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_EQ(platform.hobs().guidHobs(kHob).size(), 2u);
}

TEST_F(HobsAndTables, RawBytesAndNoEndHobAsAHostilePhaseLeavesThem) {
  auto *start = static_cast<uint8_t *>(platform.hobs().start());
  EFI_HOB_GENERIC_HEADER first;
  std::memcpy(&first, start, sizeof first);
  // A HOB claiming 0x30 bytes in 5 (no padding), then the end HOB.
  const uint8_t raw[] = {0x04, 0x00, 0x30, 0x00, 0xAB};
  platform.hobs().addRaw(raw);
  EXPECT_EQ(std::memcmp(start + first.HobLength, raw, sizeof raw), 0);
  EFI_HOB_GENERIC_HEADER after;
  // The end HOB follows the 5 bytes really written, not the 0x30 bytes that the record claims.
  std::memcpy(&after, start + first.HobLength + sizeof raw, sizeof after);
  EXPECT_EQ(after.HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
  EFI_PHYSICAL_ADDRESS endOfList;
  // Offset 48 is the hand-off HOB's end-of-list address: an 8-byte header, two 4-byte fields and
  // four 8-byte addresses come before it.
  std::memcpy(&endOfList, start + 48, sizeof endOfList);
  EXPECT_EQ(endOfList, reinterpret_cast<uintptr_t>(start) + first.HobLength + sizeof raw);

  platform.hobs().setEndHob(false);
  std::memcpy(&after, start + first.HobLength + sizeof raw, sizeof after);
  EXPECT_EQ(after.HobType, 0) << "zeros where the end HOB was";
  // The raw record left the list unaligned: the later HOB is read byte-wise.
  auto *g = reinterpret_cast<uint8_t *>(platform.hobs().addGuidHob(kHob, {}));
  EFI_HOB_GENERIC_HEADER added;
  std::memcpy(&added, g, sizeof added);
  std::memcpy(&after, g + added.HobLength, sizeof after);
  EXPECT_EQ(after.HobType, 0) << "no end HOB written after a later HOB";
  // Turning the end HOB back on writes it after the last HOB added, not at its former place.
  platform.hobs().setEndHob(true);
  std::memcpy(&after, g + added.HobLength, sizeof after);
  EXPECT_EQ(after.HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
}

TEST_F(HobsAndTables, DxeServicesTableIsPublished) {
  auto *hdr = static_cast<EFI_TABLE_HEADER *>(configTable(platform, gEfiDxeServicesTableGuid));
  ASSERT_NE(hdr, nullptr);
  EXPECT_EQ(hdr->Signature, 0x565245535F455844ull);  // "DXE_SERV"
}

TEST_F(HobsAndTables, InstallConfigurationTableAddsReplacesAndRemoves) {
  EFI_BOOT_SERVICES *bs = platform.bootServices();
  int t1 = 0, t2 = 0;
  UINTN before = platform.systemTable()->NumberOfTableEntries;
  EXPECT_EQ(bs->InstallConfigurationTable(&kHob, &t1), EFI_SUCCESS);
  // Same GUID, so the entry is replaced: the count grows by one for the two installs.
  EXPECT_EQ(bs->InstallConfigurationTable(&kHob, &t2), EFI_SUCCESS);
  EXPECT_EQ(platform.systemTable()->NumberOfTableEntries, before + 1);
  EXPECT_EQ(configTable(platform, kHob), &t2);
  // A null table removes the entry, so a second removal finds nothing.
  EXPECT_EQ(bs->InstallConfigurationTable(&kHob, nullptr), EFI_SUCCESS);
  EXPECT_EQ(bs->InstallConfigurationTable(&kHob, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(configTable(platform, kHob), nullptr);
}

}  // namespace
