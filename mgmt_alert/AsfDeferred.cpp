// Deferred alerts and error persistence: the pending-alert list and its
// replay at the ready transition, and the "AsfForcePushErrorPET" list of error
// events still to be delivered, resent at every ReadyToBoot.
#include "MgmtAlert.h"
#include "efi/guid/AsfHob.h"
#include "efi/guid/AsfVariables.h"
#include "efi/protocol/AsfPendingAlertList.h"
#include "lib/SupportLib.h"

#define ASF_PERSIST_ATTRIBUTES \
  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)
// The persisted list stops growing at this many ids, and a resend sends at
// most this many (a longer list was not written by this driver): the NV store
// is shared and a boot must not wait on an unbounded number of transactions.
#define ASF_PERSISTED_IDS_MAX 256

static CONST CHAR16 mPersistName[] = u"AsfForcePushErrorPET";

// Our own head, used when no other component has published one.
static LIST_ENTRY mPendingAlertHead;

// Whether a waiting room of *Count entries (filled at interrupt time, drained
// by an event) has one at Index; when it has no more, it is emptied. Both are
// done with the TPL raised: an entry added while the drain runs is then either
// seen here, or lands in the emptied room and its signal runs the drain
// again, never between the last look and the emptying, where it would be
// lost. The entries below *Count are never rewritten until then, so they are
// read with the TPL back where it was.
static BOOLEAN AsfHeldEntryAt(UINTN Index, UINTN *Count) {
  EFI_TPL Current = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  BOOLEAN Present = Index < *Count;
  if (!Present) *Count = 0;
  gBS->RestoreTPL(Current);
  return Present;
}

// Pool may be allocated, and the SMBus host controller called, up to
// TPL_NOTIFY, and a status code can be reported from higher (an interrupt or
// exception handler). Alerts reported there wait here, and a TPL_NOTIFY event
// made with the list queues them (controller not ready yet) or sends them, in
// order, once the TPL drops. Without that event, or when the waiting room is
// full, such an alert is dropped, as one is without pool.
#define ASF_HELD_ALERTS_MAX 16
static struct { UINT32 CodeType, CodeValue; } mHeldAlerts[ASF_HELD_ALERTS_MAX];
static UINTN mHeldCount;
static EFI_EVENT mHeldEvent;

static VOID EFIAPI QueueHeldAlerts(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  for (UINTN Index = 0; AsfHeldEntryAt(Index, &mHeldCount); Index++) {
    if (gAsfReady) AsfAlertFromStatusCode(mHeldAlerts[Index].CodeType, mHeldAlerts[Index].CodeValue);
    else AsfQueueAlert(mHeldAlerts[Index].CodeType, mHeldAlerts[Index].CodeValue);
  }
}

EFI_STATUS AsfPendingAlertListInit(VOID) {
  if (mHeldEvent == NULL &&
      EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, QueueHeldAlerts, NULL, &mHeldEvent))) {
    mHeldEvent = NULL;
  }
  VOID *Head = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gAsfPendingAlertListProtocolGuid, NULL, &Head)) && Head != NULL) {
    gPendingAlertList = (LIST_ENTRY *)Head;
    return EFI_SUCCESS;
  }
  gPendingAlertList = &mPendingAlertHead;
  LibListInit(gPendingAlertList);
  EFI_HANDLE Handle = NULL;
  gBS->InstallProtocolInterface(&Handle, &gAsfPendingAlertListProtocolGuid, EFI_NATIVE_INTERFACE, gPendingAlertList);
  return EFI_SUCCESS;
}

// The TPL can only be read by raising it.
BOOLEAN AsfAboveNotify(VOID) {
  EFI_TPL Current = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(Current);
  return Current > TPL_NOTIFY;
}

// Appends a record at the tail (above TPL_NOTIFY: holds it for the TPL_NOTIFY
// event). Without pool the alert is dropped.
EFI_STATUS AsfQueueAlert(UINT32 CodeType, UINT32 CodeValue) {
  if (gPendingAlertList == NULL) return EFI_SUCCESS;
  if (AsfAboveNotify()) {
    if (mHeldEvent == NULL || mHeldCount == ASF_HELD_ALERTS_MAX) return EFI_SUCCESS;
    mHeldAlerts[mHeldCount].CodeType = CodeType;
    mHeldAlerts[mHeldCount].CodeValue = CodeValue;
    mHeldCount++;
    gBS->SignalEvent(mHeldEvent);
    return EFI_SUCCESS;
  }
  ASF_PENDING_ALERT *Alert = (ASF_PENDING_ALERT *)LibAllocatePool(sizeof *Alert);
  if (Alert == NULL) return EFI_SUCCESS;
  Alert->Signature = ASF_PENDING_ALERT_SIGNATURE;
  Alert->CodeValue = CodeValue;
  Alert->CodeType = CodeType;
  LibListInsertTail(gPendingAlertList, &Alert->Link);
  return EFI_SUCCESS;
}

