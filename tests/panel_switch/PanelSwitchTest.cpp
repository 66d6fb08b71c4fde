// PanelSwitch: PM1 programming by the boot-service instance, registration of
// its own image with the SMM base protocol, and the SMRAM instance that the
// registration starts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include "PlatformTest.h"
#include "efi/protocol/DevicePath.h"
#include "efi/protocol/LoadedImage.h"
#include "efi/protocol/SmmPowerButtonDispatch.h"
#include "emu/Faults.h"
#include "emu/Guid.h"
#include "emu/ImageTraps.h"
#include "lib/LibHostView.h"
#include "models/AcpiPm1.h"
#include "models/SmmBase.h"
#include "models/SmmPowerButtonDispatch.h"

namespace {

using emu::AcpiPm1;
using emu::SmmBase;
using emu::TraceRecord;

constexpr const char *kBootInstance = "PanelSwitch";
constexpr const char *kSmmInstance = "PanelSwitch[smm]";
constexpr uint16_t kExpectedPm1En = AcpiPm1::PWRBTN_EN | AcpiPm1::GBL_EN;  // 0x0120

// A library global's value, when the image has that global.
#define EXPECT_GLOBAL(global, value)                                                     \
  do {                                                                                   \
    if (auto g_ = (global)) EXPECT_EQ(*g_, static_cast<const void *>(value)) << #global; \
  } while (0)

class PanelSwitchTest : public PlatformTest {
 protected:
  EFI_STATUS boot() {
    allocationsBefore = platform.liveAllocationCount();
    return platform.dispatch("PanelSwitch", &image);
  }

  std::vector<const TraceRecord *> records(const std::string &instance, const std::string &prefix) const {
    std::vector<const TraceRecord *> out;
    for (const auto &r : platform.trace().records())
      if (r.image == instance && r.kind.rfind(prefix, 0) == 0) out.push_back(&r);
    return out;
  }
  size_t countKind(const std::string &prefix) const {
    size_t n = 0;
    for (const auto &r : platform.trace().records()) n += r.kind.rfind(prefix, 0) == 0;
    return n;
  }
  // Position of the first record of a kind (records().size() when none).
  size_t firstOf(const std::string &kind) const {
    const auto &all = platform.trace().records();
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].kind == kind) return i;
    return all.size();
  }
  // Lookups of the power-button dispatch protocol made by an instance.
  size_t dispatchLookups(const std::string &instance) const {
    size_t n = 0;
    for (const auto *r : records(instance, "protocol.locate"))
      n += r->data().value("guid", "") == emu::toString(gEfiSmmPowerButtonDispatchProtocolGuid);
    return n;
  }
  // The support library's globals in one instance. A host image exports a
  // copy of them; in a PE image they are read where its link map puts them,
  // and a global the optimiser dropped (nothing in the image reads it) is
  // absent, so that checks on it are left out (expectGlobal).
  struct Globals {
    std::optional<const void *> imageHandle, systemTable, bootServices, runtimeServices, smmBase, smst;
  };
  Globals view(EFI_HANDLE instance) const {
    Globals g;
    if (auto fn = reinterpret_cast<LIB_RECORDED_STATE_FN>(platform.imageSymbol(instance, LIB_RECORDED_STATE_SYMBOL))) {
      LIB_RECORDED_STATE s{};
      fn(&s);
      g = {s.ImageHandle, s.SystemTable, s.BootServices, s.RuntimeServices, s.SmmBase, s.Smst};
      return g;
    }
    EXPECT_EQ(platform.imageKind(), emu::ImageKind::Efi) << "host image exports no " << LIB_RECORDED_STATE_SYMBOL;
    auto read = [&](const char *name) -> std::optional<const void *> {
      auto *at = static_cast<const void *const *>(platform.imageSymbol(instance, name));
      if (at == nullptr) return std::nullopt;
      return *at;
    };
    g = {read("gImageHandle"), read("gST"), read("gBS"), read("gRT"), read("gSmmBase"), read("gSmst")};
    // Every image records the services it is built around.
    EXPECT_TRUE(g.bootServices.has_value()) << "no gBS in the image's link map";
    return g;
  }
  void expectPm1ProgrammedOnce() {
    EXPECT_EQ(pm1.pm1En(), kExpectedPm1En);
    EXPECT_EQ(records(kBootInstance, "pm1.write").size(), 2u);
    EXPECT_TRUE(records(kSmmInstance, "pm1.").empty());
  }

  AcpiPm1 &pm1 = platform.add<AcpiPm1>();
  EFI_HANDLE image = nullptr;
  size_t allocationsBefore = 0;
};

