// The shipped images against the host images: one boot of the built-in default
// scenario on each kind, and the cost of one port read from image code (a call
// into the platform for a shared object, a trapped and decoded `in` for a PE
// image), with the decoding alone for comparison.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "DefaultBoot.h"
#include "emu/ImageTraps.h"
#include "emu/Platform.h"

namespace {

const emu::ImageKind kKinds[] = {emu::ImageKind::So, emu::ImageKind::Efi};

void BM_DefaultBootByKind(benchmark::State &state) {
  emu::ImageKind kind = kKinds[state.range(0)];
  state.SetLabel(emu::imageKindName(kind));
  setenv("FWSIM_IMAGE_KIND", emu::imageKindName(kind), 1);
  runDefaultBoots(state);
  unsetenv("FWSIM_IMAGE_KIND");
}
BENCHMARK(BM_DefaultBootByKind)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

class NullPort : public emu::IoDevice {
 public:
  uint32_t ioRead(uint16_t, unsigned) override { return 0x5A; }
  void ioWrite(uint16_t, unsigned, uint32_t) override {}
};

// One IoRead8 by image code, the record in the trace included (the trace is
// cleared now and then so that it does not grow without bound).
void BM_ImagePortRead(benchmark::State &state) {
  emu::ImageKind kind = kKinds[state.range(0)];
  state.SetLabel(emu::imageKindName(kind));
  emu::PlatformOptions po;
  po.imageKind = kind;
  emu::Platform platform(po);
  NullPort port;
  platform.io().map(0x80, 1, &port, "port80");
  EFI_HANDLE image = nullptr;
  if (platform.dispatch("TestImage", &image) != EFI_SUCCESS) {
    state.SkipWithError("the test image did not start");
    return;
  }
  auto read = reinterpret_cast<UINT8(EFIAPI *)(UINT16)>(platform.imageSymbol(image, "TestImageReadPort"));
  if (read == nullptr) {
    state.SkipWithError("the test image exports no TestImageReadPort");
    return;
  }
  size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(read(0x80));
    if (++n % 4096 == 0) platform.trace().clear();
  }
  platform.io().unmap(&port);
}
BENCHMARK(BM_ImagePortRead)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

class NullBus : public emu::TrapBus {
 public:
  uint32_t ioRead(uint16_t, unsigned) override { return 0x5A; }
  void ioWrite(uint16_t, unsigned, uint32_t) override {}
  bool mmioClaims(uint64_t, unsigned) const override { return true; }
  uint64_t mmioRead(uint64_t, unsigned) override { return 0; }
  void mmioWrite(uint64_t, unsigned, uint64_t) override {}
};

// The decoding and register update of one `in al, dx`, without the signal.
void BM_DecodeTrappedIn(benchmark::State &state) {
  const uint8_t code[] = {0xEC};
  NullBus bus;
  std::string why;
  for (auto _ : state) {
    emu::CpuRegisters cpu;
    cpu.gpr[2] = 0x80;
    benchmark::DoNotOptimize(emu::emulateTrappedAccess(code, cpu, bus, why));
  }
}
BENCHMARK(BM_DecodeTrappedIn)->Unit(benchmark::kNanosecond);

}  // namespace
