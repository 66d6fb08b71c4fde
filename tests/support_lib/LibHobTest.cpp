// HOB walks: LibNextHob and LibNextGuidHob over a small hand-built list.
#include <cstring>
#include <stdexcept>

#include "FakeFirmware.h"

namespace {

constexpr EFI_GUID kGuidA = {0xAAAA0001, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kGuidB = {0xBBBB0002, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr UINT16 kHandoff = 0x0001, kResource = 0x0003;

// A HOB list in one block; offsets of each HOB are kept for the assertions.
class HobList {
 public:
  size_t add(UINT16 type, UINT16 length, const EFI_GUID *name = nullptr) {
    size_t at = bytes_.size();
    bytes_.resize(at + (length < 8 ? 8 : length), 0);
    EFI_HOB_GENERIC_HEADER h{.HobType = type, .HobLength = length, .Reserved = 0};
    std::memcpy(&bytes_[at], &h, sizeof h);
    if (name) std::memcpy(&bytes_[at + 8], name, sizeof *name);
    return at;
  }
  size_t end() { return add(EFI_HOB_TYPE_END_OF_HOB_LIST, 8); }
  void put(size_t offset, const void *p, size_t n) {
    if (offset + n > bytes_.size()) throw std::out_of_range("HobList::put past the list");
    std::memcpy(bytes_.data() + offset, p, n);
  }
  void *at(size_t offset) { return bytes_.data() + offset; }

 private:
  std::vector<uint8_t> bytes_;
};

class LibHob : public LibTest {
 protected:
  void SetUp() override {
    LibTest::SetUp();
    handoff = list.add(kHandoff, 56);
    guidA1 = list.add(EFI_HOB_TYPE_GUID_EXTENSION, 32, &kGuidA);
    resource = list.add(kResource, 48);
    guidB = list.add(EFI_HOB_TYPE_GUID_EXTENSION, 24, &kGuidB);
    guidA2 = list.add(EFI_HOB_TYPE_GUID_EXTENSION, 40, &kGuidA);
    end = list.end();
  }
  HobList list;
  size_t handoff, guidA1, resource, guidB, guidA2, end;
};

TEST_F(LibHob, NextHobFindsTheNextOfAType) {
  struct Case {
    const char *name;
    size_t from;
    UINT16 type;
    EFI_STATUS status;
    size_t expected;  // where the pointer is afterwards
  } cases[] = {
      {"first GUID HOB after the list start", handoff, EFI_HOB_TYPE_GUID_EXTENSION, EFI_SUCCESS, guidA1},
      {"a GUID HOB is not its own successor", guidA1, EFI_HOB_TYPE_GUID_EXTENSION, EFI_SUCCESS, guidB},
      {"resource HOB", handoff, kResource, EFI_SUCCESS, resource},
      {"no later resource HOB: pointer stays", resource, kResource, EFI_NOT_FOUND, resource},
      {"at the end HOB: not found, pointer stays", end, kHandoff, EFI_NOT_FOUND, end},
      {"the end HOB itself can be reached", guidA2, EFI_HOB_TYPE_END_OF_HOB_LIST, EFI_SUCCESS, end},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    VOID *hob = list.at(c.from);
    EXPECT_EQ(LibNextHob(c.type, &hob), c.status);
    EXPECT_EQ(hob, list.at(c.expected));
  }
}

TEST_F(LibHob, NextHobWithNullPointerIsInvalid) {
  EXPECT_EQ(LibNextHob(kResource, nullptr), EFI_INVALID_PARAMETER);
  VOID *hob = nullptr;
  EXPECT_EQ(LibNextHob(kResource, &hob), EFI_INVALID_PARAMETER);
}

// A HOB of Length 0 would make the walk stand still for ever, one shorter than
// its header would step into it, and one whose length is not a multiple of 8
// would step to a misaligned place that is no header: each ends the walk, even
// where the bytes after it spell a HOB of the wanted type.
TEST_F(LibHob, NextHobStopsAtAHobOfAnImpossibleLength) {
  for (UINT16 length : {0, 4, 12, 29, 31}) {
    SCOPED_TRACE(length);
    HobList bad;
    size_t start = bad.add(kHandoff, 56);
    bad.add(kResource, length);
    bad.add(EFI_HOB_TYPE_GUID_EXTENSION, 24, &kGuidA);
    bad.end();
    VOID *hob = bad.at(start);
    EXPECT_EQ(LibNextHob(EFI_HOB_TYPE_GUID_EXTENSION, &hob), EFI_NOT_FOUND);
    EXPECT_EQ(hob, bad.at(start));
  }
}

TEST_F(LibHob, NextGuidHobContinuesFromTheLastMatch) {
  VOID *hob = list.at(handoff);
  ASSERT_EQ(LibNextGuidHob(&kGuidA, &hob), EFI_SUCCESS);
  EXPECT_EQ(hob, list.at(guidA1));
  ASSERT_EQ(LibNextGuidHob(&kGuidA, &hob), EFI_SUCCESS);  // passes the B HOB
  EXPECT_EQ(hob, list.at(guidA2));
  EXPECT_EQ(LibNextGuidHob(&kGuidA, &hob), EFI_NOT_FOUND);
  EXPECT_EQ(hob, list.at(guidA2));  // left alone on failure
}

TEST_F(LibHob, NextGuidHobFindsOtherNamesAndMissesUnknownOnes) {
  VOID *hob = list.at(handoff);
  ASSERT_EQ(LibNextGuidHob(&kGuidB, &hob), EFI_SUCCESS);
  EXPECT_EQ(hob, list.at(guidB));
  constexpr EFI_GUID unknown = {0xCCCC0003, 0, 0, {0}};
  hob = list.at(handoff);
  EXPECT_EQ(LibNextGuidHob(&unknown, &hob), EFI_NOT_FOUND);
  EXPECT_EQ(hob, list.at(handoff));
}

TEST_F(LibHob, NextGuidHobWithNullArgumentIsInvalid) {
  VOID *hob = list.at(handoff);
  EXPECT_EQ(LibNextGuidHob(nullptr, &hob), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LibNextGuidHob(&kGuidA, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hob, list.at(handoff));
}

}  // namespace

// A GUID HOB of 16 bytes holds only half a name: the bytes that would complete
// it are the next HOB's header. Even when they happen to spell the wanted
// name, the short HOB is passed over.
TEST_F(LibHob, NextGuidHobPassesOverAHobTooShortForItsName) {
  // Bytes 8..15 of the name are a resource HOB header of 24 bytes.
  constexpr EFI_GUID kSpelled = {0xDDDD0004, 0x1, 0x2, {0x03, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00}};
  HobList hobs;
  size_t start = hobs.add(kHandoff, 56);
  size_t shortHob = hobs.add(EFI_HOB_TYPE_GUID_EXTENSION, 16);
  hobs.put(shortHob + 8, &kSpelled, 8);
  hobs.add(kResource, 24);
  size_t whole = hobs.add(EFI_HOB_TYPE_GUID_EXTENSION, 24, &kSpelled);
  hobs.end();
  ASSERT_EQ(std::memcmp(hobs.at(shortHob + 8), &kSpelled, sizeof kSpelled), 0) << "the short HOB spells the name";

  VOID *hob = hobs.at(start);
  ASSERT_EQ(LibNextGuidHob(&kSpelled, &hob), EFI_SUCCESS);
  EXPECT_EQ(hob, hobs.at(whole));
}

// In the published list the walk stays inside the end the hand-off HOB gives:
// a HOB whose length steps past it, or a list whose end HOB was lost, ends the
// walk there, even where the bytes past the end spell a HOB of the wanted type.
TEST_F(LibHob, PublishedListEndsWhereItsHandOffHobSays) {
  struct Case {
    const char *name;
    bool longLength;  // the resource HOB's length reaches the HOB past the end
    bool endHob;      // the end HOB is where the hand-off HOB says
    UINT16 type;
    EFI_STATUS status;
  } cases[] = {
      {"a length past the end", true, true, EFI_HOB_TYPE_GUID_EXTENSION, EFI_NOT_FOUND},
      {"a lost end HOB", false, false, EFI_HOB_TYPE_GUID_EXTENSION, EFI_NOT_FOUND},
      {"the end HOB itself can be reached", false, true, EFI_HOB_TYPE_END_OF_HOB_LIST, EFI_SUCCESS},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    HobList hobs;
    size_t start = hobs.add(kHandoff, 56);
    size_t resource = hobs.add(kResource, 16);
    size_t end = c.endHob ? hobs.end() : hobs.add(EFI_HOB_TYPE_GUID_EXTENSION, 24, &kGuidA);
    size_t past = hobs.add(EFI_HOB_TYPE_GUID_EXTENSION, 24, &kGuidA);
    if (c.longLength) {
      EFI_HOB_GENERIC_HEADER h{.HobType = kResource, .HobLength = static_cast<UINT16>(past - resource), .Reserved = 0};
      hobs.put(resource, &h, sizeof h);
    }
    EFI_PHYSICAL_ADDRESS endAddress = reinterpret_cast<uintptr_t>(hobs.at(end));
    hobs.put(start + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList), &endAddress, sizeof endAddress);
    fw.setConfigTable({{gEfiHobListGuid, hobs.at(start)}});

    VOID *hob = hobs.at(start);
    EXPECT_EQ(LibNextHob(c.type, &hob), c.status);
    EXPECT_EQ(hob, hobs.at(c.status == EFI_SUCCESS ? end : start));
    // A list that is not the published one has no known end: the same bytes
    // are walked to the first HOB of the type.
    fw.setConfigTable({});
    hob = hobs.at(start);
    EXPECT_EQ(LibNextHob(c.type, &hob), EFI_SUCCESS);
  }
}
