// Status-code alerts: the listener, the mapping of a status code to a
// catalogue event, and the sending (or, before the controller is ready or
// above TPL_NOTIFY, holding back) of that event.
#include "AsfAlertTables.h"
#include "MgmtAlert.h"

static CONST ASF_STATUS_CODE_MAP_ENTRY *FindCode(CONST ASF_STATUS_CODE_MAP_ENTRY *Map, UINTN Rows, UINT32 CodeValue) {
  for (UINTN Index = 0; Index < Rows; Index++)
    if (Map[Index].CodeValue == CodeValue) return &Map[Index];
  return NULL;
}

static CONST ASF_STATUS_CODE_MAP_ENTRY *FindEvent(CONST ASF_STATUS_CODE_MAP_ENTRY *Map, UINTN Rows, UINT32 EventId) {
  for (UINTN Index = 0; Index < Rows; Index++)
    if (Map[Index].EventId == EventId) return &Map[Index];
  return NULL;
}

EFI_STATUS EFIAPI AsfStatusCodeListener(VOID *Context, EFI_STATUS_CODE_TYPE CodeType, EFI_STATUS_CODE_VALUE CodeValue,
                                        UINT32 Instance, CONST EFI_GUID *CallerId, CONST EFI_STATUS_CODE_DATA *Data) {
  (VOID) Context;
  (VOID) Instance;
  (VOID) CallerId;
  (VOID) Data;
  return AsfAlertFromStatusCode(CodeType, CodeValue);
}

// Force Progress Events: in the second boot-options bit-mask byte.
BOOLEAN AsfForceProgressEvents(VOID) {
  return (gAsfBootOptions.BootOptionsBitMask[1] & ASF_BOOT_OPTIONS_FORCE_PROGRESS_EVENTS) != 0;
}

EFI_STATUS AsfAlertFromStatusCode(UINT32 CodeType, UINT32 CodeValue) {
  CONST ASF_STATUS_CODE_MAP_ENTRY *Row;

  // Severity and the other upper bits of the type play no part.
  switch (CodeType & EFI_STATUS_CODE_TYPE_MASK) {
    case EFI_PROGRESS_CODE:
      Row = FindCode(AsfProgressCodeMap, ASF_PROGRESS_CODE_MAP_ROWS, CodeValue);
      if (!AsfForceProgressEvents()) Row = NULL;
      break;
    case EFI_ERROR_CODE: Row = FindCode(AsfErrorCodeMap, ASF_ERROR_CODE_MAP_ROWS, CodeValue); break;
    default: return EFI_INVALID_PARAMETER;
  }
  if (Row == NULL) return EFI_INVALID_PARAMETER;

  EFI_STATUS Status = AsfPushEvent(Row->EventId);
  // The error-map row that gave the event decides whether a failure is kept
  // for a later resend.
  if (Status == EFI_DEVICE_ERROR && (CodeType & EFI_STATUS_CODE_TYPE_MASK) == EFI_ERROR_CODE &&
      Row->PersistOnFailure != 0) {
    AsfPersistErrorEvent(Row->EventId);
  }
  return Status;
}

EFI_STATUS AsfPushEvent(UINT32 EventId) {
  // Sending calls the SMBus host controller, which may be called up to
  // TPL_NOTIFY: an event reported above that is held, as one before the
  // controller is ready, and sent once the TPL drops.
  if (!gAsfReady || AsfAboveNotify()) {
    // Queued as the status code the event stands for (error map first).
    CONST ASF_STATUS_CODE_MAP_ENTRY *Row = FindEvent(AsfErrorCodeMap, ASF_ERROR_CODE_MAP_ROWS, EventId);
    UINT32 CodeType = EFI_ERROR_CODE;
    if (Row == NULL) {
      Row = FindEvent(AsfProgressCodeMap, ASF_PROGRESS_CODE_MAP_ROWS, EventId);
      CodeType = EFI_PROGRESS_CODE;
    }
    if (Row == NULL) return EFI_NOT_FOUND;  // no status code to hold it back as
    return AsfQueueAlert(CodeType, Row->CodeValue);
  }

  for (UINTN Index = 0; Index < ASF_PET_EVENT_CATALOGUE_ROWS; Index++) {
    CONST ASF_PET_EVENT *Event = &AsfPetEventCatalogue[Index];
    if (Event->EventId != EventId) continue;
    return EFI_ERROR(AsfSendMessage(Event->Command, Event->Length, Event->Data)) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}
