// The cost of one trapped hardware access by a shipped (.efi) image, through
// the whole path: the fault, the handler, decoding, the bus and its device
// model, the trace record, and the return. Beside it, in the same run, the
// floor: the same kind of fault (`in al, dx` from user code) taken by a
// handler that only steps over the instruction, installed the same way (the
// kernel's rt_sigaction, alternate stack, return path: emu::
// installBareSignalHandler). scripts/bench.sh
// prints each trapped access against the floor's median.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include "emu/BareSignal.h"
#include "emu/Bus.h"
#include "emu/ImageCalls.h"
#include "emu/Platform.h"

namespace {

void stepOverIn(int, void *, void *ucv) {
  static_cast<ucontext_t *>(ucv)->uc_mcontext.gregs[REG_RIP] += 1;  // `in al, dx` is one byte
}

// A platform exists first so that its handler's alternate stack is the one
// the floor's handler runs on too.
void BM_SignalFloor(benchmark::State &state) {
  emu::PlatformOptions po;
  po.imageKind = emu::ImageKind::Efi;
  emu::Platform platform(po);
  EFI_HANDLE image = nullptr;
  platform.dispatch("TestImage", &image);
  auto previous = emu::installBareSignalHandler(SIGSEGV, &stepOverIn);
  for (auto _ : state) {
    uint8_t value = 0;
    __asm__ volatile("in %%dx, %%al" : "+a"(value) : "d"(0x80) : "memory");
    benchmark::DoNotOptimize(value);
  }
  emu::restoreSignalAction(SIGSEGV, previous);
}
BENCHMARK(BM_SignalFloor)->Unit(benchmark::kMicrosecond);

void stepOverLoad(int, void *, void *ucv) {
  static_cast<ucontext_t *>(ucv)->uc_mcontext.gregs[REG_RIP] += 2;  // `mov eax, [rdi]` is two bytes
}

// The same floor for a load from a page with no access, the fault a device
// window's access takes (a page fault: the kernel looks up the mapping first).
void BM_SignalFloorPageFault(benchmark::State &state) {
  emu::PlatformOptions po;
  po.imageKind = emu::ImageKind::Efi;
  emu::Platform platform(po);
  EFI_HANDLE image = nullptr;
  platform.dispatch("TestImage", &image);
  void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  auto previous = emu::installBareSignalHandler(SIGSEGV, &stepOverLoad);
  for (auto _ : state) {
    uint32_t value = 0;
    __asm__ volatile(".byte 0x8B, 0x07" : "+a"(value) : "D"(page) : "memory");  // mov eax, [rdi]
    benchmark::DoNotOptimize(value);
  }
  emu::restoreSignalAction(SIGSEGV, previous);
  munmap(page, 4096);
}
BENCHMARK(BM_SignalFloorPageFault)->Unit(benchmark::kMicrosecond);

class NullPort : public emu::IoDevice {
 public:
  uint32_t ioRead(uint16_t, unsigned) override { return 0x5A; }
  void ioWrite(uint16_t, unsigned, uint32_t) override {}
};

class NullRegister : public emu::MmioDevice {
 public:
  uint64_t mmioRead(uint64_t, unsigned) override { return 0x5A5AA5A5; }
  void mmioWrite(uint64_t, unsigned, uint64_t) override {}
};

constexpr uint64_t kRegister = 0xFEB00000;

// The test image started on `platform` and its export `symbol`; null (the
// benchmark skipped with the reason) if either is missing.
template <typename Fn>
Fn testImageExport(benchmark::State &state, emu::Platform &platform, const char *symbol) {
  EFI_HANDLE image = nullptr;
  if (platform.dispatch("TestImage", &image) != EFI_SUCCESS) {
    state.SkipWithError("the test image did not start");
    return nullptr;
  }
  auto fn = reinterpret_cast<Fn>(platform.imageSymbol(image, symbol));
  if (fn == nullptr) state.SkipWithError("the test image does not export what the benchmark calls");
  return fn;
}

// IoRead8(0x80) or MmioRead32(kRegister) by the test image's .efi code;
// `recorded`: each access leaves its trace record (io.read, mmio.read), as in
// every boot the runner shows; otherwise none is kept (a fuzz run's boots).
template <typename Fn, typename Address>
void trappedAccess(benchmark::State &state, const char *symbol, Address address, bool recorded = true) {
  emu::PlatformOptions po;
  po.imageKind = emu::ImageKind::Efi;
  emu::Platform platform(po);
  platform.trace().keepRecords = recorded;
  NullPort port;
  NullRegister reg;
  platform.io().map(0x80, 1, &port, "port80");
  platform.mmio().map(kRegister, 0x1000, &reg, "register");
  auto read = testImageExport<Fn>(state, platform, symbol);
  if (read == nullptr) return;
  size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(read(address));
    // The records are read before they are dropped: an access's record is
    // finished when it is read, and that work is part of what it costs.
    if (++n % 4096 == 0) {
      benchmark::DoNotOptimize(platform.trace().records().back().text.size());
      platform.trace().clear();
    }
  }
  platform.mmio().unmap(&reg);
  platform.io().unmap(&port);
}

