// SmmDriverStart: the start-up dispatch of a two-stage SMM driver.
#include "efi/protocol/DevicePath.h"
#include "efi/protocol/LoadedImage.h"
#include "efi/protocol/SmmBase.h"
#include "lib/SupportLib.h"

EFI_SMM_BASE_PROTOCOL *gSmmBase = NULL;
EFI_SMM_SYSTEM_TABLE *gSmst = NULL;

// Registers the image's own file: the SMM core loads a second instance of it
// into SMRAM and runs its entry point there, during the Register call.
static EFI_STATUS RegisterOwnImage(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = NULL;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage);
  if (EFI_ERROR(Status)) return Status;

  EFI_DEVICE_PATH_PROTOCOL *DevicePath = NULL;
  Status = gBS->HandleProtocol(LoadedImage->DeviceHandle, &gEfiDevicePathProtocolGuid, (VOID **)&DevicePath);
  if (EFI_ERROR(Status)) return Status;

  // The device path without its end node, then the file path with its end node.
  EFI_DEVICE_PATH_PROTOCOL *FullPath = LibAppendDevicePath(DevicePath, LoadedImage->FilePath);
  if (FullPath == NULL) return EFI_OUT_OF_RESOURCES;

  EFI_HANDLE SmmImageHandle = NULL;
  Status = gSmmBase->Register(gSmmBase, FullPath, NULL, 0, &SmmImageHandle, FALSE);
  gBS->FreePool(FullPath);
  return Status;
}

EFI_STATUS SmmDriverStart(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, SMM_DRIVER_ROUTINE InSmmRoutine,
                          SMM_DRIVER_ROUTINE OutsideSmmRoutine) {
  if (InSmmRoutine == NULL) return EFI_INVALID_PARAMETER;

  EFI_STATUS Status = gBS->LocateProtocol(&gEfiSmmBaseProtocolGuid, NULL, (VOID **)&gSmmBase);
  if (EFI_ERROR(Status)) return Status;

  // A failed query answers nothing: treating it as "outside SMM" would make an
  // SMRAM instance register the image again.
  BOOLEAN InSmm = FALSE;
  Status = gSmmBase->InSmm(gSmmBase, &InSmm);
  if (EFI_ERROR(Status)) return Status;

  if (InSmm) {
    Status = gSmmBase->GetSmstLocation(gSmmBase, &gSmst);
    if (EFI_ERROR(Status)) return Status;
    return InSmmRoutine(ImageHandle, SystemTable);
  }

  if (OutsideSmmRoutine != NULL) {
    Status = OutsideSmmRoutine(ImageHandle, SystemTable);
    if (EFI_ERROR(Status)) return Status;
  }
  return RegisterOwnImage(ImageHandle);
}
