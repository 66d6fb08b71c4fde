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
#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>

#include "PlatformImpl.h"
#include "Trap.h"
#include "emu/ImageTraps.h"
#include "emu/StoreGuard.h"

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
struct KernelAction {
  void *handler = nullptr;
  unsigned long flags = 0;
  void *restorer = nullptr;
  uint64_t mask = 0;
};
constexpr unsigned long kSaRestorer = 0x04000000;
constexpr int kSignals[] = {SIGSEGV, SIGILL, SIGFPE, SIGBUS, SIGTRAP};
constexpr size_t kAltStackBytes = 8u << 20;
constexpr uint64_t kPage = 4096;

KernelAction gPrevious[NSIG];
Platform *gPlatform = nullptr;

struct Window {
  uint64_t base, size;
};
std::vector<Window> gWindows;
struct ReservedPage {
  unsigned users = 0;
  bool ours = false;  // mapped by us (else an inaccessible mapping that was already there)
};
std::map<uint64_t, ReservedPage> gPages;

int kernelSigaction(int sig, const KernelAction *act, KernelAction *old) {
  return static_cast<int>(syscall(SYS_rt_sigaction, sig, act, old, sizeof(uint64_t)));
}

const Platform::Image *imageContaining(Platform &p, uintptr_t pc) {
  for (const auto *img : p.loadedImages())
    if (img->size != 0 && (img->dl != nullptr || img->pe != nullptr) && pc >= img->base && pc - img->base < img->size)
      return img;
  return nullptr;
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

// ucontext general registers in the instruction set's numbering.
constexpr int kGregOf[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                             REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};

class PlatformTrapBus final : public TrapBus {
 public:
  explicit PlatformTrapBus(Platform &p) : p_(p) {}
  uint32_t ioRead(uint16_t port, unsigned width) override { return p_.io().read(port, width); }
  void ioWrite(uint16_t port, unsigned width, uint32_t value) override { p_.io().write(port, width, value); }
  bool mmioClaims(uint64_t address, unsigned width) const override {
    for (const auto &w : gWindows)
      if (address >= w.base && address - w.base < w.size && width <= w.size - (address - w.base)) return true;
    return false;
  }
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

[[noreturn]] void stopBoot(Platform &p, const Platform::Image &img, uintptr_t pc, std::span<const uint8_t> code,
                           const std::string &reason) {
  std::string file = img.name + (img.pe != nullptr ? ".efi" : ".so");
  std::string message =
      img.instance + " (" + file + ") at offset " + hex(pc - img.base, 0) + ": " +
      (code.empty() ? std::string("instruction bytes unreadable")
                    : "bytes " +
                          hexBytes(code.first(instructionLength(code) != 0 ? instructionLength(code)
                                                                           : std::min<size_t>(code.size(), 4))) +
                          " (" + disassembleOne(code, pc) + ")") +
      ": " + reason;
  {
    Platform::CallerScope scope(p, img.instance);
    p.violation("image.fault", message);
  }
  std::cout.flush();
  std::fprintf(stderr, "emu::Platform: the boot stops: image fault in %s\n", message.c_str());
  std::fflush(nullptr);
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

// ---------------------------------------------------------------------------
// Guarded stores (emu/StoreGuard.h)

struct Guarded {
  uint64_t base, size;
  Platform *platform;
  StoreGuard *owner;
};
std::vector<Guarded> gGuarded;

// The pages opened for the instruction being stepped over. One store touches
// at most two pages; a string instruction's element one.
struct OpenedPage {
  uint64_t page;
  uint64_t address;  // the faulting address
  const Guarded *guard;
  uint8_t saved[kPage];
};
constexpr size_t kMaxOpened = 4;
OpenedPage gOpened[kMaxOpened];
size_t gOpenedCount = 0;
uintptr_t gStepPc = 0;
uint64_t gStepRsp = 0;
bool gStepHadTrapFlag = false;
std::optional<StoreTarget> gStepTarget;  // what the instruction stores, if it decodes
RejectedStore gStepStore;                // instruction and image of the store being stepped over
// What gStepStore's description was made for. A string instruction or a copy
// loop faults once per element at the same instruction and stack pointer; its
// description (a stack walk, a symbol look-up) is made once. It is made again
// when anything happened in between: another caller, or any trace record other
// than those the owner wrote for the store itself (another image's code can
// reach the same routine at the same stack depth).
std::string gStepCaller;
uint64_t gStepEmitted = 0;
constexpr greg_t kTrapFlag = 0x100;

const Guarded *guardOf(uint64_t address) {
  for (const auto &g : gGuarded)
    if (address >= g.base && address - g.base < g.size) return &g;
  return nullptr;
}

// Whether a call instruction ends right before `ret` (a return address): E8
// rel32, or FF /2 with a register or memory operand of 2 to 7 bytes.
bool followsCall(uintptr_t ret) {
  uint8_t before[8];
  iovec local{before, sizeof before}, remote{reinterpret_cast<void *>(ret - sizeof before), sizeof before};
  if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof before)) return false;
  if (before[8 - 5] == 0xE8) return true;
  for (int k : {2, 3, 4, 6, 7})
    if (before[8 - k] == 0xFF && ((before[8 - k + 1] >> 3) & 7) == 2) return true;
  return false;
}

// The nearest return address into a loaded image on the stack above `rsp`:
// the image whose call led to a store made by code outside every image (the C
// library's memcpy called by a host-built driver).
const Platform::Image *callingImage(Platform &p, uint64_t rsp, uintptr_t &ret) {
  uint64_t words[512];
  iovec local{words, sizeof words}, remote{reinterpret_cast<void *>(rsp), sizeof words};
  ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  if (n <= 0) {
    // The stack may end within the window: read up to the end of rsp's page.
    local.iov_len = remote.iov_len = kPage - (rsp % kPage);
    n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  }
  for (ssize_t i = 0; i < n / 8; ++i) {
    const auto *img = imageContaining(p, words[i]);
    if (img != nullptr && followsCall(words[i])) {
      ret = words[i];
      return img;
    }
  }
  return nullptr;
}

std::string imageFile(const Platform::Image &img) { return img.name + (img.pe != nullptr ? ".efi" : ".so"); }

// Names the code at `pc` and the image the store is attributed to.
void describeStore(Platform &p, uintptr_t pc, uint64_t rsp, std::span<const uint8_t> code, RejectedStore &out) {
  std::string bytes = code.empty()
                          ? std::string("instruction bytes unreadable")
                          : "bytes " +
                                hexBytes(code.first(instructionLength(code) != 0 ? instructionLength(code)
                                                                                 : std::min<size_t>(code.size(), 4))) +
                                " (" + disassembleOne(code, pc) + ")";
  if (const auto *img = imageContaining(p, pc)) {
    out.image = img->instance;
    out.instruction = img->instance + " (" + imageFile(*img) + ") at offset " + hex(pc - img->base, 0) + ": " + bytes;
    return;
  }
  Dl_info info{};
  std::string where = "code at " + hex(pc, 0);
  if (dladdr(reinterpret_cast<void *>(pc), &info) != 0 && info.dli_fname != nullptr) {
    std::string file = info.dli_fname;
    file = file.substr(file.find_last_of('/') + 1);
    if (info.dli_sname != nullptr)
      where = file + " (" + info.dli_sname + "+" + hex(pc - reinterpret_cast<uintptr_t>(info.dli_saddr), 0) + ")";
    else where = file + " at offset " + hex(pc - reinterpret_cast<uintptr_t>(info.dli_fbase), 0);
  }
  out.instruction = where + ": " + bytes;
  // The image whose call led here: the nearest return address into an image
  // on the stack, else the image the platform is running or working for.
  uintptr_t ret = 0;
  std::string caller = p.currentCaller();
  if (const auto *img = callingImage(p, rsp, ret)) {
    out.image = img->instance;
    out.instruction +=
        ", called from " + img->instance + " (" + imageFile(*img) + ") at offset " + hex(ret - img->base, 0);
  } else if (caller != "platform") {
    out.image = caller;
    out.instruction += ", called by " + caller;
  } else {
    out.image.clear();
  }
}

// A write fault in a write-protected guarded page: the page is opened for the
// one instruction, which runs again with the trap flag set.
bool beginGuardedStore(const siginfo_t *si, ucontext_t *uc) {
  auto address = reinterpret_cast<uint64_t>(si->si_addr);
  const Guarded *g = guardOf(address);
  if (g == nullptr || gOpenedCount == kMaxOpened) return false;
  uintptr_t pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  uint64_t page = address & ~(kPage - 1);
  if (gOpenedCount != 0 && pc != gStepPc) return false;  // not the instruction being stepped over
  for (size_t i = 0; i < gOpenedCount; ++i)
    if (gOpened[i].page == page) return false;  // already open: not a protection fault of ours
  OpenedPage &o = gOpened[gOpenedCount];
  std::memcpy(o.saved, reinterpret_cast<const void *>(page), kPage);
  if (mprotect(reinterpret_cast<void *>(page), kPage, PROT_READ | PROT_WRITE) != 0) return false;
  o.page = page;
  o.address = address;
  o.guard = g;
  if (gOpenedCount++ == 0) {
    uint8_t code[15];
    size_t n = readCode(pc, true, code);
    // A string instruction faults again for each element: the description of
    // the last instruction is kept.
    auto rsp = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
    Platform &p = *g->platform;
    std::string caller = p.currentCaller();
    if (pc != gStepPc || rsp != gStepRsp || gStepStore.instruction.empty() || caller != gStepCaller ||
        p.trace().emitted() != gStepEmitted) {
      describeStore(p, pc, rsp, {code, n}, gStepStore);
      gStepCaller = std::move(caller);
    }
    CpuRegisters cpu;
    for (int i = 0; i < 16; ++i) cpu.gpr[i] = static_cast<uint64_t>(uc->uc_mcontext.gregs[kGregOf[i]]);
    cpu.rip = pc;
    gStepTarget = n != 0 ? storeTarget({code, n}, cpu) : std::nullopt;
    gStepPc = pc;
    gStepRsp = rsp;
    gStepHadTrapFlag = (uc->uc_mcontext.gregs[REG_EFL] & kTrapFlag) != 0;
    uc->uc_mcontext.gregs[REG_EFL] |= kTrapFlag;
  }
  return true;
}

// The trap after the stepped instruction: every opened page gets its copy
// back and its protection, then the owners hear what was written.
bool finishGuardedStore(ucontext_t *uc) {
  if (gOpenedCount == 0) return false;
  struct Undone {
    const Guarded *guard;
    uint64_t address;
    std::vector<uint8_t> bytes;
  };
  std::vector<Undone> undone;
  for (size_t i = 0; i < gOpenedCount; ++i) {
    OpenedPage &o = gOpened[i];
    const auto *now = reinterpret_cast<const uint8_t *>(o.page);
    // The store's bytes in this page: its operand's (of a masked store, the
    // part that changed), or if the instruction did not decode, the bytes
    // that changed; else the faulting byte.
    uint64_t from = o.page, to = o.page + kPage;
    bool operand = gStepTarget && gStepTarget->address < to && gStepTarget->address + gStepTarget->width > from;
    if (operand) {
      from = std::max(gStepTarget->address, from);
      to = std::min(gStepTarget->address + gStepTarget->width, to);
    }
    uint64_t first = o.address, last = o.address + 1;
    if (operand && !gStepTarget->masked) {
      first = from;
      last = to;
    } else {
      uint64_t lo = to, hi = from;
      for (uint64_t a = from; a < to; ++a)
        if (now[a - o.page] != o.saved[a - o.page]) {
          lo = std::min(lo, a);
          hi = a + 1;
        }
      if (lo < hi) first = lo, last = hi;
      else if (operand) first = from, last = to;
    }
    undone.push_back({o.guard, first, {now + (first - o.page), now + (last - o.page)}});
    std::memcpy(reinterpret_cast<void *>(o.page), o.saved, kPage);
    mprotect(reinterpret_cast<void *>(o.page), kPage, PROT_READ);
  }
  gOpenedCount = 0;
  if (!gStepHadTrapFlag) uc->uc_mcontext.gregs[REG_EFL] &= ~kTrapFlag;
  for (const auto &u : undone) {
    RejectedStore r = gStepStore;
    r.stack = gStepRsp;
    r.address = u.address;
    r.bytes = u.bytes;
    u.guard->owner->storeRejected(r);
  }
  if (!undone.empty()) gStepEmitted = undone.front().guard->platform->trace().emitted();
  return true;
}

void onFault(int sig, siginfo_t *si, void *ucv) {
  auto *uc = static_cast<ucontext_t *>(ucv);
  if (sig == SIGTRAP) {
    if (!finishGuardedStore(uc)) chain(sig, si, ucv);
    return;
  }
  if (sig == SIGSEGV && si->si_code == SEGV_ACCERR && beginGuardedStore(si, uc)) return;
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
    for (int i = 0; i < 16; ++i) cpu.gpr[i] = static_cast<uint64_t>(uc->uc_mcontext.gregs[kGregOf[i]]);
    cpu.rip = pc;
    cpu.rflags = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_EFL]);
    PlatformTrapBus bus(*p);
    std::optional<TrappedAccess> done;
    {
      Platform::CallerScope scope(*p, img->instance);
      done = emulateTrappedAccess({code, n}, cpu, bus, why);
    }
    tried = true;
    if (done) {
      for (int i = 0; i < 16; ++i) uc->uc_mcontext.gregs[kGregOf[i]] = static_cast<greg_t>(cpu.gpr[i]);
      uc->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(cpu.rip);
      uc->uc_mcontext.gregs[REG_EFL] = static_cast<greg_t>(cpu.rflags);
      return;
    }
  }
  stopBoot(*p, *img, pc, {code, n}, signalReason(sig, si) + (tried ? ": " + why : ""));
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

