// Stable addresses: every address that changes from run to run is named after
// what it points into, so that two traces of the same boot are identical.
#include <gtest/gtest.h>

#include "emu/StableTrace.h"

namespace {

using emu::TraceRecord;
using nlohmann::json;

TraceRecord rec(std::string kind, json data, std::string text = {}, uint32_t boot = 0) {
  return TraceRecord{.seq = 1,
                     .boot = boot,
                     .image = "platform",
                     .kind = std::move(kind),
                     .text = std::move(text),
                     .fields = std::move(data)};
}

// The image base and the interface lie above 4 GiB, but kPool lies below it. A pool address
// therefore gets a name only while its allocation is known; otherwise it stays a number.
constexpr uint64_t kImageBase = 0x7F3A12340000, kPool = 0x41C10010, kIface = 0x55D0C2A4B2C0;

// One boot's records, in order, and what an address in the last one is called.
struct Case {
  const char *name;
  std::vector<TraceRecord> before;  // records that teach the names
  uint64_t address;
  const char *expected;  // null: left as a number
};

class StableNames : public ::testing::TestWithParam<Case> {};

TEST_P(StableNames, NameTheAddressAfterWhatItPointsInto) {
  emu::StableAddresses names;
  // The returned records are dropped: this loop is run for what it leaves in names.
  for (auto &r : GetParam().before) names.apply(r);
  // The address goes in twice, as a number in the fields and as hex in the text, because both
  // places have to be renamed alike.
  auto out = names.apply(rec("mmio.read", {{"address", GetParam().address}, {"value", 1}},
                             "read " + emu::hex(GetParam().address) + " gives 0x1"));
  if (GetParam().expected) {
    EXPECT_EQ(out.data()["address"], GetParam().expected);
    EXPECT_EQ(out.text, std::string("read ") + GetParam().expected + " gives 0x1");
  } else {
    EXPECT_EQ(out.data()["address"], GetParam().address);
    EXPECT_EQ(out.text, "read " + emu::hex(GetParam().address) + " gives 0x1");
  }
  EXPECT_EQ(out.data()["value"], 1) << "small values are not addresses";
}

// Covers 0x8000 bytes from kImageBase, so offset 0x7FFF is the last one inside and offset 0x8000
// already belongs to something else.
const TraceRecord kLoad = rec("image.load", {{"name", "MgmtAlert"},
                                             {"instance", "MgmtAlert"},
                                             {"base", kImageBase},
                                             {"size", 0x8000},
                                             {"status", "EFI_SUCCESS"}});
// Applied ahead of kAlloc2 so that the block at kPool is the second allocation, which is where the
// 2 in "pool#2" comes from.
const TraceRecord kAlloc1 = rec("pool.allocate", {{"size", 16}, {"address", 0x41C00010}, {"status", "EFI_SUCCESS"}});
const TraceRecord kAlloc2 = rec("pool.allocate", {{"size", 0x40}, {"address", kPool}, {"status", "EFI_SUCCESS"}});
// After this record kPool has no owner. Being below 4 GiB it goes back to a plain number and does
// not become "addr#1".
const TraceRecord kFree2 = rec("pool.free", {{"address", kPool}, {"size", 0x40}, {"status", "EFI_SUCCESS"}});
const TraceRecord kInstall = rec("protocol.install", {{"guid", "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
                                                      {"handle", 3},
                                                      {"interface", kIface},
                                                      {"status", "EFI_SUCCESS"}});

// The two fallbacks depend on the value: 0x7FFC00001000 is above 4 GiB and gets a number of its
// own, while 0x7F0A0000 is kept. The error status is larger than either, yet it must stay a number
// because its top bit marks a status code.
INSTANTIATE_TEST_SUITE_P(
    Trace, StableNames,
    ::testing::Values(Case{"ImageOffset", {kLoad}, kImageBase + 0x1A2, "MgmtAlert+0x1A2"},
                      Case{"ImageBase", {kLoad}, kImageBase, "MgmtAlert"},
                      Case{"PastTheImageIsNotTheImage", {kLoad}, kImageBase + 0x8000, "addr#1"},
                      Case{"PoolBlockByAllocationNumber", {kAlloc1, kAlloc2}, kPool + 8, "pool#2+0x8"},
                      Case{"FreedBlockIsForgotten", {kAlloc1, kAlloc2, kFree2}, kPool, nullptr},
                      Case{"InterfaceByProtocolAndHandle", {kInstall}, kIface, "EfiGlobalVariable@h#3"},
                      Case{"UnknownHostAddressNumbered", {}, 0x7FFC00001000, "addr#1"},
                      Case{"PlatformAddressBelow4GiBKept", {}, 0x7F0A0000, nullptr},
                      Case{"StatusCodesAreNotAddresses", {}, 0x800000000000000E, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// The higher address is asked for first and gets number 1, which shows that numbers follow first
// use and not address order.
TEST(StableTrace, FirstAppearanceOrderNumbersUnknownAddresses) {
  emu::StableAddresses names;
  EXPECT_EQ(names.name(0x7FFC00002000), "addr#1");
  EXPECT_EQ(names.name(0x7FFC00001000), "addr#2");
  EXPECT_EQ(names.name(0x7FFC00002000), "addr#1") << "the same address keeps its name";
}

TEST(StableTrace, AnotherBootLearnsAfresh) {
  emu::StableAddresses names;
  names.apply(kLoad);
  // The last argument puts this record in boot 1, while kLoad belongs to boot 0. If names carried
  // over, the result would be "MgmtAlert+0x4".
  auto r = rec("mmio.read", {{"address", kImageBase + 4}}, "", 1);
  EXPECT_EQ(names.apply(r).data()["address"], "addr#1") << "boot 1 has not loaded the image";
}

// Two runs whose addresses all differ but whose boots are the same render the same.
TEST(StableTrace, TwoRunsOfOneBootRenderTheSame) {
  auto run = [](uint64_t shift) {
    // The interface is the start of the block allocated just before, so two names could fit it;
    // the runs only have to agree. The event context lies in nothing the trace has introduced.
    std::vector<TraceRecord> r = {
        rec("image.load", {{"name", "A"}, {"instance", "A"}, {"base", kImageBase + shift}, {"size", 0x1000}}),
        rec("pool.allocate", {{"size", 8}, {"address", 0x41000010 + shift / 0x1000}, {"status", "EFI_SUCCESS"}},
            "8 bytes -> " + emu::hex(0x41000010 + shift / 0x1000)),
        rec("protocol.install", {{"guid", "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
                                 {"handle", 1},
                                 {"interface", 0x41000010 + shift / 0x1000}}),
        rec("event.create", {{"notify", kImageBase + shift + 0x20}, {"context", 0x7FFE00000000 + shift}})};
    return std::pair(emu::renderStableText(r), emu::renderStableJsonl(r));
  };
  // With shift 0x2000000 the image moves by that amount and the pool block by 0x2000, from
  // 0x41000010 to 0x41002010.
  auto a = run(0), b = run(0x2000000);
  EXPECT_EQ(a.first, b.first);
  EXPECT_EQ(a.second, b.second);
  // Equal output alone would also hold if both runs lost their addresses, so these two checks make
  // sure that the names are really there.
  EXPECT_NE(a.second.find("\"notify\":\"A+0x20\""), std::string::npos) << a.second;
  EXPECT_NE(a.first.find("pool#1"), std::string::npos) << a.first;
}

}  // namespace
