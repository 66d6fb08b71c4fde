// The driver's copy of "Setup" and its readers. The start-up reads it once to
// decide whether the driver runs; the watchdog messages read it afresh. Only
// these functions touch the copy, so a field beyond the bytes read is never
// taken for a value.
#include "MgmtAlert.h"
#include "efi/guid/SetupVariable.h"
#include "lib/SupportLib.h"

// The last copy read (pool) and how many of its bytes are valid: 0 when the
// last read failed.
static UINT8 *mSetupData;
static UINTN mSetupDataSize;

// Every read takes a fresh copy: with a size of 0 the library frees the old
// buffer and allocates one of the variable's size. After a failed read the
// stale bytes stay unread (size 0).
EFI_STATUS AsfReadSetup(VOID) {
  UINTN Size = 0;
  EFI_STATUS Status = LibReadVariable(u"Setup", &gSetupVariableGuid, NULL, &Size, (VOID **)&mSetupData);
  mSetupDataSize = (Status == EFI_SUCCESS && mSetupData != NULL) ? Size : 0;
  return Status;
}

UINTN AsfSetupSize(VOID) { return mSetupDataSize; }

UINT8 AsfSetupUint8(UINTN Offset) { return Offset < mSetupDataSize ? mSetupData[Offset] : 0; }

UINT16 AsfSetupUint16(UINTN Offset) {
  if (Offset + 2 > mSetupDataSize) return 0;
  return (UINT16)(mSetupData[Offset] | (mSetupData[Offset + 1] << 8));
}
