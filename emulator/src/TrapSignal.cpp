// The fault handler behind trapped hardware access (emu/ImageTraps.h) and the
// reservation of device windows.
//
// A fault whose instruction pointer lies in a loaded image (either kind) is
// the platform's: a port or device-window access is carried out on the buses
// and the image resumes after the instruction; anything else stops the boot
// with the image, the offset, the instruction bytes and a violation in the
// trace. A fault anywhere else is handed to whoever handled the signal before
// (AddressSanitizer's report under host-asan, the default action otherwise).
//
// The handlers are installed with the rt_sigaction system call itself, not the
// C library's sigaction: a sanitizer runtime intercepts sigaction and, in its
// exclusive mode (handle_segv=2 or allow_user_segv_handler=0), silently keeps
// SIGSEGV for itself; the kernel cannot be talked out of ours. Since the
// sanitizer's handler is the previous one, its reports for faults in the
// platform's own code are unchanged.
//
// A write fault in memory guarded with emu/StoreGuard.h (a locked block of the
// legacy region) is taken first, whatever code made it: the store is let
// through for one instruction with the trap flag set, and the SIGTRAP that
// follows undoes it (see that header).
//
// The handler runs on an alternate stack of its own (the emulated access runs
// the device model and the trace, far more than a sanitizer's small stack
// holds) with SA_NODEFER, so that a fault inside a model during an emulated
// access still reaches the sanitizer instead of killing the process silently.
#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <sys/mman.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "ImageStack.h"
#include "PlatformImpl.h"
#include "Trap.h"
#include "emu/BareSignal.h"

extern "C" void emuTrapRestorer();
// Return path from the handler: the rt_sigreturn system call (15 on x86-64).
__asm__(
    ".pushsection .text\n"
    ".p2align 4\n"
    ".type emuTrapRestorer,@function\n"
    "emuTrapRestorer:\n"
    "  movq $15, %rax\n"
    "  syscall\n"
    "  hlt\n"
    ".size emuTrapRestorer, .-emuTrapRestorer\n"
    ".popsection\n");

namespace emu {

namespace {

// The kernel's struct sigaction on x86-64.
using KernelAction = SavedSignalAction;
constexpr unsigned long kSaRestorer = 0x04000000;
constexpr int kSignals[] = {SIGSEGV, SIGILL, SIGFPE, SIGBUS, SIGTRAP};
constexpr size_t kAltStackBytes = 8u << 20;
using namespace trap;

KernelAction gPrevious[NSIG];
Platform *gPlatform = nullptr;
ImageFaultEnd gImageFaultEnd = nullptr;

int kernelSigaction(int sig, const KernelAction *act, KernelAction *old) {
  return static_cast<int>(syscall(SYS_rt_sigaction, sig, act, old, sizeof(uint64_t)));
}

class PlatformTrapBus final : public TrapBus {
 public:
  explicit PlatformTrapBus(Platform &p) : p_(p) {}
  uint32_t ioRead(uint16_t port, unsigned width) override { return p_.io().read(port, width); }
  void ioWrite(uint16_t port, unsigned width, uint32_t value) override { p_.io().write(port, width, value); }
  bool mmioClaims(uint64_t address, unsigned width) const override { return mmioWindowClaims(address, width); }
  uint64_t mmioRead(uint64_t address, unsigned width) override { return p_.mmio().read(address, width); }
  void mmioWrite(uint64_t address, unsigned width, uint64_t value) override { p_.mmio().write(address, width, value); }

