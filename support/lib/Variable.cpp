// LibReadVariable: reads a variable into a caller-owned pool buffer that grows
// as needed.
#include "lib/SupportLib.h"

// *Buffer is null or pool memory of *DataSize bytes (it may be freed and
// replaced). On EFI_OUT_OF_RESOURCES the old buffer is gone and *Buffer is null.
EFI_STATUS LibReadVariable(CONST CHAR16 *Name, CONST EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize,
                           VOID **Buffer) {
  if (DataSize == NULL || Buffer == NULL) return EFI_INVALID_PARAMETER;
  if (*Buffer == NULL) *DataSize = 0;

  EFI_STATUS Status = gRT->GetVariable(Name, VendorGuid, Attributes, DataSize, *Buffer);
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;

  if (*Buffer != NULL) gBS->FreePool(*Buffer);
  *Buffer = LibAllocatePool(*DataSize);
  if (*Buffer == NULL) return EFI_OUT_OF_RESOURCES;
  return gRT->GetVariable(Name, VendorGuid, Attributes, DataSize, *Buffer);
}
