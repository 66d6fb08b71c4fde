// Calls between the platform and .efi image code, which runs on a stack of
// its own (emulator/src/ImageStack.cpp: 128 KiB, as a DXE core gives, with a
// guard below it).
//
// Platform to image: callImage(fn, args...) calls a function of a loaded
// image; for .efi code it runs on the image stack, and the depth it reached
// there is kept for the image (Platform::Image::stackDeepest). A host image's
// function is called directly.
//
// Image to platform: the platform functions image code can reach (service
// tables, protocol members) are handed out as hostEntry(Function), a stub
// that moves a call made on the image stack to the host's stack and only
// jumps to the function otherwise. So the platform's frames (large under
// AddressSanitizer) take no room from the image, and what is measured is the
// image's own use, the same in every host build. The function still sees the
// image's return address through Platform::CallerScope.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "emu/Platform.h"

namespace emu {

void *hostEntryStub(void *target);
// The return address a platform function was called with, as the image made
// the call (the same address unless the call came through a stub).
const void *hostEntryCaller(const void *returnAddress);

template <class F>
F hostEntry(F function) {
  return reinterpret_cast<F>(hostEntryStub(reinterpret_cast<void *>(function)));
}

// The .efi image of the live platform whose code `fn` is, when a call to it
// goes on the image stack (null: a host image's code, the platform's, or a
// call made from the image stack itself, which continues there directly).
const Platform::Image *imageStackCallee(const void *fn);
// Runs `fn` of `img` on the image stack with these arguments (each a 64-bit
// word, as the calling convention passes it); returns what it left in RAX.
uint64_t callOnImageStack(const Platform::Image &img, const void *fn, std::span<const uint64_t> args);

// An argument as the calling convention passes it: one 64-bit word.
template <class T>
uint64_t imageCallWord(T value) {
  if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
    return reinterpret_cast<uintptr_t>(value);
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    return static_cast<uint64_t>(value);
  } else {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8, "passed in a register");
    uint64_t word = 0;
    std::memcpy(&word, &value, sizeof value);
    return word;
  }
}

template <class F, class... A>
auto callImage(F fn, A... args) -> decltype(fn(args...)) {
  using R = decltype(fn(args...));
  const Platform::Image *img = imageStackCallee(reinterpret_cast<const void *>(fn));
  if (img == nullptr) return fn(args...);
  const uint64_t words[sizeof...(A) > 4 ? sizeof...(A) : 4] = {imageCallWord(args)...};
  uint64_t r = callOnImageStack(*img, reinterpret_cast<const void *>(fn), {words, sizeof...(A)});
  if constexpr (!std::is_void_v<R>) return static_cast<R>(r);
}

}  // namespace emu
