// The image loader with the small test image: private copies with their own
// globals, the loaded-image protocol and its paths, loading by device path,
// caller attribution, and pool misuse by image code caught by the platform.
#include <cstring>

#include "PlatformTest.h"
#include "efi/protocol/DevicePath.h"
#include "efi/protocol/LoadedImage.h"

namespace {

// The test image's "TestImageMode" variable GUID (tests/fixtures/test_image/TestImage.cpp).
constexpr EFI_GUID kTestImageVariableGuid = {
    0x3D4A6E1B, 0x2C5F, 0x4B7A, {0x9E, 0x10, 0x6A, 0x2B, 0x44, 0x8C, 0x01, 0xF3}};

// Reaches into one loaded copy by its handle, which is how the tests below tell the globals of two
// copies of one image apart.
class ImageLoading : public PlatformTest {
 protected:
  // The symbol is read as 32 bits wide whatever its real type, so it is for uint32_t globals only.
  // A name the image lacks fails the test but does not end it: the caller goes on with 0.
  uint32_t global(EFI_HANDLE image, const char *name) {
    auto *p = static_cast<uint32_t *>(platform.imageSymbol(image, name));
    EXPECT_NE(p, nullptr) << name;
    return p ? *p : 0;
  }
};

TEST_F(ImageLoading, EveryLoadHasItsOwnGlobals) {
  EFI_HANDLE first = nullptr, second = nullptr;
  ASSERT_EQ(platform.dispatch("TestImage", &first), EFI_SUCCESS);
  ASSERT_EQ(platform.dispatch("TestImage", &second), EFI_SUCCESS);
  EXPECT_EQ(global(first, "gTestImageEntryCount"), 1u);
  EXPECT_EQ(global(second, "gTestImageEntryCount"), 1u);
  EXPECT_EQ(global(second, "gTestImageInitialised"), 0x5A5A5A5Au) << "initialised data at its build-time value";
  // Equal counters alone would not prove two copies, since one shared counter could have been
  // reset between the starts; different bases do.
  EXPECT_NE(platform.image(first)->base, platform.image(second)->base);
  EXPECT_EQ(platform.image(first)->instance, "TestImage");
  EXPECT_EQ(platform.image(second)->instance, "TestImage#2");
}

TEST_F(ImageLoading, LoadedImageProtocolDescribesTheImage) {
  EFI_HANDLE h = platform.loadImage("TestImage");
  ASSERT_NE(h, nullptr);
  auto *li = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(platform.handleProtocol(h, gEfiLoadedImageProtocolGuid));
  ASSERT_NE(li, nullptr);
  EXPECT_EQ(li->SystemTable, platform.systemTable());
  EXPECT_EQ(li->DeviceHandle, platform.firmwareVolumeHandle());
  const auto *img = platform.image(h);
  auto entry = reinterpret_cast<uintptr_t>(img->entry);
  auto base = reinterpret_cast<uintptr_t>(li->ImageBase);
  // The range is half-open: an entry point at exactly base + ImageSize would already be outside
  // the image.
  EXPECT_TRUE(entry >= base && entry < base + li->ImageSize) << "the entry point lies inside ImageBase/ImageSize";

  auto *fv =
      static_cast<MEDIA_FW_VOL_DEVICE_PATH *>(platform.handleProtocol(li->DeviceHandle, gEfiDevicePathProtocolGuid));
  ASSERT_NE(fv, nullptr);
  EXPECT_EQ(fv->Header.Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ(fv->Header.SubType, MEDIA_PIWG_FW_VOL_DP);
  // The device's path is a single node, so stepping over one whole structure must land on the end
  // node.
  EXPECT_EQ((fv + 1)->Header.Type, END_DEVICE_PATH_TYPE);

  // The image's own path is relative to its device: it starts at the file node and does not repeat
  // the firmware-volume node checked above.
  auto *file = reinterpret_cast<MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *>(li->FilePath);
  EXPECT_EQ(file->Header.SubType, MEDIA_PIWG_FW_FILE_DP);
  EXPECT_TRUE(file->FvFileName == emu::Platform::imageFileGuid("TestImage"));
  EXPECT_EQ(reinterpret_cast<uint8_t *>(file + 1)[0], END_DEVICE_PATH_TYPE);
  EXPECT_EQ(global(h, "gTestImageEntryCount"), 0u) << "loaded, not started";
}

TEST_F(ImageLoading, FullDevicePathLoadsANewInstance) {
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(platform.dispatch("TestImage", &h), EFI_SUCCESS);
  auto *li = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(platform.handleProtocol(h, gEfiLoadedImageProtocolGuid));
  // Firmware-volume node of the device handle + the image's file node + end.
  std::vector<uint8_t> path(sizeof(MEDIA_FW_VOL_DEVICE_PATH));
  // Only the first node is copied, not the end node behind it, because an end node in the middle
  // would finish the path before the file is named.
  std::memcpy(path.data(), platform.handleProtocol(li->DeviceHandle, gEfiDevicePathProtocolGuid), path.size());
  const auto *file = reinterpret_cast<const uint8_t *>(li->FilePath);
  // The 4 is the end node, a bare header of type, subtype and a two-byte length. The whole path is
  // 20 + 20 + 4 = 44 bytes.
  path.insert(path.end(), file, file + sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) + 4);

  EFI_HANDLE second =
      platform.loadImageFromDevicePath(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(path.data()), "TestImage[smm]");
  ASSERT_NE(second, nullptr);
  // Loading by path does not run the entry point, unlike dispatch, so the start is a step of its
  // own and its counter becomes 1 only here.
  EXPECT_EQ(platform.startImage(second), EFI_SUCCESS);
  EXPECT_EQ(global(second, "gTestImageEntryCount"), 1u);
  EXPECT_EQ(global(h, "gTestImageEntryCount"), 1u);
  EXPECT_EQ(platform.imageByInstance("TestImage[smm]"), platform.image(second));
  EXPECT_EQ(platform.startImage(second), EFI_INVALID_PARAMETER) << "an image starts once";
}

TEST_F(ImageLoading, MissingImageIsNotFound) {
  EXPECT_EQ(platform.dispatch("NoSuchImage"), EFI_NOT_FOUND);
  auto loads = platform.trace().ofKind("image.load");
  // A load that finds no image still leaves its record, and just one. The size is asserted because
  // the next line indexes the list.
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0]->data()["status"], "EFI_NOT_FOUND");
}

