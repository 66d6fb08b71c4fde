// Stores into guarded pages (emu/StoreGuard.h, a locked block of the legacy
// region): the write fault opens the page for the one instruction, which runs
// again with the trap flag set; the SIGTRAP right after it restores the page,
// protects it again and tells the owner what was written. The signal handler
// (TrapSignal.cpp) hands both signals here first.
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "PlatformImpl.h"
#include "Trap.h"
#include "emu/ImageCalls.h"
#include "emu/StoreGuard.h"

namespace emu {

namespace {

using namespace trap;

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
    // A service an .efi image called runs on the host's stack: its entry
    // stub's return address there stands for the image's.
    auto word = reinterpret_cast<uintptr_t>(hostEntryCaller(reinterpret_cast<const void *>(words[i])));
    const auto *img = imageContaining(p, word);
    if (img != nullptr && followsCall(word)) {
      ret = word;
      return img;
    }
  }
  return nullptr;
}

// Names the code at `pc` and the image the store is attributed to.
void describeStore(Platform &p, uintptr_t pc, uint64_t rsp, std::span<const uint8_t> code, RejectedStore &out) {
  std::string bytes = describeCode(code, pc);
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
bool openGuardedPage(const siginfo_t *si, ucontext_t *uc) {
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
    loadRegisters(*uc, cpu);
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
bool restoreGuardedPages(ucontext_t *uc) {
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

}  // namespace

bool trap::beginGuardedStore(const siginfo_t *si, ucontext_t *uc) { return openGuardedPage(si, uc); }
bool trap::finishGuardedStore(ucontext_t *uc) { return restoreGuardedPages(uc); }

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

}  // namespace emu