// ---------------------------------------------------------------------------
// PM1 programming

struct Pm1Case {
  const char *name;
  uint16_t status, enable;
};

void PrintTo(const Pm1Case &c, std::ostream *os) { *os << c.name; }

class PanelSwitchPm1 : public PanelSwitchTest, public ::testing::WithParamInterface<Pm1Case> {};

// PM1_STS is read and the same value written back (so exactly the set status
// bits clear); PM1_EN is written with 0x0120 whatever it held, without a read.
TEST_P(PanelSwitchPm1, ClearsStatusAndEnablesOnlyPowerButtonAndGlobal) {
  platform.add<SmmBase>();
  platform.add<emu::SmmPowerButtonDispatch>();
  pm1.setPm1Sts(GetParam().status);
  pm1.setPm1En(GetParam().enable);

  EXPECT_EQ(boot(), EFI_SUCCESS);

  auto accesses = records(kBootInstance, "pm1.");
  ASSERT_EQ(accesses.size(), 3u);
  EXPECT_EQ(accesses[0]->kind, "pm1.read");
  EXPECT_EQ(accesses[0]->data()["port"], 0x400);
  EXPECT_EQ(accesses[0]->data()["width"], 2);
  EXPECT_EQ(accesses[0]->data()["value"], GetParam().status);
  EXPECT_EQ(accesses[1]->kind, "pm1.write");
  EXPECT_EQ(accesses[1]->data()["port"], 0x400);
  EXPECT_EQ(accesses[1]->data()["width"], 2);
  EXPECT_EQ(accesses[1]->data()["value"], GetParam().status);
  EXPECT_EQ(accesses[2]->kind, "pm1.write");
  EXPECT_EQ(accesses[2]->data()["port"], 0x402);
  EXPECT_EQ(accesses[2]->data()["width"], 2);
  EXPECT_EQ(accesses[2]->data()["value"], kExpectedPm1En);

  EXPECT_EQ(pm1.pm1Sts(), 0);
  EXPECT_EQ(pm1.pm1En(), kExpectedPm1En);
}

INSTANTIATE_TEST_SUITE_P(Registers, PanelSwitchPm1,
                         ::testing::Values(Pm1Case{"AllClear", 0, 0},
                                           Pm1Case{"PowerButtonPressedTimerRtcEnabled",
                                                   AcpiPm1::PWRBTN_STS | AcpiPm1::TMR_STS | AcpiPm1::WAK_STS,
                                                   AcpiPm1::TMR_EN | AcpiPm1::RTC_EN | AcpiPm1::SLPBTN_EN},
                                           Pm1Case{"EverythingSet", 0xFFFF, 0xFFFF},
                                           Pm1Case{"AlreadyAsWanted", AcpiPm1::GBL_STS, kExpectedPm1En}),
                         [](const auto &info) { return std::string(info.param.name); });

// The PM1 programming comes before the image is registered with SMM.
TEST_F(PanelSwitchTest, ProgramsPm1BeforeRegistering) {
  platform.add<SmmBase>();
  platform.add<emu::SmmPowerButtonDispatch>();
  ASSERT_EQ(boot(), EFI_SUCCESS);
  ASSERT_EQ(records(kBootInstance, "pm1.write").size(), 2u);
  ASSERT_LT(firstOf("smm.register"), platform.trace().records().size());
  EXPECT_LT(records(kBootInstance, "pm1.write").back()->seq, platform.trace().records()[firstOf("smm.register")].seq);
}

