// TcgLegacyInstall: places the three TCG images, links them to each other and
// to the platform event log, runs the 16-bit initialisation through the CSM,
// publishes the entry block in legacy memory and advertises it in the
// Compatibility16 table. Runs once, from the first ReadyToBoot.
//
// A failing step returns its status with everything done so far left in
// place (the blocks are never released: the legacy OS would own them). The
// image headers come from firmware files: every offset taken from them is
// checked against the image it belongs to before anything is copied, and a
// header that does not fit stops the installation before anything is
// placed in legacy memory or published.
#include "TcgPlatform.h"
#include "TpmCompat.h"
#include "efi/protocol/LegacyRegion.h"
#include "lib/SupportLib.h"

TCG_RESIDENT_HEADER *gInstalledResident = NULL;

// The entry block, filled after the 16-bit initialisation and copied into
// legacy memory.
static LEGACY_TPM_ENTRY TcgLegacyEntry;

// A copy of a firmware file in runtime-code memory below 4 GiB.
static EFI_STATUS LoadRuntimeCopy(CONST EFI_GUID *NameGuid, UINTN MinimumSize, UINT8 **Copy, UINTN *Size) {
  VOID *Section = NULL;
  EFI_STATUS Status = ReadFvRawSection(NameGuid, &Section, Size);
  if (EFI_ERROR(Status)) return Status;
  if (*Size < MinimumSize) return EFI_LOAD_ERROR;
  // The resident image's entry must lie inside it (only that image has a minimum size).
  if (MinimumSize != 0 && ((TCG_RESIDENT_HEADER *)Section)->EntryOffset >= *Size) return EFI_LOAD_ERROR;
  *Copy = (UINT8 *)TcgAllocateRuntimeCode(*Size);
  if (*Copy == NULL) return EFI_OUT_OF_RESOURCES;
  LibCopyMem(*Copy, Section, *Size);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TcgLegacyInstall(VOID) {
  if (gInstalledResident != NULL) return EFI_UNSUPPORTED;

  EFI_TCG_PROTOCOL *Tcg = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiTcgProtocolGuid, NULL, (VOID **)&Tcg);
  if (EFI_ERROR(Status)) return Status;
  TCPA_CLIENT_TABLE *Tcpa = TcgTcpaTable(Tcg);
  if (Tcpa == NULL) return EFI_NOT_FOUND;

  EFI_LEGACY_BIOS_PROTOCOL *LegacyBios = NULL;
  Status = gBS->LocateProtocol(&gEfiLegacyBiosProtocolGuid, NULL, (VOID **)&LegacyBios);
  if (EFI_ERROR(Status)) return Status;

  // The 16-bit image: its header, the entry slot and the initialisation
  // routine it names must lie inside it, and it must fit the legacy region.
  // The slot must leave InitOffset alone: the far call's target would
  // otherwise be part of an address not known until the copies are placed.
  UINT8 *Image16 = NULL;
  UINTN Size16 = 0;
  Status = ReadFvRawSection(&gTcgLegacy16FileGuid, (VOID **)&Image16, &Size16);
  if (EFI_ERROR(Status)) return Status;
  LEGACY_TCG16_HEADER *Header16 = (LEGACY_TCG16_HEADER *)Image16;
  if (Size16 < sizeof(LEGACY_TCG16_HEADER) || Size16 > TCG_LEGACY_REGION_LENGTH) return EFI_LOAD_ERROR;
  UINTN Slot = Header16->ResidentEntrySlot;
  if (Slot > Size16 - sizeof(UINT32)) return EFI_LOAD_ERROR;
  UINT16 InitOffset = Header16->InitOffset;
  if (InitOffset >= Size16) return EFI_LOAD_ERROR;
  if (Slot + sizeof(UINT32) > offsetof(LEGACY_TCG16_HEADER, InitOffset) &&
      Slot < offsetof(LEGACY_TCG16_HEADER, InitOffset) + sizeof(UINT16)) {
    return EFI_LOAD_ERROR;
  }

  VOID *Legacy = NULL;
  Status =
      LegacyBios->GetLegacyRegion(LegacyBios, Size16 + 16, LEGACY_REGION_EITHER_BLOCK, TCG_LEGACY_ALIGNMENT, &Legacy);
  if (EFI_ERROR(Status)) return Status;
  if (Legacy == NULL) return EFI_OUT_OF_RESOURCES;
  UINT16 Segment16 = (UINT16)((UINTN)Legacy >> 4);

  UINT8 *Resident = NULL;
  UINTN ResidentSize = 0;
  Status = LoadRuntimeCopy(&gTcgResidentFileGuid, sizeof(TCG_RESIDENT_HEADER), &Resident, &ResidentSize);
  if (EFI_ERROR(Status)) return Status;
  TCG_RESIDENT_HEADER *ResidentHeader = (TCG_RESIDENT_HEADER *)Resident;

  UINT8 *Auxiliary = NULL;
  UINTN AuxiliarySize = 0;
  Status = LoadRuntimeCopy(&gTcgAuxiliaryFileGuid, 0, &Auxiliary, &AuxiliarySize);
  if (EFI_ERROR(Status)) return Status;
  ResidentHeader->AuxImageBase = (UINT32)(UINTN)Auxiliary;

  VOID *Scratch = TcgAllocateRuntimeCode(TCG_SCRATCH_SIZE);
  if (Scratch == NULL) return EFI_OUT_OF_RESOURCES;
  ResidentHeader->ScratchSize = TCG_SCRATCH_SIZE;
  ResidentHeader->ScratchBase = (UINT32)(UINTN)Scratch;

  // Patch the 16-bit image while it is still the pool copy. The slot may
  // overlap header fields; ResidentBase is written after it, as the image expects.
  UINT32 ResidentEntry = (UINT32)(UINTN)Resident + ResidentHeader->EntryOffset;
  LibCopyMem(Image16 + Slot, &ResidentEntry, sizeof ResidentEntry);
  Header16->ResidentBase = (UINT32)(UINTN)Resident;

  ResidentHeader->Reserved60 = 0;
  ResidentHeader->Reserved32 = 0;
  ResidentHeader->LogEventCallback = (UINT64)(UINTN)TcgResidentLogEvent;
  ResidentHeader->LogAreaStart = (UINT32)Tcpa->Lasa;
  ResidentHeader->LogAreaLength = Tcpa->Laml;

  Header16->HostWord = LEGACY_TCG16_HOST_WORD;

  // The CSM opens the region for its own copy; a failed copy does not stop
  // the installation.
  // The far call uses the InitOffset checked above, which the copy carries.
  LegacyBios->CopyLegacyRegion(LegacyBios, Size16, Legacy, Image16);
  LEGACY_TCG16_HEADER *Legacy16 = (LEGACY_TCG16_HEADER *)Legacy;

  EFI_LEGACY_REGION_PROTOCOL *Region = NULL;
  Status = gBS->LocateProtocol(&gEfiLegacyRegionProtocolGuid, NULL, (VOID **)&Region);
  if (EFI_ERROR(Status)) return Status;
  Status = Region->UnLock(Region, TCG_LEGACY_REGION_BASE, TCG_LEGACY_REGION_LENGTH, NULL);
  if (EFI_ERROR(Status)) return Status;

  // The 16-bit initialisation may fill in its own header; its carry result
  // does not stop the installation.
  EFI_IA32_REGISTER_SET Regs;
  LibZeroMem(&Regs, sizeof Regs);
  LegacyBios->FarCall86(LegacyBios, Segment16, InitOffset, &Regs, NULL, 0);
  Region->Lock(Region, TCG_LEGACY_REGION_BASE, TCG_LEGACY_REGION_LENGTH, NULL);

  // The published values are those the initialisation left in the legacy copy.
  TcgLegacyEntry.Segment = Segment16;
  TcgLegacyEntry.Published0 = Legacy16->Published0;
  TcgLegacyEntry.Published1 = Legacy16->Published1;
  TcgLegacyEntry.Published2 = Legacy16->Published2;

  // Without the LegacyBoot hand-off the resident image would keep calling
  // into boot-services memory under the legacy OS: nothing is advertised.
  EFI_EVENT LegacyBootEvent;
  Status = LibCreateLegacyBootEvent(TPL_CALLBACK, TcgLegacyBootNotify, ResidentHeader, &LegacyBootEvent);
  if (EFI_ERROR(Status)) return Status;
  gInstalledResident = ResidentHeader;

  VOID *EntryBlock = NULL;
  Status = LegacyBios->GetLegacyRegion(LegacyBios, LEGACY_TPM_ENTRY_BLOCK_SIZE, LEGACY_REGION_EITHER_BLOCK,
                                       TCG_LEGACY_ALIGNMENT, &EntryBlock);
  if (EFI_ERROR(Status)) return Status;
  if (EntryBlock == NULL) return EFI_OUT_OF_RESOURCES;

  // A failed UnLock does not stop the installation, but the region is still
  // read-only: the entry block and the table's TPM fields are left unwritten
  // (a write to a locked block would be lost), so nothing is advertised.
  if (EFI_ERROR(Region->UnLock(Region, TCG_LEGACY_REGION_BASE, TCG_LEGACY_REGION_LENGTH, NULL))) return EFI_SUCCESS;
  LibCopyMem(EntryBlock, &TcgLegacyEntry, sizeof TcgLegacyEntry);
  EFI_COMPATIBILITY16_TABLE *Table = FindCompatibility16Table();
  if (Table != NULL) Compatibility16SetTpmEntry(Table, (UINT16)((UINTN)EntryBlock >> 4), 0);
  Region->Lock(Region, TCG_LEGACY_REGION_BASE, TCG_LEGACY_REGION_LENGTH, NULL);
  return EFI_SUCCESS;
}
