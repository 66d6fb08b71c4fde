// Remote boot: BootFromOptions of ASF_BOOT_PROTOCOL.
#include "AsfExtensions.h"

EFI_STATUS EFIAPI BootFromOptions(ASF_BOOT_PROTOCOL *This) {
  (VOID) This;
  return EFI_NOT_FOUND;
}