TEST_F(PanelSwitchTest, WithoutSmmBaseTouchesNoPortAndReturnsLookupStatus) {
  pm1.setPm1Sts(AcpiPm1::PWRBTN_STS);
  pm1.setPm1En(AcpiPm1::TMR_EN);
  EXPECT_EQ(boot(), EFI_NOT_FOUND);
  EXPECT_EQ(countKind("pm1."), 0u);
  EXPECT_EQ(countKind("io."), 0u);
  EXPECT_EQ(pm1.pm1Sts(), AcpiPm1::PWRBTN_STS);
  EXPECT_EQ(pm1.pm1En(), AcpiPm1::TMR_EN);
  EXPECT_EQ(platform.imageByInstance(kSmmInstance), nullptr);
}

// ---------------------------------------------------------------------------
// Failures on the way to the registration: PM1 already programmed, no SMRAM
// instance, the failing status returned, nothing left allocated.

TEST_F(PanelSwitchTest, FailureBeforeRegisterReturnsItsStatus) {
  struct Case {
    const char *name;
    std::function<void(emu::Platform &, SmmBase &)> arrange;
    EFI_STATUS expected;
    size_t registerCalls;
  } cases[] = {
      {"loaded image look-up fails",
       [](emu::Platform &p, SmmBase &) { p.faults().failProtocolLookup(gEfiLoadedImageProtocolGuid, EFI_UNSUPPORTED); },
       EFI_UNSUPPORTED, 0},
      {"device path look-up fails",
       [](emu::Platform &p, SmmBase &) {
         p.faults().failHandleProtocolLookup(p.firmwareVolumeHandle(), gEfiDevicePathProtocolGuid, EFI_NOT_FOUND);
       },
       EFI_NOT_FOUND, 0},
      // The full path cannot be built: nothing is registered.
      {"full path allocation fails",
       [](emu::Platform &p, SmmBase &) { p.faults().failAllocation(emu::FaultPlan::once(EFI_OUT_OF_RESOURCES)); },
       EFI_OUT_OF_RESOURCES, 0},
      {"Register fails", [](emu::Platform &, SmmBase &smm) { smm.failRegister(EFI_OUT_OF_RESOURCES); },
       EFI_OUT_OF_RESOURCES, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    reboot();
    AcpiPm1 &pm = platform.add<AcpiPm1>(AcpiPm1::PWRBTN_STS, AcpiPm1::RTC_EN);
    SmmBase &smm = platform.add<SmmBase>();
    platform.add<emu::SmmPowerButtonDispatch>();
    c.arrange(platform, smm);
    const size_t before = platform.liveAllocationCount();

    EXPECT_EQ(platform.dispatch("PanelSwitch", &image), c.expected);

    EXPECT_EQ(pm.pm1Sts(), 0);
    EXPECT_EQ(pm.pm1En(), kExpectedPm1En);
    EXPECT_EQ(smm.registrations().size(), c.registerCalls);
    EXPECT_EQ(platform.imageByInstance(kSmmInstance), nullptr);
    EXPECT_EQ(platform.liveAllocationCount(), before) << "the full path must be freed";
  }
}

TEST_F(PanelSwitchTest, RegisterFailureFreesTheFullPathAfterTheCall) {
  SmmBase &smm = platform.add<SmmBase>();
  smm.failRegister(EFI_DEVICE_ERROR);
  EXPECT_EQ(boot(), EFI_DEVICE_ERROR);
  ASSERT_EQ(smm.registrations().size(), 1u);
  EXPECT_TRUE(smm.registrations()[0].pathWasLivePool);
  EXPECT_FALSE(platform.isLivePool(smm.registrations()[0].pathAddress));
  EXPECT_LT(firstOf("smm.register"), firstOf("pool.free"));
  EXPECT_EQ(platform.liveAllocationCount(), allocationsBefore);
}

// A failed InSmm answers nothing; the boot-service instance stops before the
// PM1 programming rather than guess.
TEST_F(PanelSwitchTest, InSmmFailureOutsideSmmStopsBeforePm1) {
  SmmBase &smm = platform.add<SmmBase>();
  smm.failInSmm(EFI_DEVICE_ERROR);
  EXPECT_EQ(boot(), EFI_DEVICE_ERROR);
  EXPECT_EQ(countKind("pm1."), 0u);
  EXPECT_TRUE(smm.registrations().empty());
}

// ---------------------------------------------------------------------------
// The registration and the SMRAM instance

// The device path of the image's device (without its end node), then the
// image's file path with its end node.
TEST_F(PanelSwitchTest, RegistersDevicePathFollowedByFilePath) {
  SmmBase &smm = platform.add<SmmBase>();
  platform.add<emu::SmmPowerButtonDispatch>();
  ASSERT_EQ(boot(), EFI_SUCCESS);

  auto *loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(platform.handleProtocol(image, gEfiLoadedImageProtocolGuid));
  ASSERT_NE(loaded, nullptr);
  auto *device =
      static_cast<const uint8_t *>(platform.handleProtocol(loaded->DeviceHandle, gEfiDevicePathProtocolGuid));
  ASSERT_NE(device, nullptr);
  // The platform's volume path is one firmware-volume node (20 bytes) and an
  // end node; the file path is one firmware-file node (20 bytes) and an end node.
  const auto *file = reinterpret_cast<const uint8_t *>(loaded->FilePath);
  ASSERT_EQ(device[0], MEDIA_DEVICE_PATH);
  ASSERT_EQ(device[1], MEDIA_PIWG_FW_VOL_DP);
  ASSERT_EQ(file[1], MEDIA_PIWG_FW_FILE_DP);
  std::vector<uint8_t> expected(device, device + 20);
  expected.insert(expected.end(), file, file + 20 + 4);

  ASSERT_EQ(smm.registrations().size(), 1u);
  const auto &reg = smm.registrations()[0];
  EXPECT_EQ(reg.caller, kBootInstance);
  EXPECT_EQ(reg.path, expected);
  EXPECT_TRUE(reg.pathWasLivePool);
  EXPECT_EQ(platform.liveAllocationCount(), allocationsBefore) << "the full path must be freed";
}

// Inside SMRAM: SMST recorded, the dispatch protocol looked up, its status
// returned, nothing else (no PM1 access, no second registration).
TEST_F(PanelSwitchTest, SmramInstanceLooksUpDispatchOnly) {
  struct Case {
    const char *name;
    bool dispatchPresent;
    EFI_STATUS expected;
  } cases[] = {{"dispatch present", true, EFI_SUCCESS}, {"dispatch absent", false, EFI_NOT_FOUND}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    reboot();
    AcpiPm1 &pm = platform.add<AcpiPm1>();
    SmmBase &smm = platform.add<SmmBase>();
    if (c.dispatchPresent) platform.add<emu::SmmPowerButtonDispatch>();

    // Register returns the SMRAM instance's status, and the entry point returns Register's.
    EXPECT_EQ(platform.dispatch("PanelSwitch", &image), c.expected);

    ASSERT_EQ(smm.registrations().size(), 1u);
    EFI_HANDLE smmImage = smm.registrations()[0].smmImage;
    ASSERT_NE(smmImage, nullptr);
    EXPECT_EQ(platform.image(smmImage)->instance, kSmmInstance);
    auto exits = records(kSmmInstance, "image.exit");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0]->data()["status"], emu::statusName(c.expected));

    EXPECT_GLOBAL(view(smmImage).smst, smm.smst());
    EXPECT_GLOBAL(view(image).smst, nullptr);
    EXPECT_EQ(dispatchLookups(kSmmInstance), 1u);
    EXPECT_EQ(dispatchLookups(kBootInstance), 0u);
    auto inSmm = records(kSmmInstance, "smm.in-smm");
    ASSERT_EQ(inSmm.size(), 1u);
    EXPECT_EQ(inSmm[0]->data()["inSmm"], true);
    ASSERT_EQ(records(kBootInstance, "smm.in-smm").size(), 1u);
    EXPECT_EQ(records(kBootInstance, "smm.in-smm")[0]->data()["inSmm"], false);
    // Nothing else: no port, no registration, no allocation, no event.
    EXPECT_TRUE(records(kSmmInstance, "pm1.").empty());
    EXPECT_TRUE(records(kSmmInstance, "smm.register").empty());
    EXPECT_TRUE(records(kSmmInstance, "pool.").empty());
    EXPECT_TRUE(records(kSmmInstance, "event.").empty());
    EXPECT_EQ(pm.pm1En(), kExpectedPm1En);
    EXPECT_EQ(records(kBootInstance, "pm1.write").size(), 2u);
  }
}

