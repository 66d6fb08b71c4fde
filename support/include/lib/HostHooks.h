// The seam between a host-built driver image and the emulated platform. Each
// host image exports one EMU_HOST_HOOKS pointer (gEmuHostHooks) that the
// platform's image loader fills before it calls the entry point; the image's
// hardware-access backend calls through it. The image never links the
// emulator.
#pragma once

#include "efi/EfiBase.h"

struct EMU_HOST_HOOKS {
  UINT32 Version;
  VOID *Context;                                                    // the platform
  UINT32(EFIAPI *IoRead)(VOID *Context, UINT16 Port, UINT8 Width);  // Width in bytes: 1, 2, 4
  VOID(EFIAPI *IoWrite)(VOID *Context, UINT16 Port, UINT8 Width, UINT32 Value);
  UINT64(EFIAPI *MmioRead)(VOID *Context, UINT64 Address, UINT8 Width);  // Width in bytes: 1, 2, 4, 8
  VOID(EFIAPI *MmioWrite)(VOID *Context, UINT64 Address, UINT8 Width, UINT64 Value);
};

#define EMU_HOST_HOOKS_VERSION 1

// Symbols every host image exports (plain C names, looked up with dlsym).
#define EMU_HOST_HOOKS_SYMBOL "gEmuHostHooks"
#define EMU_HOST_ENTRY_SYMBOL "EmuImageEntry"