 private:
  Platform &p_;
};

std::string signalReason(int sig, const siginfo_t *si) {
  switch (sig) {
    case SIGSEGV:
      if (si->si_code == SI_KERNEL)
        return "general-protection fault (a privileged instruction or a non-canonical address)";
      return "page fault at " + hex(reinterpret_cast<uintptr_t>(si->si_addr), 8);
    case SIGILL: return "invalid or undefined instruction";
    case SIGFPE: return "arithmetic fault (division by zero or overflow)";
    default: return "bus error at " + hex(reinterpret_cast<uintptr_t>(si->si_addr), 8);
  }
}

// A fault in image code that the platform does not carry out, with what is
// known of it. This is where a fault that is not a device access (a guard
// page, an address outside all memory) is reported.
struct ImageFault {
  const Platform::Image *image;
  uintptr_t pc;
  int signal;
  uint64_t address;  // the faulting address of a page fault, else 0
  std::span<const uint8_t> code;
  std::string reason;
};

[[noreturn]] void stopBoot(Platform &p, const ImageFault &f) {
  const Platform::Image &img = *f.image;
  std::string message = img.instance + " (" + imageFile(img) + ") at offset " + hex(f.pc - img.base, 0) + ": " +
                        describeCode(f.code, f.pc) + ": " + f.reason;
  {
    Platform::CallerScope scope(p, img.instance);
    p.violation("image.fault", message);
  }
  std::cout.flush();
  std::fprintf(stderr, "emu::Platform: the boot stops: image fault in %s\n", message.c_str());
  std::fflush(nullptr);
  if (gImageFaultEnd != nullptr) gImageFaultEnd();
  std::_Exit(kImageFaultExitStatus);
}

void chain(int sig, siginfo_t *si, void *uc) {
  const KernelAction &prev = gPrevious[sig];
  if (prev.handler == reinterpret_cast<void *>(SIG_IGN) && sig == SIGTRAP) return;
  if (prev.handler == reinterpret_cast<void *>(SIG_DFL) || prev.handler == reinterpret_cast<void *>(SIG_IGN)) {
    // Returning re-executes the faulting instruction, which now ends the
    // process. A trap is reported after its instruction: it is raised again.
    KernelAction dfl{};
    kernelSigaction(sig, &dfl, nullptr);
    if (sig == SIGTRAP) raise(SIGTRAP);
    return;
  }
  if (prev.flags & SA_SIGINFO) reinterpret_cast<void (*)(int, siginfo_t *, void *)>(prev.handler)(sig, si, uc);
  else reinterpret_cast<void (*)(int)>(prev.handler)(sig);
}

void onFault(int sig, siginfo_t *si, void *ucv) {
  auto *uc = static_cast<ucontext_t *>(ucv);
  if (sig == SIGTRAP) {
    if (!trap::finishGuardedStore(uc)) chain(sig, si, ucv);
    return;
  }
  if (sig == SIGSEGV && si->si_code == SEGV_ACCERR &&
      (openImageStackAt(reinterpret_cast<uintptr_t>(si->si_addr)) || trap::beginGuardedStore(si, uc)))
    return;
  uintptr_t pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  Platform *p = gPlatform;
  const Platform::Image *img = p != nullptr ? imageContaining(*p, pc) : nullptr;
  if (img == nullptr) {
    chain(sig, si, ucv);
    return;
  }
  // A fault on the instruction's own page may be its fetch (a jump into
  // memory that is not executable or not mapped).
  bool fetched = sig == SIGILL || sig == SIGFPE || (sig == SIGSEGV && si->si_code == SI_KERNEL) ||
                 (reinterpret_cast<uintptr_t>(si->si_addr) / kPage != pc / kPage);
  uint8_t code[15];
  size_t n = readCode(pc, fetched, code);
  std::string why;  // the reason emulation refused the instruction, when it was tried
  bool tried = false;
  if (sig == SIGSEGV && n != 0) {
    CpuRegisters cpu;
    loadRegisters(*uc, cpu);
    PlatformTrapBus bus(*p);
    std::optional<TrappedAccess> done;
    {
      // By the image's code address rather than its name: no string is made.
      Platform::CallerScope scope(*p, reinterpret_cast<const void *>(pc));
      done = emulateTrappedAccess({code, n}, cpu, bus, why);
    }
    tried = true;
    if (done) {
      storeRegisters(cpu, *uc);
      return;
    }
  }
  uint64_t address = sig == SIGSEGV && si->si_code != SI_KERNEL ? reinterpret_cast<uint64_t>(si->si_addr) : 0;
  std::string reason = signalReason(sig, si);
  // An access to a pool guard page or a freed block names the block; one to
  // the guard below the image stack says so.
  if (address != 0) {
    std::string what = p->describePoolAddress(address);
    if (what.empty()) what = describeImageStackAddress(address);
    if (!what.empty()) reason += " (" + what + ")";
  }
  stopBoot(*p, {img, pc, sig, address, {code, n}, reason + (tried ? ": " + why : "")});
}

void ensureAltStack() {
  thread_local bool done = false;
  if (done) return;
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size >= kAltStackBytes) {
    done = true;
    return;
  }
  void *mem = mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mem == MAP_FAILED) return;
  stack_t s{};
  s.ss_sp = mem;
  s.ss_size = kAltStackBytes;
  if (sigaltstack(&s, nullptr) == 0) done = true;  // kept for the thread's life
}

}  // namespace

