// The image stack (emu/ImageCalls.h): one per process, as one platform runs at a
// time, mapped on first use and kept.
//
//   [ guard: 64 KiB, no access ][ stack: 128 KiB ][ headroom: 4 KiB ]
//                               low               top
//
// A call that starts with the stack unused begins at `top`; the headroom
// above it only lets the thunk copy a fixed number of argument words without
// reading past the mapping. The guard is larger than a page because a frame
// larger than a page could step over a single guard page without touching it.
//
// Deepest use: the stack is filled with a pattern; after a call the lowest
// word that is no longer the pattern is as deep as the call went. Before each
// call the part below its start that an earlier call wrote is filled again, and a call made while
// another is under way (a notification dispatched by an image's service call)
// passes its depth on to the calls around it, whose later refills would
// otherwise hide it.
//
// What a call costs beyond the image's own work is the scan for that word, so
// only the part of the stack that can have been written is scanned: the
// stack's pages are open (readable and writable, filled with the pattern) from
// `open` up, and closed (no access) below it. A store below `open` faults; the
// fault handler opens the stack down to a page below the faulting address
// (openImageStackAt) and the store runs again. After a call that stayed well
// above `open`, the pages far below what it used are closed again, so a
// single deep call does not make every later one scan its depth. So a scan
// reads a few KiB, not the whole 128 KiB; a deep call costs a fault per few
// pages it goes deeper than the stack was open.
#include "ImageStack.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

#include "ImageStackSwitch.h"
#include "PlatformImpl.h"
#include "emu/ImageCalls.h"

namespace emu {

namespace {

constexpr size_t kGuardBytes = 64u << 10;
constexpr size_t kHeadroom = 4096;
constexpr uint64_t kPattern = 0x6B63617453676D49ull;  // "ImgStack"
constexpr uintptr_t kPage = 4096;
// Open at first: more than the shipped drivers use (under 3 KiB).
constexpr uintptr_t kFirstOpen = 8u << 10;
// Opened below a faulting address, or kept open below the deepest use.
constexpr uintptr_t kOpenMargin = 4u << 10;
// A call that stays this far above `open` closes the pages below its margin.
constexpr uintptr_t kCloseDistance = 16u << 10;

struct Stack {
  uintptr_t guard = 0, low = 0, top = 0;
  // The lowest open address (page-aligned). Moved down by the fault handler,
  // in the middle of a call; read after it.
  std::atomic<uintptr_t> open{0};
};
static_assert(std::atomic<uintptr_t>::is_always_lock_free, "moved by a signal handler");

// The stack once it exists, for the fault handler (which must not make it).
std::atomic<Stack *> gStack{nullptr};

void fillPattern(uintptr_t from, uintptr_t to) {
  std::fill(reinterpret_cast<uint64_t *>(from), reinterpret_cast<uint64_t *>(to), kPattern);
}

// The calls under way, innermost last, with the deepest address each reached.
struct ActiveCall {
  const Platform::Image *image;
  uintptr_t lowest;
};

Stack &stack() {
  static Stack *s = [] {
    size_t bytes = kGuardBytes + kImageStackBytes + kHeadroom;
    void *m = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) throw std::runtime_error("emu::Platform: cannot map the image stack");
    auto *st = new Stack;  // kept for the process's life, as the mapping is
    st->guard = reinterpret_cast<uintptr_t>(m);
    st->low = st->guard + kGuardBytes;
    st->top = st->low + kImageStackBytes;
    uintptr_t open = st->top - kFirstOpen;
    if (mprotect(reinterpret_cast<void *>(open), kFirstOpen + kHeadroom, PROT_READ | PROT_WRITE) != 0)
      throw std::runtime_error("emu::Platform: cannot map the image stack");
    fillPattern(open, st->top);
    st->open = open;
    setImageStackBounds(st->low, kImageStackBytes + kHeadroom);
    gStack.store(st, std::memory_order_release);
    return st;
  }();
  return *s;
}

std::vector<ActiveCall> &active() {
  static std::vector<ActiveCall> *calls = new std::vector<ActiveCall>;
  return *calls;
}

// The lowest address below `from` whose word is not the pattern, else `from`.
// Nothing below `open` can have been written.
uintptr_t lowestWritten(const Stack &s, uintptr_t from) {
  const auto *w = reinterpret_cast<const uint64_t *>(s.open.load(std::memory_order_relaxed));
  const auto *end = reinterpret_cast<const uint64_t *>(from);
  while (w < end && *w == kPattern) ++w;
  return std::min(reinterpret_cast<uintptr_t>(w), from);
}

// After a call whose deepest word is `lowest`: the pages far below it are
// closed again (they hold only the pattern; opening them fills it anew).
void closeBelow(Stack &s, uintptr_t lowest) {
  uintptr_t open = s.open.load(std::memory_order_relaxed);
  if (lowest - open <= kCloseDistance) return;
  uintptr_t to = (lowest & ~(kPage - 1)) - kOpenMargin;
  if (mprotect(reinterpret_cast<void *>(open), to - open, PROT_NONE) == 0) s.open.store(to, std::memory_order_relaxed);
}

bool runningOnImageStack(const Stack &s) {
  auto sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return sp >= s.low && sp < s.top + kHeadroom;
}

}  // namespace