TEST_F(PanelSwitchTest, SmramInstanceStopsWhenSmstUnavailable) {
  SmmBase &smm = platform.add<SmmBase>();
  platform.add<emu::SmmPowerButtonDispatch>();
  smm.failGetSmstLocation(EFI_DEVICE_ERROR);
  EXPECT_EQ(boot(), EFI_DEVICE_ERROR);
  EXPECT_EQ(dispatchLookups(kSmmInstance), 0u);
  ASSERT_EQ(smm.registrations().size(), 1u);
  EXPECT_GLOBAL(view(smm.registrations()[0].smmImage).smst, nullptr);
  expectPm1ProgrammedOnce();
}

// An SMRAM instance whose InSmm query fails must not take itself for the
// boot-service instance (it would program PM1 and register the image again).
TEST_F(PanelSwitchTest, SmramInstanceInSmmFailureDoesNotRegisterAgain) {
  SmmBase &smm = platform.add<SmmBase>();
  platform.add<emu::SmmPowerButtonDispatch>();
  smm.onSmmImageLoaded = [&](EFI_HANDLE) { smm.failInSmm(emu::FaultPlan::once(EFI_DEVICE_ERROR)); };
  EXPECT_EQ(boot(), EFI_DEVICE_ERROR);
  EXPECT_EQ(smm.registrations().size(), 1u);
  EXPECT_EQ(platform.imageByInstance(std::string(kSmmInstance) + "#2"), nullptr);
  expectPm1ProgrammedOnce();
}