// Replays, once, the pending-alert HOBs of the pre-DXE phase and then the list
// in FIFO order; each replayed entry is marked so that it is never sent again.
EFI_STATUS AsfReplayPendingAlerts(VOID) {
  VOID *Hob = LibFindConfigurationTable(gST, &gEfiHobListGuid);
  if (Hob != NULL) {
    while (LibNextGuidHob(&gAsfPendingAlertHobGuid, &Hob) == EFI_SUCCESS) {
      UINT8 *Bytes = (UINT8 *)Hob;
      // A HOB too short to hold both fields is skipped, not read past.
      if (((EFI_HOB_GENERIC_HEADER *)Hob)->HobLength < ASF_HOB_CODE_TYPE_OFFSET + sizeof(UINT32)) continue;
      UINT32 *CodeValue = (UINT32 *)(Bytes + ASF_HOB_CODE_VALUE_OFFSET);
      UINT32 *CodeType = (UINT32 *)(Bytes + ASF_HOB_CODE_TYPE_OFFSET);
      AsfAlertFromStatusCode(*CodeType, *CodeValue);
      *CodeType = ASF_PENDING_ALERT_REPLAYED;
    }
  }

  if (gPendingAlertList == NULL) return EFI_SUCCESS;
  for (LIST_ENTRY *Link = gPendingAlertList->ForwardLink; Link != gPendingAlertList; Link = Link->ForwardLink) {
    ASF_PENDING_ALERT *Alert = (ASF_PENDING_ALERT *)((UINT8 *)Link - offsetof(ASF_PENDING_ALERT, Link));
    AsfAlertFromStatusCode(Alert->CodeType, Alert->CodeValue);
    Alert->CodeType = ASF_PENDING_ALERT_REPLAYED;
  }
  return EFI_SUCCESS;
}

// Reads the whole persisted list into a new pool buffer with room for one
// more id. EFI_NOT_FOUND when there is none; on any other error no buffer is
// returned and the content is unknown.
static EFI_STATUS ReadPersisted(UINT8 **Data, UINTN *Size) {
  *Data = NULL;
  *Size = 0;
  EFI_STATUS Status = gRT->GetVariable(mPersistName, &gAsfForcePushErrorPetVariableGuid, NULL, Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) return Status == EFI_SUCCESS ? EFI_NOT_FOUND : Status;
  *Data = (UINT8 *)LibAllocatePool(*Size + sizeof(UINT32));
  if (*Data == NULL) return EFI_OUT_OF_RESOURCES;
  Status = gRT->GetVariable(mPersistName, &gAsfForcePushErrorPetVariableGuid, NULL, Size, *Data);
  if (EFI_ERROR(Status)) {
    gBS->FreePool(*Data);
    *Data = NULL;
  }
  return Status;
}

static VOID WritePersisted(UINTN Size, CONST VOID *Data) {
  gRT->SetVariable(mPersistName, &gAsfForcePushErrorPetVariableGuid, ASF_PERSIST_ATTRIBUTES, Size,
                   Size != 0 ? Data : NULL);
}

// Appends one id. Trailing bytes of a size that is not a multiple of 4 are
// dropped so that ids stay whole. When the list cannot be read (other than
// absent), is full, or no pool is left, the variable is left unchanged.
static EFI_STATUS PersistNow(UINT32 EventId) {
  UINT8 *Data;
  UINTN Size;
  EFI_STATUS Status = ReadPersisted(&Data, &Size);
  if (Status == EFI_NOT_FOUND) {
    WritePersisted(sizeof EventId, &EventId);
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) return EFI_SUCCESS;

  Size &= ~(UINTN)3;
  if (Size < ASF_PERSISTED_IDS_MAX * sizeof(UINT32)) {
    LibCopyMem(Data + Size, &EventId, sizeof EventId);
    WritePersisted(Size + sizeof EventId, Data);
  }
  gBS->FreePool(Data);
  return EFI_SUCCESS;
}