const Platform::Image *imageStackCallee(const void *fn) {
  const Platform::Image *img = PlatformAccess::impl(Platform::current()).loadedImageAt(fn);
  if (img == nullptr || !img->pe || runningOnImageStack(stack())) return nullptr;
  return img;
}

uint64_t callOnImageStack(const Platform::Image &img, const void *fn, std::span<const uint64_t> args) {
  Stack &s = stack();
  auto &calls = active();
  uint64_t words[4] = {};
  const uint64_t *argv = words;
  if (args.size() >= 4) argv = args.data();
  else std::copy(args.begin(), args.end(), words);
  if (!calls.empty() && !imageStackInUse()) {
    // Image code is running and was interrupted (a fault handler carrying
    // out its device access): the image's stack pointer is not known here,
    // so this call runs where the handler runs, below every frame of it.
    return emuCallImage(fn, argv, args.size(), 0);
  }
  // Below the image frames already there, or from the top.
  uintptr_t start = s.top;
  if (imageStackInUse()) start = (imageStackResume() - 64) & ~uintptr_t{15};
  // What the calls under way used so far, before the refill hides it.
  uintptr_t used = lowestWritten(s, start);
  if (!calls.empty()) calls.back().lowest = std::min(calls.back().lowest, used);
  if (used < start) fillPattern(used, start);
  calls.push_back({&img, start});
  uint64_t r = emuCallImage(fn, argv, args.size(), start);

  ActiveCall done = calls.back();
  calls.pop_back();
  uintptr_t lowest = std::min(done.lowest, lowestWritten(s, start));
  closeBelow(s, lowest);
  img.stackDeepest = std::max(img.stackDeepest, static_cast<size_t>(s.top - lowest));
  ++img.stackCalls;
  if (!calls.empty()) calls.back().lowest = std::min(calls.back().lowest, lowest);
  return r;
}

void Platform::traceStackUse() {
  for (const Image *img : loadedImages()) {
    if (!img->pe || img->stackCalls == 0) continue;
    impl_->emit("image.stack",
                img->instance + " used at most " + std::to_string(img->stackDeepest) + " of the " +
                    std::to_string(kImageStackBytes) + " bytes of the image stack in " +
                    std::to_string(img->stackCalls) + (img->stackCalls == 1 ? " call" : " calls"),
                {{"instance", img->instance},
                 {"deepest", img->stackDeepest},
                 {"size", kImageStackBytes},
                 {"calls", img->stackCalls}});
  }
}

bool openImageStackAt(uintptr_t address) {
  Stack *s = gStack.load(std::memory_order_acquire);
  if (s == nullptr) return false;
  uintptr_t open = s->open.load(std::memory_order_relaxed);
  if (address < s->low || address >= open) return false;
  uintptr_t to = address & ~(kPage - 1);
  to = to - s->low >= kOpenMargin ? to - kOpenMargin : s->low;
  if (mprotect(reinterpret_cast<void *>(to), open - to, PROT_READ | PROT_WRITE) != 0) return false;
  fillPattern(to, open);
  s->open.store(to, std::memory_order_relaxed);
  return true;
}

std::string describeImageStackAddress(uintptr_t a) {
  const Stack &s = stack();
  if (a >= s.guard && a < s.low)
    return "the guard below the " + std::to_string(kImageStackBytes / 1024) + " KiB image stack, " +
           std::to_string(s.top - a) + " bytes below its top: a stack overflow";
  return "";
}

}  // namespace emu