void BM_TrappedPortRead(benchmark::State &state) {
  trappedAccess<UINT8(EFIAPI *)(UINT16)>(state, "TestImageReadPort", UINT16{0x80});
}
BENCHMARK(BM_TrappedPortRead)->Unit(benchmark::kMicrosecond);

void BM_TrappedMmioRead(benchmark::State &state) {
  trappedAccess<UINT32(EFIAPI *)(UINTN)>(state, "TestImageReadMmio32", UINTN{kRegister});
}
BENCHMARK(BM_TrappedMmioRead)->Unit(benchmark::kMicrosecond);

// The same without the trace record: what the record itself costs.
void BM_UnrecordedPortRead(benchmark::State &state) {
  trappedAccess<UINT8(EFIAPI *)(UINT16)>(state, "TestImageReadPort", UINT16{0x80}, false);
}
BENCHMARK(BM_UnrecordedPortRead)->Unit(benchmark::kMicrosecond);

void BM_UnrecordedMmioRead(benchmark::State &state) {
  trappedAccess<UINT32(EFIAPI *)(UINTN)>(state, "TestImageReadMmio32", UINTN{kRegister}, false);
}
BENCHMARK(BM_UnrecordedMmioRead)->Unit(benchmark::kMicrosecond);

// The fixed cost of a call into .efi code on the image stack (the switch of
// stacks, and measuring how deep the call went), for a call that goes 1 KiB
// deep after one call went 100 KiB deep.
void BM_ImageCallAfterDeepOne(benchmark::State &state) {
  emu::PlatformOptions po;
  po.imageKind = emu::ImageKind::Efi;
  emu::Platform platform(po);
  auto useStack = testImageExport<UINT32(EFIAPI *)(UINT32)>(state, platform, "TestImageUseStack");
  if (useStack == nullptr) return;
  emu::callImage(useStack, UINT32{100});
  for (auto _ : state) benchmark::DoNotOptimize(emu::callImage(useStack, UINT32{1}));
}
BENCHMARK(BM_ImageCallAfterDeepOne)->Unit(benchmark::kMicrosecond);

// One access's trace record alone, with no fault: emitted as a trapped
// access emits it, then read (which builds its text and fields) and dropped
// with the others of its batch, as the trapped benchmarks do.
void BM_AccessRecord(benchmark::State &state) {
  emu::Trace trace;
  const std::string device = "port80";
  size_t n = 0;
  for (auto _ : state) {
    trace.emitAccess({.kind = "io.read",
                      .key = "port",
                      .at = 0x80,
                      .width = 1,
                      .port = true,
                      .value = 0x5A,
                      .device = std::string_view(device)});
    if (++n % 4096 == 0) {
      benchmark::DoNotOptimize(trace.records().back().text.size());
      trace.clear();
    }
  }
}
BENCHMARK(BM_AccessRecord);

}  // namespace