// Whether [page, page + 4096) is mapped with no access (from /proc/self/maps).
// A page found so is remembered: such a mapping that is not ours is a
// sanitizer's shadow gap, there for the life of the process, and a device
// window in it is mapped again at every boot (reading the maps of a sanitizer
// process costs more than the rest of the window's set-up).
bool mappedWithoutAccess(uint64_t page) {
  static std::vector<uint64_t> known;
  if (std::find(known.begin(), known.end(), page) != known.end()) return true;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    uint64_t lo = 0, hi = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) != 3) continue;
    if (page < lo || page >= hi) continue;
    bool none = perms[0] == '-' && perms[1] == '-' && perms[2] == '-';
    if (none) known.push_back(page);
    return none;
  }
  return false;
}

}  // namespace

void installImageTraps(Platform &p) {
  gPlatform = &p;
  ensureAltStack();
  static bool installed = false;
  if (installed) return;
  for (int sig : kSignals) {
    KernelAction ours{.handler = reinterpret_cast<void *>(&onFault),
                      .flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER | kSaRestorer,
                      .restorer = reinterpret_cast<void *>(&emuTrapRestorer),
                      .mask = 0};
    kernelSigaction(sig, &ours, &gPrevious[sig]);
  }
  installed = true;
}

void detachImageTraps(Platform &p) {
  if (gPlatform == &p) gPlatform = nullptr;
}

