// Device-path size, duplicate and the two builders, including null inputs,
// malformed paths (a node of Length 0 before the end node) and allocation
// failure. Node bytes: Type, SubType, Length (little-endian, header included).
#include <functional>
#include <optional>

#include "FakeFirmware.h"

namespace {

const auto kFv = node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, 20, 0x11);     // firmware-volume node
const auto kFile = node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, 20, 0x22);  // file node
const auto kHw = node(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 8, 0x33);
const auto kBad = node(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 0);  // Length 0: malformed
const auto kEnd = endNode();
const std::vector<uint8_t> kNone;  // stands for a null path

using LibDevicePath = LibTest;

struct SizeCase {
  const char *name;
  std::vector<uint8_t> path;  // empty: null
  UINTN expected;
};

TEST_F(LibDevicePath, SizeOfEachShape) {
  const SizeCase cases[] = {
      {"null", kNone, 0},
      {"lone end node", kEnd, 4},
      {"lone end node of Type 0xFF", endNode(0xFF), 4},
      {"one node and end", cat({kHw, kEnd}), 8 + 4},
      {"two nodes and end", cat({kFv, kFile, kEnd}), 20 + 20 + 4},
      {"first node Length 0", kBad, 0},
      {"Length 0 after a node", cat({kFv, kBad}), 20},
      {"node of Type 0 stops the walk", cat({kHw, node(0, 1, 8), kEnd}), 8},
      {"node shorter than its header stops the walk", cat({kHw, node(1, 1, 2)}), 8},
      // The end-of-instance node (SubType 0x01) is an ordinary node.
      {"end of instance counts as a node", cat({kHw, node(END_DEVICE_PATH_TYPE, 0x01, 4), kHw, kEnd}), 8 + 4 + 8 + 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ExactBytes> path;
    if (!c.path.empty()) path.emplace(c.path);
    EXPECT_EQ(LibDevicePathSize(path ? path->path() : nullptr), c.expected);
  }
}

// A builder call with its inputs and the bytes it must produce.
struct BuildCase {
  const char *name;
  std::vector<uint8_t> first, second;  // empty: null
  std::vector<uint8_t> expected;
};

using Builder = EFI_DEVICE_PATH_PROTOCOL *(*)(const EFI_DEVICE_PATH_PROTOCOL *, const EFI_DEVICE_PATH_PROTOCOL *);

void runBuildCases(FakeFirmware &fw, Builder build, const std::vector<BuildCase> &cases) {
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ExactBytes> first, second;
    if (!c.first.empty()) first.emplace(c.first);
    if (!c.second.empty()) second.emplace(c.second);
    fw.allocations.clear();
    EFI_DEVICE_PATH_PROTOCOL *result = build(first ? first->path() : nullptr, second ? second->path() : nullptr);
    ASSERT_NE(result, nullptr);
    // One fresh block of exactly the result's size, of the library's pool type.
    ASSERT_EQ(fw.allocations.size(), 1u);
    EXPECT_EQ(fw.allocations[0].size, c.expected.size());
    EXPECT_EQ(fw.allocations[0].type, EfiBootServicesData);
    EXPECT_EQ(bytesOf(result, c.expected.size()), c.expected);
    EXPECT_EQ(LibDevicePathSize(result), c.expected.size());
    fw.bs.FreePool(result);
  }
}

EFI_DEVICE_PATH_PROTOCOL *duplicate(const EFI_DEVICE_PATH_PROTOCOL *p, const EFI_DEVICE_PATH_PROTOCOL *) {
  return LibDuplicateDevicePath(p);
}

TEST_F(LibDevicePath, DuplicateCopiesThePath) {
  runBuildCases(
      fw, duplicate,
      {
          {"one node", cat({kHw, kEnd}), kNone, cat({kHw, kEnd})},
          {"end node of Type 0xFF kept as it is", cat({kFv, endNode(0xFF)}), kNone, cat({kFv, endNode(0xFF)})},
          // Only the measured nodes are read; the copy is closed by an end node.
          {"malformed: cut at the Length 0 node", cat({kFv, kBad}), kNone, cat({kFv, kEnd})},
          {"malformed first node: lone end node", kBad, kNone, kEnd},
      });
}

