// HOB list walking.
#include "lib/SupportLib.h"

// Steps from the HOB at *HobStart to the next HOB of the wanted type; the HOB
// pointed at on entry is never itself a match. A HOB shorter than its header
// would make the walk stand still or step into a header, so it ends the walk
// as the end HOB does.
EFI_STATUS LibNextHob(UINT16 Type, VOID **HobStart) {
  if (HobStart == NULL || *HobStart == NULL) return EFI_INVALID_PARAMETER;
  CONST UINT8 *Hob = (CONST UINT8 *)*HobStart;
  for (;;) {
    CONST EFI_HOB_GENERIC_HEADER *Header = (CONST EFI_HOB_GENERIC_HEADER *)Hob;
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) return EFI_NOT_FOUND;
    if (Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) return EFI_NOT_FOUND;
    Hob += Header->HobLength;
    if (((CONST EFI_HOB_GENERIC_HEADER *)Hob)->HobType == Type) {
      *HobStart = (VOID *)Hob;
      return EFI_SUCCESS;
    }
  }
}

// Finds the next GUID-extension HOB with the given name after *HobStart; pass
// back the last match to continue. The caller's pointer moves only on success.
EFI_STATUS LibNextGuidHob(CONST EFI_GUID *Guid, VOID **HobStart) {
  if (Guid == NULL || HobStart == NULL) return EFI_INVALID_PARAMETER;
  VOID *Hob = *HobStart;
  for (;;) {
    EFI_STATUS Status = LibNextHob(EFI_HOB_TYPE_GUID_EXTENSION, &Hob);
    if (EFI_ERROR(Status)) return Status;
    CONST EFI_HOB_GUID_TYPE *GuidHob = (CONST EFI_HOB_GUID_TYPE *)Hob;
    // A GUID HOB too short to hold its name is not a match.
    if (GuidHob->Header.HobLength >= sizeof(EFI_HOB_GUID_TYPE) && LibCompareGuid(&GuidHob->Name, Guid)) {
      *HobStart = Hob;
      return EFI_SUCCESS;
    }
  }
}
