// Image headers come from firmware files: every offset field at its extremes.
// An offset that would take the driver outside its image stops the
// installation before anything is published; an extreme that stays inside is
// accepted. The fixture's TearDown fails on any write to the locked region,
// the far-call model on a call outside the placed image, and the sanitizers on
// any access outside a buffer.
#include "TpmCompatFixture.h"

using namespace tcgimg;

namespace {

struct HostileCase {
  const char *name;
  void (*shape)(TcgImages &im);
  EFI_STATUS status;
  bool copied;  // the 16-bit image reached legacy memory before the refusal
};

void legacySize(TcgImages &im, size_t n) { im.legacy16.resize(n, 0x5A); }

}  // namespace

class TpmCompatHostile : public TpmCompatTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(TpmCompatHostile, HeaderExtreme) {
  const auto &c = GetParam();
  c.shape(images);
  EXPECT_INSTALL_STATUS(install(), c.status);
  region.check();
  EXPECT_EQ(count("csm.copy-legacy-region"), c.copied ? 1u : 0u);
  if (c.status == EFI_SUCCESS) {
    EXPECT_EQ(platform.eventsInGroup(gEfiEventLegacyBootGuid), 1u);
    return;
  }
  // Refused: nothing published.
  EXPECT_EQ(count("csm.far-call"), 0u);
  EXPECT_EQ(count("legacy.write"), 0u);
  EXPECT_TRUE(csm.compat16Writes().empty());
  EXPECT_EQ(platform.eventsInGroup(gEfiEventLegacyBootGuid), 0u);
  EXPECT_LE(csm.allocations().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, TpmCompatHostile,
    ::testing::Values(
        // 16-bit image size
        HostileCase{"Legacy16Empty", [](TcgImages &im) { im.legacy16.clear(); }, EFI_LOAD_ERROR, false},
        HostileCase{"Legacy16OneShortOfHeader", [](TcgImages &im) { legacySize(im, 21); }, EFI_LOAD_ERROR, false},
        HostileCase{"Legacy16LargerThanRegion", [](TcgImages &im) { legacySize(im, 0x20001); }, EFI_LOAD_ERROR, false},
        // ResidentEntrySlot
        HostileCase{"SlotFFFF", [](TcgImages &im) { putLe<uint16_t>(im.legacy16, kResidentEntrySlot, 0xFFFF); },
                    EFI_LOAD_ERROR, false},
        HostileCase{"SlotOneByteOutside",
                    [](TcgImages &im) { putLe<uint16_t>(im.legacy16, kResidentEntrySlot, 0x60 - 3); }, EFI_LOAD_ERROR,
                    false},
        HostileCase{"SlotAtImageEnd", [](TcgImages &im) { putLe<uint16_t>(im.legacy16, kResidentEntrySlot, 0x60); },
                    EFI_LOAD_ERROR, false},
        HostileCase{"SlotInHeaderOnlyImage",
                    [](TcgImages &im) {
                      legacySize(im, 22);
                      putLe<uint16_t>(im.legacy16, kResidentEntrySlot, 19);
                    },
                    EFI_LOAD_ERROR, false},
        HostileCase{"SlotZero", [](TcgImages &im) { putLe<uint16_t>(im.legacy16, kResidentEntrySlot, 0); }, EFI_SUCCESS,
                    true},
        HostileCase{"HeaderOnlyImage",
                    [](TcgImages &im) {
                      legacySize(im, 22);
                      putLe<uint16_t>(im.legacy16, kResidentEntrySlot, 18);
                      putLe<uint16_t>(im.legacy16, kInitOffset, 21);
                    },
                    EFI_SUCCESS, true},
        // A slot over InitOffset would make the far call's target part of an address
        HostileCase{"SlotOverInitOffsetLowByte",
                    [](TcgImages &im) { putLe<uint16_t>(im.legacy16, kResidentEntrySlot, kInitOffset - 3); },
                    EFI_LOAD_ERROR, false},
        HostileCase{"SlotOverInitOffsetHighByte",
                    [](TcgImages &im) { putLe<uint16_t>(im.legacy16, kResidentEntrySlot, kInitOffset + 1); },
                    EFI_LOAD_ERROR, false},
        HostileCase{"SlotEndsAtInitOffset",
                    [](TcgImages &im) { putLe<uint16_t>(im.legacy16, kResidentEntrySlot, kInitOffset - 4); },
                    EFI_SUCCESS, true},
        // InitOffset: checked before anything is placed in legacy memory
        HostileCase{"InitOffsetFFFF", [](TcgImages &im) { putLe<uint16_t>(im.legacy16, kInitOffset, 0xFFFF); },
                    EFI_LOAD_ERROR, false},
        HostileCase{"InitOffsetAtImageEnd", [](TcgImages &im) { putLe<uint16_t>(im.legacy16, kInitOffset, 0x60); },
                    EFI_LOAD_ERROR, false},
        HostileCase{"InitOffsetZero", [](TcgImages &im) { putLe<uint16_t>(im.legacy16, kInitOffset, 0); }, EFI_SUCCESS,
                    true},
        // Resident image size and EntryOffset
        HostileCase{"ResidentEmpty", [](TcgImages &im) { im.resident.clear(); }, EFI_LOAD_ERROR, false},
        HostileCase{"ResidentOneShortOfHeader", [](TcgImages &im) { im.resident.resize(71); }, EFI_LOAD_ERROR, false},
        HostileCase{"EntryOffsetFFFFFFFF",
                    [](TcgImages &im) { putLe<uint32_t>(im.resident, kEntryOffset, 0xFFFFFFFF); }, EFI_LOAD_ERROR,
                    false},
        HostileCase{"EntryOffsetAtImageEnd", [](TcgImages &im) { putLe<uint32_t>(im.resident, kEntryOffset, 0x80); },
                    EFI_LOAD_ERROR, false},
        HostileCase{"EntryOffsetZero", [](TcgImages &im) { putLe<uint32_t>(im.resident, kEntryOffset, 0); },
                    EFI_SUCCESS, true},
        HostileCase{"ResidentHeaderOnly",
                    [](TcgImages &im) {
                      im.resident.resize(72);
                      putLe<uint32_t>(im.resident, kEntryOffset, 71);
                    },
                    EFI_SUCCESS, true},
        // Auxiliary image: opaque bytes, any size.
        HostileCase{"AuxiliaryEmpty", [](TcgImages &im) { im.aux.clear(); }, EFI_SUCCESS, true}),
    [](const auto &info) { return std::string(info.param.name); });
