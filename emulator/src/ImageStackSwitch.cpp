// Moving between the image stack and the host's (see ImageStack.h).
//
// emuCallImage: the platform calls an image's EFIAPI function on the image
// stack. It notes where the host stack is (the platform code the image calls
// continues below this frame), moves to the image stack, passes the arguments
// as the Microsoft x64 convention does (four in RCX, RDX, R8, R9, the rest on
// the stack above 32 bytes of home space) and comes back.
//
// emuHostThunk: every platform function an image can reach (the service
// tables, the models' protocol members) is entered through a small stub that
// loads the function's address into R11 and jumps here. Called from the image
// stack, the thunk copies the home space and the stack arguments (variadic
// services read theirs from there) to the host stack, calls the function
// there and returns to the image on its own stack. Called from anywhere else
// (host images, tests, the platform itself) it only jumps to the function.
// The image's return address is kept where Platform::CallerScope finds it, so
// the call is attributed to the image as before.
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "CodePages.h"
#include "ImageStackSwitch.h"
#include "emu/ImageCalls.h"

extern "C" {
// Where the stack's bytes lie ([low, low + span), the headroom above its top
// included), where the host stack continues when an image calls the platform,
// where the image stack continues when the platform calls an image from there,
// and the return address into the image of the platform call under way.
__attribute__((visibility("hidden"))) uintptr_t emuStackLow = 0;
__attribute__((visibility("hidden"))) uintptr_t emuStackSpan = 0;
__attribute__((visibility("hidden"))) uintptr_t emuHostResume = 0;
__attribute__((visibility("hidden"))) uintptr_t emuImageResume = 0;
__attribute__((visibility("hidden"))) uintptr_t emuThunkReturn = 0;
void emuHostThunk();
void emuHostThunkReturnSite();
}

// uint64_t emuCallImage(const void *fn, const uint64_t *args, size_t n, uintptr_t sp)
// args holds at least four words; sp is 16-byte aligned, or 0: the call
// continues on the stack it is made from, below this function's own frame
// (every caller's frame lies above it, however large).
__asm__(
    ".pushsection .text\n"
    ".p2align 4\n"
    ".globl emuCallImage\n"
    ".hidden emuCallImage\n"
    ".type emuCallImage,@function\n"
    "emuCallImage:\n"
    "  .cfi_startproc\n"
    "  pushq %rbp\n"
    "  .cfi_def_cfa_offset 16\n"
    "  .cfi_offset %rbp, -16\n"
    "  movq %rsp, %rbp\n"
    "  .cfi_def_cfa_register %rbp\n"
    "  pushq %rbx\n"
    "  pushq %r12\n"
    "  pushq %r13\n"
    "  pushq %r14\n"
    "  movq %rdi, %r12\n"
    "  movq %rsi, %r13\n"
    "  movq %rdx, %r14\n"
    "  pushq emuHostResume(%rip)\n"
    "  subq $8, %rsp\n"
    "  movq %rsp, emuHostResume(%rip)\n"
    "  testq %rcx, %rcx\n"
    "  jz 0f\n"
    "  movq %rcx, %rsp\n"
    "0:\n"
    "  andq $-16, %rsp\n"
    // Words beyond the fourth go on the stack, above the home space.
    "  movq %r14, %rax\n"
    "  subq $4, %rax\n"
    "  jae 1f\n"
    "  xorl %eax, %eax\n"
    "1:\n"
    "  leaq 47(,%rax,8), %rbx\n"
    "  andq $-16, %rbx\n"
    "  subq %rbx, %rsp\n"
    "  xorl %ecx, %ecx\n"
    "2:\n"
    "  cmpq %rax, %rcx\n"
    "  jae 3f\n"
    "  movq 32(%r13,%rcx,8), %rdx\n"
    "  movq %rdx, 32(%rsp,%rcx,8)\n"
    "  incq %rcx\n"
    "  jmp 2b\n"
    "3:\n"
    "  movq 0(%r13), %rcx\n"
    "  movq 8(%r13), %rdx\n"
    "  movq 16(%r13), %r8\n"
    "  movq 24(%r13), %r9\n"
    "  callq *%r12\n"
    "  leaq -40(%rbp), %rsp\n"
    "  popq emuHostResume(%rip)\n"
    "  popq %r14\n"
    "  popq %r13\n"
    "  popq %r12\n"
    "  popq %rbx\n"
    "  popq %rbp\n"
    "  .cfi_def_cfa %rsp, 8\n"
    "  ret\n"
    "  .cfi_endproc\n"
    ".size emuCallImage, .-emuCallImage\n"
    ".popsection\n");

