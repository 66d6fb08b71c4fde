// LibAllocatePool: pool of the memory type fixed for this image (LIB_POOL_TYPE).
#include "lib/SupportLib.h"

VOID *LibAllocatePool(UINTN Size) {
  VOID *Buffer = NULL;
  if (gBS->AllocatePool(LIB_POOL_TYPE, Size, &Buffer) != EFI_SUCCESS) return NULL;
  return Buffer;
}
