// The .efi images run on a stack of 128 KiB, as a DXE core gives: how deep
// each call into an image went is measured, and the end-of-boot record says
// so. The platform's own frames (the services the image calls, large under
// AddressSanitizer) run on the host's stack and take none of it, so a boot
// that only calls services stays shallow in every build. Deeper than the
// stack stops the boot (PeImageTest's ImageFault, StackOverflowEfi).
#include <gtest/gtest.h>

#include "emu/Platform.h"
#include "emu/Trace.h"
#include "emu/Variables.h"

namespace {

constexpr EFI_GUID kTestImageVariableGuid = {
    0x3D4A6E1B, 0x2C5F, 0x4B7A, {0x9E, 0x10, 0x6A, 0x2B, 0x44, 0x8C, 0x01, 0xF3}};

struct DepthCase {
  const char *name;
  uint16_t kib;  // TestImageStackKiB: the test image's recursion, 1 KiB a frame
  size_t atLeast, below;
};

void PrintTo(const DepthCase &c, std::ostream *os) { *os << c.name; }

class ImageStackDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(ImageStackDepth, DeepestUseIsMeasuredAndTraced) {
  const DepthCase &c = GetParam();
  emu::PlatformOptions o;
  o.imageKind = emu::ImageKind::Efi;
  emu::Platform platform(o);
  platform.variables().set(u"TestImageMode", kTestImageVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, {12});
  platform.variables().set(u"TestImageStackKiB", kTestImageVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                           {static_cast<uint8_t>(c.kib), static_cast<uint8_t>(c.kib >> 8)});
  ASSERT_EQ(platform.dispatch("TestImage"), EFI_SUCCESS);
  platform.traceStackUse();
  auto records = platform.trace().ofKind("image.stack");
  ASSERT_EQ(records.size(), 1u);
  const auto &d = records[0]->data();
  EXPECT_EQ(d["instance"], "TestImage");
  EXPECT_EQ(d["size"], 128 * 1024);
  EXPECT_EQ(d["calls"], 1);  // its entry point
  size_t deepest = d["deepest"];
  EXPECT_GE(deepest, c.atLeast);
  EXPECT_LT(deepest, c.below);
}

INSTANTIATE_TEST_SUITE_P(ImageStack, ImageStackDepth,
                         ::testing::Values(DepthCase{"ServicesOnly", 0, 64, 4096},
                                           DepthCase{"SixtyFourKiB", 64, 64 * 1024, 68 * 1024},
                                           DepthCase{"JustUnderTheStack", 112, 112 * 1024, 128 * 1024}),
                         [](const auto &info) { return std::string(info.param.name); });

// Host images run on the host's stack, under the sanitizers: nothing to report.
TEST(ImageStack, HostImagesAreNotMeasured) {
  emu::PlatformOptions o;
  o.imageKind = emu::ImageKind::So;
  emu::Platform platform(o);
  ASSERT_EQ(platform.dispatch("TestImage"), EFI_SUCCESS);
  platform.traceStackUse();
  EXPECT_TRUE(platform.trace().ofKind("image.stack").empty());
}

}  // namespace
