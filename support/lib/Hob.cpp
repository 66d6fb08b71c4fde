// HOB list walking.
#include "lib/SupportLib.h"

// The end HOB's address of the published HOB list, when `Hob` lies in that
// list: its hand-off HOB says where the list ends. Null when there is no
// published list, it does not start with a hand-off HOB, or `Hob` is outside
// it (a list handed over some other way is walked to its end HOB alone).
static CONST UINT8 *PublishedListEnd(CONST UINT8 *Hob) {
#if LIB_CONFIG_TABLE_STATUS
  VOID *List = NULL;
  if (LibFindConfigurationTable(&gEfiHobListGuid, &List) != EFI_SUCCESS) List = NULL;
#else
  VOID *List = LibFindConfigurationTable(gST, &gEfiHobListGuid);
#endif
  CONST EFI_HOB_HANDOFF_INFO_TABLE *Handoff = (CONST EFI_HOB_HANDOFF_INFO_TABLE *)List;
  if (Handoff == NULL || Handoff->Header.HobType != EFI_HOB_TYPE_HANDOFF ||
      Handoff->Header.HobLength < sizeof(EFI_HOB_HANDOFF_INFO_TABLE)) {
    return NULL;
  }
  CONST UINT8 *Start = (CONST UINT8 *)Handoff;
  CONST UINT8 *End = (CONST UINT8 *)(UINTN)Handoff->EfiEndOfHobList;
  if (End < Start + sizeof(EFI_HOB_HANDOFF_INFO_TABLE) || Hob < Start || Hob > End) return NULL;
  return End;
}

// Steps from the HOB at *HobStart to the next HOB of the wanted type; the HOB
// pointed at on entry is never itself a match. A HOB shorter than its header
// would make the walk stand still or step into a header, and one whose length
// is not a multiple of 8 (every HOB's is) would step to a misaligned place
// that is no header, so either ends the walk as the end HOB does. In the
// published list the walk also ends at the end its hand-off HOB gives: a
// length that steps past it would leave the list, and a list that lost its
// end HOB still ends there.
EFI_STATUS LibNextHob(UINT16 Type, VOID **HobStart) {
  if (HobStart == NULL || *HobStart == NULL) return EFI_INVALID_PARAMETER;
  CONST UINT8 *Hob = (CONST UINT8 *)*HobStart;
  CONST UINT8 *End = PublishedListEnd(Hob);
  for (;;) {
    if (Hob == End) return EFI_NOT_FOUND;
    CONST EFI_HOB_GENERIC_HEADER *Header = (CONST EFI_HOB_GENERIC_HEADER *)Hob;
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) return EFI_NOT_FOUND;
    if (Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER) || (Header->HobLength & 7) != 0) return EFI_NOT_FOUND;
    if (End != NULL && Header->HobLength > (UINTN)(End - Hob)) return EFI_NOT_FOUND;
    Hob += Header->HobLength;
    // At the list's end only the end HOB itself can be asked for.
    if (((CONST EFI_HOB_GENERIC_HEADER *)Hob)->HobType == Type &&
        (Hob != End || Type == EFI_HOB_TYPE_END_OF_HOB_LIST)) {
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
