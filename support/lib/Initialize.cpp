// LibInitialize: records the firmware tables that every other library function
// uses. Each image has its own copy of these globals.
#include "lib/SupportLib.h"

EFI_HANDLE gImageHandle = NULL;
EFI_SYSTEM_TABLE *gST = NULL;
EFI_BOOT_SERVICES *gBS = NULL;
EFI_RUNTIME_SERVICES *gRT = NULL;

#if LIB_INITIALIZE_GUARDED
// A second call (the driver's start-up reached twice) keeps the first record.
EFI_STATUS LibInitialize(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (gST != NULL) return EFI_SUCCESS;
  if (SystemTable == NULL) return EFI_INVALID_PARAMETER;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gImageHandle = ImageHandle;
  gRT = SystemTable->RuntimeServices;
  return EFI_SUCCESS;
}
#else
// Records the tables on every call; the image handle is not kept.
EFI_STATUS LibInitialize(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  if (SystemTable == NULL) return EFI_INVALID_PARAMETER;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
  return EFI_SUCCESS;
}
#endif
