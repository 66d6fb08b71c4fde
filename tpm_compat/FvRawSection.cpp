// ReadFvRawSection: the raw section of a file, from the first firmware volume
// that holds it.
#include "TpmCompat.h"
#include "efi/protocol/FirmwareVolume.h"
#include "lib/SupportLib.h"

// On success *Buffer is a pool block allocated by the volume; it is never
// freed, as the images it holds are copied or placed from it.
EFI_STATUS ReadFvRawSection(CONST EFI_GUID *NameGuid, VOID **Buffer, UINTN *Size) {
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status =
      gBS->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolumeProtocolGuid, NULL, &HandleCount, &Handles);
  if (EFI_ERROR(Status) || Handles == NULL) return EFI_NOT_FOUND;

  EFI_STATUS Result = EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    EFI_FIRMWARE_VOLUME_PROTOCOL *Fv = NULL;
    // A volume that does not yield its protocol ends the search.
    if (gBS->HandleProtocol(Handles[Index], &gEfiFirmwareVolumeProtocolGuid, (VOID **)&Fv) != EFI_SUCCESS ||
        Fv == NULL) {
      Result = EFI_LOAD_ERROR;
      break;
    }
    // A null buffer makes the volume allocate one of the section's size.
    *Buffer = NULL;
    *Size = 0;
    UINT32 AuthenticationStatus = 0;
    if (Fv->ReadSection(Fv, NameGuid, EFI_SECTION_RAW, 0, Buffer, Size, &AuthenticationStatus) == EFI_SUCCESS &&
        *Buffer != NULL) {
      Result = EFI_SUCCESS;
      break;
    }
  }
  gBS->FreePool(Handles);
  return Result;
}