// The SMRAM instance is a separate load: when it starts, its library globals
// are all zero while the boot-service instance's are set.
TEST_F(PanelSwitchTest, InstancesHaveSeparateGlobals) {
  SmmBase &smm = platform.add<SmmBase>();
  platform.add<emu::SmmPowerButtonDispatch>();
  bool checked = false;
  smm.onSmmImageLoaded = [&](EFI_HANDLE smmImage) {
    checked = true;
    const Globals fresh = view(smmImage);
    EXPECT_GLOBAL(fresh.imageHandle, nullptr);
    EXPECT_GLOBAL(fresh.systemTable, nullptr);
    EXPECT_GLOBAL(fresh.bootServices, nullptr);
    EXPECT_GLOBAL(fresh.runtimeServices, nullptr);
    EXPECT_GLOBAL(fresh.smmBase, nullptr);
    EXPECT_GLOBAL(fresh.smst, nullptr);
    const Globals running = view(platform.imageByInstance(kBootInstance)->handle);
    EXPECT_GLOBAL(running.imageHandle, platform.imageByInstance(kBootInstance)->handle);
    EXPECT_GLOBAL(running.systemTable, platform.systemTable());
    EXPECT_GLOBAL(running.bootServices, platform.bootServices());
    EXPECT_GLOBAL(running.runtimeServices, platform.runtimeServices());
    EXPECT_GLOBAL(running.smmBase, smm.protocol());
    EXPECT_GLOBAL(running.smst, nullptr);
  };
  ASSERT_EQ(boot(), EFI_SUCCESS);
  ASSERT_TRUE(checked);

  EFI_HANDLE smmImage = smm.registrations().at(0).smmImage;
  const Globals inSmram = view(smmImage);
  EXPECT_GLOBAL(inSmram.imageHandle, smmImage);
  EXPECT_NE(smmImage, image);
  EXPECT_GLOBAL(inSmram.smmBase, smm.protocol());
  EXPECT_GLOBAL(inSmram.smst, smm.smst());
  EXPECT_GLOBAL(view(image).imageHandle, image);
  EXPECT_GLOBAL(view(image).smst, nullptr);
}