// The thunk's frame on the host stack, from its stack pointer: the copied home
// space and stack arguments (kCopy bytes), then the image's stack pointer, the
// image resume point and thunk return address it replaced, and the image's RBP.
#define EMU_THUNK_COPY 256
#define EMU_STR2(x) #x
#define EMU_STR(x) EMU_STR2(x)
__asm__(
    ".pushsection .text\n"
    ".p2align 4\n"
    ".globl emuHostThunk\n"
    ".hidden emuHostThunk\n"
    ".type emuHostThunk,@function\n"
    "emuHostThunk:\n"
    "  movq %rsp, %rax\n"
    "  subq emuStackLow(%rip), %rax\n"
    "  cmpq emuStackSpan(%rip), %rax\n"
    "  jae 9f\n"
    "  movq emuHostResume(%rip), %rax\n"
    "  subq $(" EMU_STR(EMU_THUNK_COPY) " + 32), %rax\n"
    "  andq $-16, %rax\n"
    "  movq %rsp, " EMU_STR(EMU_THUNK_COPY) "(%rax)\n"
    "  movq emuImageResume(%rip), %r10\n"
    "  movq %r10, " EMU_STR(EMU_THUNK_COPY) "+8(%rax)\n"
    "  movq emuThunkReturn(%rip), %r10\n"
    "  movq %r10, " EMU_STR(EMU_THUNK_COPY) "+16(%rax)\n"
    "  movq %rbp, " EMU_STR(EMU_THUNK_COPY) "+24(%rax)\n"
    "  movq (%rsp), %r10\n"
    "  movq %r10, emuThunkReturn(%rip)\n"
    "  movq %rsp, emuImageResume(%rip)\n"
    // Home space and stack arguments, 16 bytes at a time (XMM4 is scratch in
    // the convention; XMM0-3 may carry arguments).
    "  .irp off, 0,16,32,48,64,80,96,112,128,144,160,176,192,208,224,240\n"
    "  movups 8+\\off(%rsp), %xmm4\n"
    "  movups %xmm4, \\off(%rax)\n"
    "  .endr\n"
    "  movq %rax, %rsp\n"
    "  xorl %ebp, %ebp\n"  // the host's frame-pointer walks end here
    "  callq *%r11\n"
    ".globl emuHostThunkReturnSite\n"
    ".hidden emuHostThunkReturnSite\n"
    "emuHostThunkReturnSite:\n"
    "  movq " EMU_STR(EMU_THUNK_COPY) "+8(%rsp), %rcx\n"
    "  movq %rcx, emuImageResume(%rip)\n"
    "  movq " EMU_STR(EMU_THUNK_COPY) "+16(%rsp), %rcx\n"
    "  movq %rcx, emuThunkReturn(%rip)\n"
    "  movq " EMU_STR(EMU_THUNK_COPY) "+24(%rsp), %rbp\n"
    "  movq " EMU_STR(EMU_THUNK_COPY) "(%rsp), %rsp\n"
    "  ret\n"
    "9:\n"
    "  jmpq *%r11\n"
    ".size emuHostThunk, .-emuHostThunk\n"
    ".popsection\n");

namespace emu {

namespace {

// A stub: movabs r11, target; movabs rax, emuHostThunk; jmp rax. Written
// through the pages' writable view into space no stub has used: the
// executable view's protection never changes while its stubs may run.
constexpr size_t kStubBytes = 32;
constexpr size_t kStubPages = 16 * 4096;

struct Stubs {
  std::mutex lock;
  std::unordered_map<void *, void *> byTarget;
  CodePages pages;
  size_t used = kStubPages;
};

Stubs &stubs() {
  static Stubs *s = new Stubs;  // kept for the process's life: tables hold its stubs
  return *s;
}

}  // namespace

void *hostEntryStub(void *target) {
  Stubs &s = stubs();
  std::lock_guard<std::mutex> hold(s.lock);
  if (auto it = s.byTarget.find(target); it != s.byTarget.end()) return it->second;
  if (s.used + kStubBytes > kStubPages) {
    s.pages = mapCodePages(kStubPages);
    if (s.pages.executable == nullptr) throw std::runtime_error("emu::hostEntry: cannot map pages for entry stubs");
    s.used = 0;
  }
  uint8_t *stub = s.pages.executable + s.used;
  auto thunk = reinterpret_cast<uint64_t>(&emuHostThunk);
  auto to = reinterpret_cast<uint64_t>(target);
  uint8_t code[kStubBytes] = {0x49, 0xBB};  // movabs r11, imm64
  std::memcpy(code + 2, &to, 8);
  code[10] = 0x48;  // movabs rax, imm64
  code[11] = 0xB8;
  std::memcpy(code + 12, &thunk, 8);
  code[20] = 0xFF;  // jmp rax
  code[21] = 0xE0;
  std::memset(code + 22, 0xCC, kStubBytes - 22);
  std::memcpy(s.pages.writable + s.used, code, kStubBytes);
  s.used += kStubBytes;
  __builtin___clear_cache(reinterpret_cast<char *>(stub), reinterpret_cast<char *>(stub + kStubBytes));
  s.byTarget.emplace(target, stub);
  return stub;
}

const void *hostEntryCaller(const void *returnAddress) {
  if (returnAddress == reinterpret_cast<const void *>(&emuHostThunkReturnSite))
    return reinterpret_cast<const void *>(emuThunkReturn);
  return returnAddress;
}

void setImageStackBounds(uintptr_t low, size_t span) {
  emuStackLow = low;
  emuStackSpan = span;
}

bool imageStackInUse() { return emuImageResume != 0; }
uintptr_t imageStackResume() { return emuImageResume; }

}  // namespace emu
