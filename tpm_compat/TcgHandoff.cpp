// The services that link the resident TCG image to the platform event log:
// the log-event service it calls during boot, and the hand-off at LegacyBoot
// that withdraws that service and gives it the final event-log position.
#include "TpmCompat.h"
#include "lib/SupportLib.h"

static EFI_TCG_PROTOCOL *LocateTcg(VOID) {
  EFI_TCG_PROTOCOL *Tcg = NULL;
  if (gBS->LocateProtocol(&gEfiTcgProtocolGuid, NULL, (VOID **)&Tcg) != EFI_SUCCESS) return NULL;
  return Tcg;
}

// Context: the resident image copy the installation armed the event with.
// Runs at the first LegacyBoot only; later signals find gInstalledResident
// null. With the TCG service gone the service is still withdrawn and the
// positions read 0.
EFI_STATUS TcgLegacyBootHandoff(EFI_EVENT Event, VOID *Context) {
  (void)Event;
  EFI_TCG_PROTOCOL *Tcg = LocateTcg();
  if (gInstalledResident == NULL) return EFI_SUCCESS;
  gInstalledResident = NULL;

  TCG_RESIDENT_HEADER *Resident = (TCG_RESIDENT_HEADER *)Context;
  Resident->Reserved60 = 0;
  Resident->LogEventCallback = 0;

  EFI_STATUS Status = EFI_NOT_FOUND;
  EFI_PHYSICAL_ADDRESS LastEntry = 0;
  TCPA_CLIENT_TABLE *Tcpa = TcgTcpaTable(Tcg);
  if (Tcg != NULL) {
    TCG_EFI_BOOT_SERVICE_CAPABILITY Capability;
    UINT32 FeatureFlags;
    EFI_PHYSICAL_ADDRESS LogLocation;
    Status = Tcg->StatusCheck(Tcg, &Capability, &FeatureFlags, &LogLocation, &LastEntry);
    if (!EFI_ERROR(Status) && Tcpa == NULL) Status = EFI_NOT_FOUND;
  }
  if (EFI_ERROR(Status)) {
    Resident->LastEntryOffset = 0;
    Resident->TcgInstanceValue = 0;
    return Status;
  }
  // Offset of the last entry within the log area, modulo 2^32.
  Resident->LastEntryOffset = (UINT32)LastEntry - (UINT32)Tcpa->Lasa;
  Resident->TcgInstanceValue = ((TCG_PLATFORM_INSTANCE *)Tcg)->InstanceValue;
  return EFI_SUCCESS;
}

VOID EFIAPI TcgLegacyBootNotify(EFI_EVENT Event, VOID *Context) { TcgLegacyBootHandoff(Event, Context); }

// Adds the resident image's event to the log without extending a PCR; the
// event number is not passed back.
EFI_STATUS EFIAPI TcgResidentLogEvent(TCG_PCR_EVENT *Event) {
  EFI_TCG_PROTOCOL *Tcg = LocateTcg();
  if (Tcg == NULL) return EFI_NOT_FOUND;
  UINT32 EventNumber;
  return Tcg->LogEvent(Tcg, Event, &EventNumber, TCG_LOG_EVENT_NO_EXTEND);
}

// The platform TCG driver keeps its TCPA client table's address in its
// instance, beyond the published interface.
TCPA_CLIENT_TABLE *TcgTcpaTable(EFI_TCG_PROTOCOL *Tcg) {
  if (Tcg == NULL) return NULL;
  return ((TCG_PLATFORM_INSTANCE *)Tcg)->TcpaTable;
}
