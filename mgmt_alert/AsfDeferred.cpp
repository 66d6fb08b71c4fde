// Deferred alerts and error persistence: the pending-alert list and its
// replay at the ready transition, and the "AsfForcePushErrorPET" list of error
// events still to be delivered, resent at every ReadyToBoot.
#include "MgmtAlert.h"
#include "efi/guid/AsfHob.h"
#include "efi/guid/AsfVariables.h"
#include "efi/protocol/AsfPendingAlertList.h"
#include "lib/SupportLib.h"

#define ASF_PERSIST_ATTRIBUTES (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)
// The persisted list stops growing at this many ids, and a resend sends at
// most this many (a longer list was not written by this driver): the NV store
// is shared and a boot must not wait on an unbounded number of transactions.
#define ASF_PERSISTED_IDS_MAX 256

static CONST CHAR16 mPersistName[] = u"AsfForcePushErrorPET";

// Our own head, used when no other component has published one.
static LIST_ENTRY mPendingAlertHead;

EFI_STATUS AsfPendingAlertListInit(VOID) {
  VOID *Head = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gAsfPendingAlertListProtocolGuid, NULL, &Head)) && Head != NULL) {
    PendingAlertList = (LIST_ENTRY *)Head;
    return EFI_SUCCESS;
  }
  PendingAlertList = &mPendingAlertHead;
  LibListInit(PendingAlertList);
  EFI_HANDLE Handle = NULL;
  gBS->InstallProtocolInterface(&Handle, &gAsfPendingAlertListProtocolGuid, EFI_NATIVE_INTERFACE, PendingAlertList);
  return EFI_SUCCESS;
}

// Appends a record at the tail. Without pool the alert is dropped.
EFI_STATUS AsfQueueAlert(UINT32 CodeType, UINT32 CodeValue) {
  if (PendingAlertList == NULL) return EFI_SUCCESS;
  ASF_PENDING_ALERT *Alert = (ASF_PENDING_ALERT *)LibAllocatePool(sizeof *Alert);
  if (Alert == NULL) return EFI_SUCCESS;
  Alert->Signature = ASF_PENDING_ALERT_SIGNATURE;
  Alert->CodeValue = CodeValue;
  Alert->CodeType = CodeType;
  LibListInsertTail(PendingAlertList, &Alert->Link);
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

  if (PendingAlertList == NULL) return EFI_SUCCESS;
  for (LIST_ENTRY *Link = PendingAlertList->ForwardLink; Link != PendingAlertList; Link = Link->ForwardLink) {
    ASF_PENDING_ALERT *Alert = (ASF_PENDING_ALERT *)((UINT8 *)Link - offsetof(ASF_PENDING_ALERT, Link));
    AsfAlertFromStatusCode(Alert->CodeType, Alert->CodeValue);
    Alert->CodeType = ASF_PENDING_ALERT_REPLAYED;
  }
  return EFI_SUCCESS;
}

// Reads the whole persisted list into a new pool buffer with room for one
// more id. EFI_NOT_FOUND when there is none; on any other error no buffer is
// returned and the content is unknown. A list that grows between the size
// probe and the read (an id appended meanwhile) is read again.
static EFI_STATUS ReadPersisted(UINT8 **Data, UINTN *Size) {
  EFI_STATUS Status = EFI_BUFFER_TOO_SMALL;
  *Data = NULL;
  *Size = 0;
  for (UINTN Attempt = 0; Attempt < 3 && Status == EFI_BUFFER_TOO_SMALL; Attempt++) {
    if (*Data != NULL) gBS->FreePool(*Data);
    *Data = NULL;
    Status = gRT->GetVariable(mPersistName, &gAsfForcePushErrorPetVariableGuid, NULL, Size, NULL);
    if (Status != EFI_BUFFER_TOO_SMALL) return Status == EFI_SUCCESS ? EFI_NOT_FOUND : Status;
    *Data = (UINT8 *)LibAllocatePool(*Size + sizeof(UINT32));
    if (*Data == NULL) return EFI_OUT_OF_RESOURCES;
    Status = gRT->GetVariable(mPersistName, &gAsfForcePushErrorPetVariableGuid, NULL, Size, *Data);
  }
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
EFI_STATUS AsfPersistErrorEvent(UINT32 EventId) {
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

// Sends every stored id again and keeps those that fail. Ids appended while
// the messages go out (a status code reported meanwhile, which persists by
// read-modify-write of its own) are found by reading the list again before
// the final write: whatever follows the bytes first read is kept too. When
// that second read fails the list is left as it was: ids already delivered
// are then sent again next time, which is better than losing one.
EFI_STATUS AsfResendPersistedErrors(VOID) {
  UINT8 *Stored;
  UINTN StoredSize;
  EFI_STATUS Status = ReadPersisted(&Stored, &StoredSize);
  if (Status == EFI_NOT_FOUND) return EFI_SUCCESS;
  if (Status == EFI_OUT_OF_RESOURCES) return EFI_SUCCESS;  // left unchanged
  if (EFI_ERROR(Status)) return Status;

  UINTN Ids = StoredSize / sizeof(UINT32);  // trailing bytes are dropped
  UINTN Sent = Ids < ASF_PERSISTED_IDS_MAX ? Ids : ASF_PERSISTED_IDS_MAX;
  UINT32 *Kept = NULL;
  if (Ids != 0) {
    Kept = (UINT32 *)LibAllocatePool(Ids * sizeof(UINT32));
    if (Kept == NULL) {
      gBS->FreePool(Stored);
      return EFI_SUCCESS;
    }
  }

  UINTN KeptIds = 0;
  for (UINTN Index = 0; Index < Ids; Index++) {
    UINT32 EventId;
    LibCopyMem(&EventId, Stored + Index * sizeof(UINT32), sizeof EventId);
    if (Index >= Sent || EFI_ERROR(AsfPushEvent(EventId))) Kept[KeptIds++] = EventId;
  }

  UINT8 *Current;
  UINTN CurrentSize;
  Status = ReadPersisted(&Current, &CurrentSize);
  if (Status == EFI_NOT_FOUND) {
    WritePersisted(KeptIds * sizeof(UINT32), Kept);
  } else if (!EFI_ERROR(Status)) {
    // Appends leave the whole ids first read in place; anything else means
    // another writer replaced the list, and all of its ids are kept.
    UINTN Prefix = Ids * sizeof(UINT32);
    if (CurrentSize < Prefix || LibCompareMem(Current, Stored, Prefix) != 0) Prefix = 0;
    UINTN Appended = (CurrentSize - Prefix) & ~(UINTN)3;
    UINTN KeptSize = KeptIds * sizeof(UINT32);
    UINT8 *Final = KeptSize + Appended != 0 ? (UINT8 *)LibAllocatePool(KeptSize + Appended) : NULL;
    if (Final != NULL || KeptSize + Appended == 0) {
      if (Final != NULL) {
        LibCopyMem(Final, Kept, KeptSize);
        LibCopyMem(Final + KeptSize, Current + Prefix, Appended);
      }
      WritePersisted(KeptSize + Appended, Final);
      if (Final != NULL) gBS->FreePool(Final);
    }
    gBS->FreePool(Current);
  }

  if (Kept != NULL) gBS->FreePool(Kept);
  gBS->FreePool(Stored);
  return EFI_SUCCESS;
}
