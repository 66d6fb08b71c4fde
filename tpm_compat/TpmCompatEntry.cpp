// Entry point: reads the setup option and, when it is on, waits for the first
// ReadyToBoot to install the legacy TCG services.
#include "TcgPlatform.h"
#include "TpmCompat.h"
#include "efi/guid/SetupVariable.h"
#include "lib/SupportLib.h"

EFI_STATUS EFIAPI TpmCompatEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LibInitialize(ImageHandle, SystemTable);

  UINT8 Setup[TCG_SETUP_SIZE];
  UINTN Size = sizeof Setup;
  EFI_STATUS Status = gRT->GetVariable(u"Setup", &gSetupVariableGuid, NULL, &Size, Setup);

  // Only a byte really read as 1 arms the driver: an absent, unreadable or
  // too large "Setup" (nothing read) or one too short to hold the byte
  // leaves it idle.
  if (Status == EFI_SUCCESS && Size > TCG_SETUP_OPTION_OFFSET && Size <= sizeof Setup &&
      Setup[TCG_SETUP_OPTION_OFFSET] == TCG_SETUP_OPTION_ON) {
    EFI_EVENT Event;
    return LibCreateReadyToBootEvent(TCG_READY_TO_BOOT_TPL, TcgReadyToBootNotify, NULL, &Event);
  }
  return Status;
}

// Closing the event first makes the installation a once-per-boot attempt,
// whatever its outcome.
VOID EFIAPI TcgReadyToBootNotify(EFI_EVENT Event, VOID *Context) {
  (void)Context;
  gBS->CloseEvent(Event);
  TcgLegacyInstall();
}
