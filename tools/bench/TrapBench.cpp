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

// IoRead8(0x80) or MmioRead32(kRegister) by the test image's .efi code.
template <typename Fn, typename Address>
void trappedAccess(benchmark::State &state, const char *symbol, Address address) {
  emu::PlatformOptions po;
  po.imageKind = emu::ImageKind::Efi;
  emu::Platform platform(po);
  NullPort port;
  NullRegister reg;
  platform.io().map(0x80, 1, &port, "port80");
  platform.mmio().map(kRegister, 0x1000, &reg, "register");
  EFI_HANDLE image = nullptr;
  if (platform.dispatch("TestImage", &image) != EFI_SUCCESS) {
    state.SkipWithError("the test image did not start");
    return;
  }
  auto read = reinterpret_cast<Fn>(platform.imageSymbol(image, symbol));
  if (read == nullptr) {
    state.SkipWithError("the test image does not export the access");
    return;
  }
  size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(read(address));
    if (++n % 4096 == 0) platform.trace().clear();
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

}  // namespace