TEST_F(ImageLoading, ImageCallsAreAttributedToTheImage) {
  ASSERT_EQ(platform.dispatch("TestImage"), EFI_SUCCESS);
  auto allocs = platform.trace().ofKind("pool.allocate");
  // With no TestImageMode set, a run of the test image makes one pool allocation and one variable
  // read, so the counts here and below are exact.
  ASSERT_EQ(allocs.size(), 1u);
  EXPECT_EQ(allocs[0]->image, "TestImage");
  auto gets = platform.trace().ofKind("variable.get");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0]->data()["name"], "TestImageMode");
  auto exits = platform.trace().ofKind("image.exit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0]->data()["status"], "EFI_SUCCESS");
  // An empty list makes at(0) throw, which fails the test instead of reading past the end.
  EXPECT_EQ(platform.trace().ofKind("image.start").at(0)->image, "TestImage");
}

// One way for the image to misuse the pool. The name becomes part of the test's name, so it must
// be unique and hold no spaces or punctuation.
struct MisbehaviourCase {
  const char *name;
  uint8_t mode;  // "TestImageMode" (see TestImage.cpp)
  const char *violation;
};

// Guard bytes only: these writes are meant to reach the guard bytes, which
// the other pool guards would not let them (see PeImageTest's ImageFault).
emu::PlatformOptions guardBytes() {
  emu::PlatformOptions o;
  o.poolGuard = emu::PoolGuard::Bytes;
  return o;
}

class ImageMisbehaviour : public PlatformTest, public ::testing::WithParamInterface<MisbehaviourCase> {
 protected:
  // The guard kind goes in through the base constructor because the platform already exists when
  // the test body starts.
  ImageMisbehaviour() : PlatformTest(guardBytes()) {}
};

TEST_P(ImageMisbehaviour, IsCaughtAndAttributedToTheImage) {
  // Set before the dispatch, since the image reads its mode while it runs. The value is a single
  // byte, such as {2} for the double free.
  platform.variables().set(u"TestImageMode", kTestImageVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                           {GetParam().mode});
  // The image itself ends normally: with guard bytes the misuse is recorded as a violation and
  // does not stop the boot.
  EXPECT_EQ(platform.dispatch("TestImage"), EFI_SUCCESS);
  auto v = expectViolation(GetParam().violation);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].image, "TestImage");
  // The violation has to be in the trace as well as in the list the platform handed out above.
  EXPECT_FALSE(platform.trace().ofKind("violation").empty());
}

INSTANTIATE_TEST_SUITE_P(ImageLoader, ImageMisbehaviour,
                         ::testing::Values(MisbehaviourCase{"OverrunPastBlock", 1, "pool.overrun"},
                                           MisbehaviourCase{"DoubleFree", 2, "pool.double-free"},
                                           MisbehaviourCase{"WriteAfterFree", 3, "pool.use-after-free"},
                                           MisbehaviourCase{"UnderrunBeforeBlock", 4, "pool.underrun"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PlatformLifetime, SecondLivePlatformIsRefused) {
  emu::Platform first;
  EXPECT_EQ(&emu::Platform::current(), &first);
  // The constructor throws, so no second object exists and no destructor runs for it. Had it made
  // itself current before throwing, current() would now refer to a dead object.
  EXPECT_THROW(emu::Platform second, std::logic_error);
  EXPECT_EQ(&emu::Platform::current(), &first) << "the refused one leaves the live one current";
}

}  // namespace