// The variable services may be called up to TPL_CALLBACK, and a status code
// can be reported from higher (a TPL_NOTIFY notification, an interrupt). Ids
// that fail there wait here, and a TPL_CALLBACK event made at driver start
// appends them once the TPL drops. Without that event, or when the waiting
// room is full, such an id is not kept.
#define ASF_LATE_IDS_MAX 16
static UINT32 mLateIds[ASF_LATE_IDS_MAX];
static UINTN mLateCount;
static EFI_EVENT mLateEvent;

static VOID EFIAPI PersistLateIds(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  for (UINTN Index = 0; AsfHeldEntryAt(Index, &mLateCount); Index++) PersistNow(mLateIds[Index]);
}

EFI_STATUS AsfPersistInit(VOID) {
  if (mLateEvent != NULL) return EFI_SUCCESS;
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PersistLateIds, NULL, &mLateEvent);
  if (EFI_ERROR(Status)) mLateEvent = NULL;
  return Status;
}

EFI_STATUS AsfPersistErrorEvent(UINT32 EventId) {
  EFI_TPL Current = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(Current);
  if (Current <= TPL_CALLBACK) return PersistNow(EventId);
  if (mLateEvent == NULL || mLateCount == ASF_LATE_IDS_MAX) return EFI_SUCCESS;
  mLateIds[mLateCount++] = EventId;
  gBS->SignalEvent(mLateEvent);
  return EFI_SUCCESS;
}

EFI_STATUS AsfReplayErrorIdHobs(VOID) {
  VOID *Hob = LibFindConfigurationTable(gST, &gEfiHobListGuid);
  if (Hob == NULL) return EFI_SUCCESS;
  while (LibNextGuidHob(&gAsfErrorIdHobGuid, &Hob) == EFI_SUCCESS) {
    if (((EFI_HOB_GENERIC_HEADER *)Hob)->HobLength < ASF_HOB_EVENT_ID_OFFSET + sizeof(UINT32)) continue;
    UINT32 EventId;
    LibCopyMem(&EventId, (UINT8 *)Hob + ASF_HOB_EVENT_ID_OFFSET, sizeof EventId);
    AsfPersistErrorEvent(EventId);
  }
  return EFI_SUCCESS;
}

// Sends every stored id again and keeps those that fail. A status code
// reported while the messages go out may append ids meanwhile (by a
// read-modify-write of its own); the list is read again before the final
// write and whatever follows the ids first read is kept too. Only this driver
// writes the list, and only by appending while a resend runs. When that
// second read fails the list is left as it was: delivered ids are then sent
// again next time, which is better than losing one.
EFI_STATUS AsfResendPersistedErrors(VOID) {
  UINT8 *Stored;
  UINTN StoredSize;
  EFI_STATUS Status = ReadPersisted(&Stored, &StoredSize);
  if (Status == EFI_NOT_FOUND || Status == EFI_OUT_OF_RESOURCES) return EFI_SUCCESS;
  if (EFI_ERROR(Status)) return Status;

  // Trailing bytes of a size that is not a multiple of 4 are dropped. The
  // kept ids are compacted to the front of the buffer as the walk goes.
  UINT32 *Ids = (UINT32 *)Stored;
  UINTN Count = StoredSize / sizeof(UINT32);
  UINTN KeptCount = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT32 EventId = Ids[Index];
    if (Index >= ASF_PERSISTED_IDS_MAX || EFI_ERROR(AsfPushEvent(EventId))) Ids[KeptCount++] = EventId;
  }
  UINTN KeptSize = KeptCount * sizeof(UINT32);

  UINT8 *Current;
  UINTN CurrentSize;
  Status = ReadPersisted(&Current, &CurrentSize);
  if (Status == EFI_NOT_FOUND) {
    WritePersisted(KeptSize, Stored);
  } else if (!EFI_ERROR(Status)) {
    // Kept ids, then the ids appended since the first read, built in place:
    // the kept ids take no more room than the ids first read.
    UINTN First = Count * sizeof(UINT32);
    UINTN Appended = CurrentSize > First ? (CurrentSize - First) & ~(UINTN)3 : 0;
    LibCopyMem(Current + KeptSize, Current + First, Appended);
    LibCopyMem(Current, Stored, KeptSize);
    WritePersisted(KeptSize + Appended, Current);
    gBS->FreePool(Current);
  }
  gBS->FreePool(Stored);
  return EFI_SUCCESS;
}
