// Host builds only: a read-only view of the support library's recorded globals
// in one image instance, for tests that check that instances are separate.
// Reached through Platform::imageSymbol(image, LIB_RECORDED_STATE_SYMBOL).
#pragma once

#include "efi/Efi.h"

struct LIB_RECORDED_STATE {
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_BOOT_SERVICES *BootServices;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  VOID *SmmBase;
  VOID *Smst;
};

typedef VOID (*LIB_RECORDED_STATE_FN)(LIB_RECORDED_STATE *State);

#define LIB_RECORDED_STATE_SYMBOL "EmuLibRecordedState"