void installImageTraps(Platform &p) {
  gPlatform = &p;
  ensureAltStack();
  static bool installed = false;
  if (installed) return;
  for (int sig : kSignals)
    gPrevious[sig] = installBareSignalHandler(sig, reinterpret_cast<void (*)(int, void *, void *)>(&onFault));
  installed = true;
}

SavedSignalAction installBareSignalHandler(int sig, void (*handler)(int, void *, void *)) {
  KernelAction bare{.handler = reinterpret_cast<void *>(handler),
                    .flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER | kSaRestorer,
                    .restorer = reinterpret_cast<void *>(&emuTrapRestorer),
                    .mask = 0};
  KernelAction previous{};
  kernelSigaction(sig, &bare, &previous);
  return previous;
}

void setImageFaultEnd(ImageFaultEnd end) { gImageFaultEnd = end; }

void restoreSignalAction(int sig, const SavedSignalAction &saved) { kernelSigaction(sig, &saved, nullptr); }

void detachImageTraps(Platform &p) {
  if (gPlatform == &p) gPlatform = nullptr;
}

namespace trap {

// Asked on every fault: the platform's own lookup, which tries the image it
// found last first and builds no list.
const Platform::Image *imageContaining(Platform &p, uintptr_t pc) {
  return PlatformAccess::impl(p).loadedImageAt(reinterpret_cast<const void *>(pc));
}

__attribute__((no_sanitize("address"))) void copyFromCodePage(uintptr_t pc, uint8_t *out, size_t n) {
  const auto *from = reinterpret_cast<const volatile uint8_t *>(pc);
  for (size_t i = 0; i < n; ++i) out[i] = from[i];
}

// Copies up to 15 instruction bytes without faulting (a short copy at the end
// of readable memory). `fetched`: the processor fetched the instruction from
// its page, so that page is executable, which on x86-64 means readable, and a
// plain copy that stays on it does; otherwise (or across the page end) it is
// read with process_vm_readv, which stops at an unreadable page instead of
// faulting. The plain copy spares two system calls on every trapped access.
size_t readCode(uintptr_t pc, bool fetched, uint8_t (&out)[15]) {
  if (fetched && kPage - (pc % kPage) >= sizeof out) {
    copyFromCodePage(pc, out, sizeof out);
    return sizeof out;
  }
  iovec local{out, sizeof out}, remote{reinterpret_cast<void *>(pc), sizeof out};
  ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  if (n > 0) return static_cast<size_t>(n);
  // A copy that crosses into an unreadable page fails as a whole: retry up to the page end.
  size_t first = kPage - (pc % kPage);
  if (first < sizeof out) {
    local.iov_len = remote.iov_len = first;
    n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (n > 0) return static_cast<size_t>(n);
  }
  return 0;
}

std::string imageFile(const Platform::Image &img) { return img.name + (img.pe != nullptr ? ".efi" : ".so"); }

std::string describeCode(std::span<const uint8_t> code, uintptr_t pc) {
  if (code.empty()) return "instruction bytes unreadable";
  unsigned length = instructionLength(code);
  return "bytes " + hexBytes(code.first(length != 0 ? length : std::min<size_t>(code.size(), 4))) + " (" +
         disassembleOne(code, pc) + ")";
}

// ucontext general registers in the instruction set's numbering.
constexpr int kGregOf[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                             REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};

void loadRegisters(const ucontext_t &uc, CpuRegisters &cpu) {
  for (int i = 0; i < 16; ++i) cpu.gpr[i] = static_cast<uint64_t>(uc.uc_mcontext.gregs[kGregOf[i]]);
  cpu.rip = static_cast<uint64_t>(uc.uc_mcontext.gregs[REG_RIP]);
  cpu.rflags = static_cast<uint64_t>(uc.uc_mcontext.gregs[REG_EFL]);
  cpu.fpu = reinterpret_cast<uint8_t *>(uc.uc_mcontext.fpregs);
}

void storeRegisters(const CpuRegisters &cpu, ucontext_t &uc) {
  for (int i = 0; i < 16; ++i) uc.uc_mcontext.gregs[kGregOf[i]] = static_cast<greg_t>(cpu.gpr[i]);
  uc.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(cpu.rip);
  uc.uc_mcontext.gregs[REG_EFL] = static_cast<greg_t>(cpu.rflags);
}

}  // namespace trap

}  // namespace emu