// The trace tells the two instances apart.
TEST_F(PanelSwitchTest, TraceNamesBothInstances) {
  platform.add<SmmBase>();
  platform.add<emu::SmmPowerButtonDispatch>();
  ASSERT_EQ(boot(), EFI_SUCCESS);
  EXPECT_FALSE(records(kBootInstance, "pm1.").empty());
  EXPECT_FALSE(records(kSmmInstance, "smm.get-smst").empty());
  EXPECT_TRUE(records(kBootInstance, "smm.get-smst").empty());
  std::string text = platform.trace().renderText();
  EXPECT_NE(text.find(kSmmInstance), std::string::npos);
}

// ---------------------------------------------------------------------------
// A device path whose node claims more bytes than its pool block holds: the
// library measures paths by their node lengths, as the DXE core's paths are
// built, so the walk reads past the block. That read is reported where it
// happens, on either kind of image, whichever guard catches it.

struct OverReadCase {
  const char *name;
  emu::ImageKind kind;
  std::optional<emu::PoolGuard> guard;  // default: the platform's choice for the kind
  int exitStatus;
  const char *message;  // regular expression on stderr
};

void PrintTo(const OverReadCase &c, std::ostream *os) { *os << c.name; }

class PanelSwitchOverRead : public ::testing::TestWithParam<OverReadCase> {};

// Boots PanelSwitch with a firmware-volume path of one node of type 4 that
// claims 0x100 bytes, then an end node: 12 bytes of pool.
void bootWithOverlongNode(const OverReadCase &c) {
  emu::PlatformOptions o;
  o.imageKind = c.kind;
  o.poolGuard = c.guard;
  emu::Platform platform(o);
  platform.add<AcpiPm1>();
  platform.add<SmmBase>();
  const uint8_t path[12] = {MEDIA_DEVICE_PATH,    MEDIA_PIWG_FW_VOL_DP,           0x00, 0x01, 0, 0, 0, 0,
                            END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4,    0};
  auto *block = static_cast<uint8_t *>(platform.allocatePool(EfiBootServicesData, sizeof path));
  std::memcpy(block, path, sizeof path);
  EFI_HANDLE fv = platform.firmwareVolumeHandle();
  platform.reinstallProtocol(fv, gEfiDevicePathProtocolGuid, platform.handleProtocol(fv, gEfiDevicePathProtocolGuid),
                             block);
  platform.dispatch("PanelSwitch");
  std::fprintf(stderr, "the boot went on\n");
  std::exit(0);
}

TEST_P(PanelSwitchOverRead, IsReportedAtTheRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(bootWithOverlongNode(GetParam()), ::testing::ExitedWithCode(GetParam().exitStatus), GetParam().message);
}

#define OVER_READ_BLOCK "pool block 0x[0-9A-F]+ \\(12 bytes, EfiBootServicesData, allocated by platform\\)"

INSTANTIATE_TEST_SUITE_P(
    Pool, PanelSwitchOverRead,
    ::testing::Values(
        OverReadCase{"ShippedImage", emu::ImageKind::Efi, std::nullopt, emu::kImageFaultExitStatus,
                     "image fault in PanelSwitch \\(PanelSwitch\\.efi\\) .*\\(the guard page after " OVER_READ_BLOCK
                     "\\)"},
        OverReadCase{"HostImagePageGuard", emu::ImageKind::So, emu::PoolGuard::PageAfter, emu::kImageFaultExitStatus,
                     "image fault in PanelSwitch \\(PanelSwitch\\.so\\) .*\\(the guard page after " OVER_READ_BLOCK
                     "\\)"}
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
        ,
        OverReadCase{"HostImageSanitizer", emu::ImageKind::So, std::nullopt, 1, "AddressSanitizer: use-after-poison"}
#endif
#endif
        ),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
