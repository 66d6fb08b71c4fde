// Host images export one entry symbol under a fixed name so that the platform's
// image loader needs no per-driver knowledge. DRIVER_ENTRY is the driver's own
// entry point, given by the build.
#include "efi/Efi.h"

#ifndef DRIVER_ENTRY
#error "DRIVER_ENTRY must name the driver's entry point"
#endif

EFI_STATUS EFIAPI DRIVER_ENTRY(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI EmuImageEntry(EFI_HANDLE ImageHandle,
                                                                                  EFI_SYSTEM_TABLE *SystemTable) {
  return DRIVER_ENTRY(ImageHandle, SystemTable);
}