void guardStores(Platform &p, uint64_t base, uint64_t size, StoreGuard &owner) {
  installImageTraps(p);
  gGuarded.push_back({base, size, &p, &owner});
}

void unguardStores(StoreGuard &owner) {
  std::erase_if(gGuarded, [&](const Guarded &g) { return g.owner == &owner; });
  gStepStore = {};
}

bool protectStores(uint64_t base, uint64_t size, bool readOnly) {
  uint64_t first = base & ~(kPage - 1), end = (base + size + kPage - 1) & ~(kPage - 1);
  return mprotect(reinterpret_cast<void *>(first), end - first, readOnly ? PROT_READ : PROT_READ | PROT_WRITE) == 0;
}

bool mmioWindowMapped(uint64_t base, uint64_t size) {
  gWindows.push_back({base, size});
  if (size == 0) return true;
  bool trappable = true;
  uint64_t first = base & ~(kPage - 1), end = (base + size + kPage - 1) & ~(kPage - 1);
  for (uint64_t page = first; page < end && page >= first; page += kPage) {
    ReservedPage &r = gPages[page];
    if (r.users++ != 0) continue;
    void *at = reinterpret_cast<void *>(page);
    void *m = mmap(at, kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (m == at) {
      r.ours = true;
    } else {
      if (m != MAP_FAILED) munmap(m, kPage);
      // Already mapped: fine if nothing can be accessed there (a sanitizer's
      // shadow gap); beyond the user address space nothing is mapped at all.
      if (errno == EEXIST && !mappedWithoutAccess(page)) trappable = false;
    }
  }
  return trappable;
}

void mmioWindowUnmapped(uint64_t base, uint64_t size) {
  for (auto it = gWindows.begin(); it != gWindows.end(); ++it) {
    if (it->base == base && it->size == size) {
      gWindows.erase(it);
      break;
    }
  }
  if (size == 0) return;
  uint64_t first = base & ~(kPage - 1), end = (base + size + kPage - 1) & ~(kPage - 1);
  for (uint64_t page = first; page < end && page >= first; page += kPage) {
    auto it = gPages.find(page);
    if (it == gPages.end() || --it->second.users != 0) continue;
    if (it->second.ours) munmap(reinterpret_cast<void *>(page), kPage);
    gPages.erase(it);
  }
}

}  // namespace emu