TEST_F(LibDevicePath, DuplicateOfNullIsNullWithoutAllocating) {
  EXPECT_EQ(LibDuplicateDevicePath(nullptr), nullptr);
  EXPECT_TRUE(fw.allocations.empty());
}

TEST_F(LibDevicePath, AppendDevicePathJoinsFirstBodyAndWholeSecond) {
  runBuildCases(
      fw, LibAppendDevicePath,
      {
          {"null and null: fresh end node", kNone, kNone, kEnd},
          {"null and path: duplicate of the second", kNone, cat({kFile, kEnd}), cat({kFile, kEnd})},
          {"path and null: duplicate of the first", cat({kFv, kEnd}), kNone, cat({kFv, kEnd})},
          // The image's full path: device path without its end node, then the file path.
          {"device path and file path", cat({kFv, kEnd}), cat({kFile, kEnd}), cat({kFv, kFile, kEnd})},
          {"multi-node paths", cat({kHw, kFv, kEnd}), cat({kFile, kHw, kEnd}), cat({kHw, kFv, kFile, kHw, kEnd})},
          {"lone end node first", kEnd, cat({kFile, kEnd}), cat({kFile, kEnd})},
          {"second's end node copied as it is", cat({kFv, kEnd}), cat({kFile, endNode(0xFF)}),
           cat({kFv, kFile, endNode(0xFF)})},
          {"malformed first: its good nodes, then the second", cat({kHw, kBad}), cat({kFile, kEnd}),
           cat({kHw, kFile, kEnd})},
          {"malformed second: closed by a fresh end node", cat({kFv, kEnd}), cat({kFile, kBad}),
           cat({kFv, kFile, kEnd})},
          {"both malformed at the first node", kBad, kBad, kEnd},
      });
}

TEST_F(LibDevicePath, AppendDevicePathNodeAddsOneNode) {
  runBuildCases(fw, LibAppendDevicePathNode,
                {
                    {"null and null: fresh end node", kNone, kNone, kEnd},
                    {"path and null node: duplicate", cat({kFv, kEnd}), kNone, cat({kFv, kEnd})},
                    {"null path and node", kNone, kFile, cat({kFile, kEnd})},
                    {"path and node", cat({kFv, kEnd}), kFile, cat({kFv, kFile, kEnd})},
                    // Exactly Length bytes of the node are taken, whatever follows it.
                    {"node followed by other bytes", cat({kFv, kEnd}), cat({kHw, kFile}), cat({kFv, kHw, kEnd})},
                    {"malformed path", cat({kHw, kBad}), kFile, cat({kHw, kFile, kEnd})},
                    {"node of Length 0 is not appended", cat({kFv, kEnd}), kBad, cat({kFv, kEnd})},
                });
}

// Allocation failure: null, nothing half-built left behind.
TEST_F(LibDevicePath, BuildersReturnNullWhenAllocationFails) {
  const ExactBytes a(cat({kFv, kEnd})), b(cat({kFile, kEnd}));
  struct Case {
    const char *name;
    std::function<EFI_DEVICE_PATH_PROTOCOL *()> call;
  } cases[] = {
      {"duplicate", [&] { return LibDuplicateDevicePath(a.path()); }},
      {"append path", [&] { return LibAppendDevicePath(a.path(), b.path()); }},
      {"append path null null", [&] { return LibAppendDevicePath(nullptr, nullptr); }},
      {"append path first null", [&] { return LibAppendDevicePath(nullptr, b.path()); }},
      {"append node", [&] { return LibAppendDevicePathNode(a.path(), b.path()); }},
      {"append node null null", [&] { return LibAppendDevicePathNode(nullptr, nullptr); }},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    fw.failAllocationNth = 1;
    fw.allocations.clear();
    EXPECT_EQ(c.call(), nullptr);
    EXPECT_EQ(fw.allocations.size(), 1u);
    EXPECT_TRUE(fw.live.empty());
  }
}

}  // namespace
