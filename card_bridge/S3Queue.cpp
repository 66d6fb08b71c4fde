// The S3 record queue: self-contained copies of the write requests, handed to
// the boot-script save service in order when the flush event group is
// signalled, then freed.
#include "S3Queue.h"
#include "lib/SupportLib.h"

LIST_ENTRY gS3Queue = {.ForwardLink = NULL, .BackLink = NULL};  // initialised at entry
EFI_BOOT_SCRIPT_SAVE_PROTOCOL *gS3BootScriptSave = NULL;

#define S3_RECORD_FROM_LINK(L) ((S3_SCRIPT_RECORD *)((UINT8 *)(L)-offsetof(S3_SCRIPT_RECORD, Link)))

EFI_STATUS S3WidthSize(UINT32 Width, UINTN *Size) {
  if (Width >= S3_WIDTH_COUNT) return EFI_INVALID_PARAMETER;
  *Size = gS3WidthSize[Width];
  return EFI_SUCCESS;
}

// One pool block per record: the fixed part, then the payload (Count units for
// a write, OR value then AND mask for a read-modify-write). The record never
// points at the caller's memory.
EFI_STATUS S3QueueEntry(CONST S3_SCRIPT_ENTRY *Entry) {
  UINTN Units;
  if (Entry->OpCode == EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE || Entry->OpCode == EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE) {
    Units = Entry->Count;
  } else if (Entry->OpCode == EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE) {
    Units = 2;
  } else {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Unit;
  EFI_STATUS Status = S3WidthSize(Entry->Width, &Unit);
  if (EFI_ERROR(Status)) return Status;
  if (Units > ((UINTN)-1 - sizeof(S3_SCRIPT_RECORD)) / Unit) return EFI_INVALID_PARAMETER;

  S3_SCRIPT_RECORD *Record = NULL;
  Status = gBS->AllocatePool(EfiBootServicesData, sizeof(S3_SCRIPT_RECORD) + Units * Unit, (VOID **)&Record);
  if (EFI_ERROR(Status)) return Status;

  UINT8 *Payload = (UINT8 *)(Record + 1);
  gBS->CopyMem(&Record->Entry, Entry, sizeof *Entry);
  if (Entry->OpCode == EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE) {
    gBS->CopyMem(Payload, Entry->Data, Unit);
    gBS->CopyMem(Payload + Unit, Entry->DataMask, Unit);
    Record->Entry.Data = Payload;
    Record->Entry.DataMask = Payload + Unit;
  } else {
    gBS->CopyMem(Payload, Entry->Buffer, Units * Unit);
    Record->Entry.Buffer = Payload;
  }
  Record->Signature = S3_SCRIPT_RECORD_SIGNATURE;
  LibListInsertTail(&gS3Queue, &Record->Link);
  return EFI_SUCCESS;
}

// Notify function of the flush event: every record, oldest first, goes to the
// boot script (or is dropped when there is no boot-script service) and is
// freed. Later writes queue anew for the next signal.
VOID EFIAPI S3FlushQueue(EFI_EVENT Event, VOID *Context) {
  (void)Event;
  (void)Context;
  if (LibListIsEmpty(&gS3Queue)) return;
  for (LIST_ENTRY *Link = LibListFirst(&gS3Queue); !LibListIsHead(&gS3Queue, Link); Link = LibListFirst(&gS3Queue)) {
    S3_SCRIPT_RECORD *Record = S3_RECORD_FROM_LINK(Link);
    S3ReplayEntry(&Record->Entry);
    LibListRemove(Link);
    gBS->FreePool(Record);
  }
}

// Whatever the service returns, the entry counts as handed over.
EFI_STATUS S3ReplayEntry(CONST S3_SCRIPT_ENTRY *Entry) {
  if (gS3BootScriptSave == NULL) return EFI_NOT_FOUND;
  switch (Entry->OpCode) {
    case EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE:
      gS3BootScriptSave->Write(gS3BootScriptSave, EFI_ACPI_S3_RESUME_SCRIPT_TABLE, Entry->OpCode,
                               (EFI_BOOT_SCRIPT_WIDTH)Entry->Width, Entry->Address, (UINTN)Entry->Count, Entry->Buffer);
      break;
    case EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE:
      gS3BootScriptSave->Write(gS3BootScriptSave, EFI_ACPI_S3_RESUME_SCRIPT_TABLE, Entry->OpCode,
                               (EFI_BOOT_SCRIPT_WIDTH)Entry->Width, Entry->Address, Entry->Data, Entry->DataMask);
      break;
    default: return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// The image handle is not needed.
EFI_STATUS S3LocateBootScript(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  if (EFI_ERROR(SystemTable->BootServices->LocateProtocol(&gEfiBootScriptSaveProtocolGuid, NULL,
                                                          (VOID **)&gS3BootScriptSave))) {
    gS3BootScriptSave = NULL;
  }
  return EFI_SUCCESS;
}
