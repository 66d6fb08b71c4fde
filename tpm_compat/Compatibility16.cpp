// The CSM's Compatibility16 table: finding it in the legacy region and
// pointing its TPM fields at the entry block.
#include "TcgPlatform.h"
#include "TpmCompat.h"

// Bytes of a candidate that must lie inside the region: the fields this
// driver writes end at TpmOffset.
#define COMPAT16_PATCHED_END (offsetof(EFI_COMPATIBILITY16_TABLE, TpmOffset) + sizeof(UINT16))

static UINT8 ByteSum(CONST UINT8 *Bytes, UINTN Length) {
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < Length; Index++) Sum = (UINT8)(Sum + Bytes[Index]);
  return Sum;
}

// The first "$EFI" candidate on a 16-byte boundary whose 8-bit sum over
// TableLength bytes is 0 (TableLength 0: a sum over no bytes, valid). A
// candidate that would reach past 0xFFFFF, through its TableLength or the
// TPM fields, is not a table; candidates with a bad checksum are skipped, and
// none valid means no table.
EFI_COMPATIBILITY16_TABLE *FindCompatibility16Table(VOID) {
  for (UINTN Address = TCG_LEGACY_REGION_BASE; Address < TCG_LEGACY_REGION_END; Address += 16) {
    CONST UINT8 *Candidate = (CONST UINT8 *)Address;
    if (TCG_LEGACY_REGION_END - Address < COMPAT16_PATCHED_END) break;
    if (Candidate[0] != '$' || Candidate[1] != 'E' || Candidate[2] != 'F' || Candidate[3] != 'I') continue;
    UINT8 Length = ((CONST EFI_COMPATIBILITY16_TABLE *)Candidate)->TableLength;
    if (TCG_LEGACY_REGION_END - Address < Length) continue;
    if (ByteSum(Candidate, Length) == 0) return (EFI_COMPATIBILITY16_TABLE *)Candidate;
  }
  return NULL;
}

// Writes TpmSegment:TpmOffset and brings the checksum back into agreement, so
// that the next reader does not refuse the table. The checksum byte is only
// recomputed when it is itself covered by TableLength; otherwise the sum over
// TableLength bytes does not involve it.
VOID Compatibility16SetTpmEntry(EFI_COMPATIBILITY16_TABLE *Table, UINT16 Segment, UINT16 Offset) {
  Table->TpmOffset = Offset;
  Table->TpmSegment = Segment;
  UINT8 Length = Table->TableLength;
  if (Length > offsetof(EFI_COMPATIBILITY16_TABLE, TableChecksum)) {
    Table->TableChecksum = 0;
    Table->TableChecksum = (UINT8)(0 - ByteSum((CONST UINT8 *)Table, Length));
  }
}
