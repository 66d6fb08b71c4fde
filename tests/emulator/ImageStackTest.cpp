// The .efi images run on a stack of 128 KiB, as a DXE core gives: how deep
// each call into an image went is measured, and the end-of-boot record says
// so. The platform's own frames (the services the image calls, large under
// AddressSanitizer) run on the host's stack and take none of it, so a boot
// that only calls services stays shallow in every build. Deeper than the
// stack stops the boot (PeImageTest's ImageFault, StackOverflowEfi).
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "emu/Bus.h"
#include "emu/ImageCalls.h"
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

// Each call's depth is its own, whatever calls before it did: a deep call by
// one instance, then shallow and less deep ones by another. Only the stack a
// call can have reached is scanned after it (the pages below are closed and
// open again, filled anew, when a call reaches them), so a shallow call after
// a deep one must not see the deep one's words, nor a deep one after shallow
// ones miss its own.
TEST(ImageStack, EachCallIsMeasuredAloneAfterDeeperAndShallowerOnes) {
  emu::PlatformOptions o;
  o.imageKind = emu::ImageKind::Efi;
  emu::Platform platform(o);
  EFI_HANDLE first = nullptr, second = nullptr;
  ASSERT_EQ(platform.dispatch("TestImage", &first), EFI_SUCCESS);
  ASSERT_EQ(platform.dispatch("TestImage", &second), EFI_SUCCESS);
  using UseStack = UINT32(EFIAPI *)(UINT32);
  auto deep = reinterpret_cast<UseStack>(platform.imageSymbol(first, "TestImageUseStack"));
  auto other = reinterpret_cast<UseStack>(platform.imageSymbol(second, "TestImageUseStack"));
  ASSERT_NE(deep, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_NE(reinterpret_cast<void *>(deep), reinterpret_cast<void *>(other));
  auto deepest = [&](size_t instance) -> size_t {
    platform.trace().clear();
    platform.traceStackUse();
    auto records = platform.trace().ofKind("image.stack");
    if (records.size() != 2) return 0;
    return records[instance]->data()["deepest"];
  };
  // A recursion of `kib` frames of 1 KiB, each with its return address and
  // saved registers (under 64 bytes), and the call into it.
  auto expectFrames = [](size_t deepest, size_t kib) {
    EXPECT_GE(deepest, kib * 1024);
    EXPECT_LT(deepest, kib * (1024 + 64) + 256);
  };
  EXPECT_EQ(emu::callImage(deep, UINT32{112}), 112u * 113 / 2);
  expectFrames(deepest(0), 112);
  EXPECT_LT(deepest(1), 1024u);  // its entry point only
  for (UINT32 kib : {1u, 2u, 1u}) EXPECT_EQ(emu::callImage(other, kib), kib * (kib + 1) / 2);
  expectFrames(deepest(1), 2);
  EXPECT_EQ(emu::callImage(other, UINT32{60}), 60u * 61 / 2);
  expectFrames(deepest(1), 60);
  EXPECT_EQ(emu::callImage(deep, UINT32{2}), 3u);
  expectFrames(deepest(0), 112);  // the deepest of its calls
}

// A device that, asked for its port, has the image work out its answer: the
// call into the image is made by the fault handler that carries out the
// image's own `in`, while the image stack is in use but its stack pointer is
// unknown. That call goes on the handler's stack, below every frame there, so
// a deep call (16 KiB) overwrites nothing the handler still needs.
class CallingBackPort : public emu::IoDevice {
 public:
  using UseStack = UINT32(EFIAPI *)(UINT32);
  explicit CallingBackPort(UseStack useStack) : useStack_(useStack) {}
  uint32_t ioRead(uint16_t, unsigned) override {
    ++reads;
    answer = emu::callImage(useStack_, UINT32{16});
    return answer & 0xFF;
  }
  void ioWrite(uint16_t, unsigned, uint32_t) override {}
  unsigned reads = 0;
  UINT32 answer = 0;

 private:
  UseStack useStack_;
};

TEST(ImageStack, ADeviceCallsBackIntoTheImageWhoseAccessItServes) {
  emu::PlatformOptions o;
  o.imageKind = emu::ImageKind::Efi;
  emu::Platform platform(o);
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(platform.dispatch("TestImage", &image), EFI_SUCCESS);
  auto readPort = reinterpret_cast<UINT8(EFIAPI *)(UINT16)>(platform.imageSymbol(image, "TestImageReadPort"));
  auto useStack = reinterpret_cast<CallingBackPort::UseStack>(platform.imageSymbol(image, "TestImageUseStack"));
  ASSERT_NE(readPort, nullptr);
  ASSERT_NE(useStack, nullptr);
  CallingBackPort port(useStack);
  platform.io().map(0x80, 1, &port, "calling-back");
  for (int round = 0; round < 3; ++round) EXPECT_EQ(emu::callImage(readPort, UINT16{0x80}), 136) << round;
  platform.io().unmap(&port);
  EXPECT_EQ(port.reads, 3u);
  EXPECT_EQ(port.answer, 136u);  // 1 + 2 + ... + 16
  platform.traceStackUse();
  auto records = platform.trace().ofKind("image.stack");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->data()["calls"], 4);  // the entry point and the three reads; not the calls back
}

// Entry stubs are made while others run: a stub made for a new target never
// makes the page of one another thread is running unrunnable. One thread
// keeps calling the stub made last while this one makes 2,000 more, each for
// its own target (a `ret` of its own), each after that thread has called
// the one before.
TEST(ImageStack, EntryStubsAreMadeWhileOthersRun) {
  constexpr size_t kTargets = 2000;
  void *rets = mmap(nullptr, kTargets, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(rets, MAP_FAILED);
  std::memset(rets, 0xC3, kTargets);  // ret
  ASSERT_EQ(mprotect(rets, kTargets, PROT_READ | PROT_EXEC), 0);
  auto target = [&](size_t i) { return reinterpret_cast<void (*)()>(static_cast<uint8_t *>(rets) + i); };
  std::atomic<void (*)()> latest{emu::hostEntry(target(0))};
  std::atomic<bool> done{false};
  std::atomic<uint64_t> calls{0};
  std::thread caller([&] {
    while (!done.load(std::memory_order_acquire)) {
      latest.load(std::memory_order_acquire)();
      calls.fetch_add(1, std::memory_order_relaxed);
    }
  });
  for (size_t i = 1; i < kTargets; ++i) {
    auto stub = emu::hostEntry(target(i));
    ASSERT_NE(reinterpret_cast<void *>(stub), reinterpret_cast<void *>(target(i)));
    stub();  // it reaches its target and comes back
    uint64_t before = calls.load();
    latest.store(stub, std::memory_order_release);
    while (calls.load() < before + 2) std::this_thread::yield();
  }
  done.store(true, std::memory_order_release);
  caller.join();
  EXPECT_GE(calls.load(), 2 * (kTargets - 1));
  EXPECT_EQ(emu::hostEntry(target(7)), emu::hostEntry(target(7)));  // one stub per target
}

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
