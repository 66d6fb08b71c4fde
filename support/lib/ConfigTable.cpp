// LibFindConfigurationTable: first configuration-table entry with a GUID.
#include "lib/SupportLib.h"

// Both build variants of the lookup end in this linear scan, which stops at the first GUID match.
// Found is reported apart from the returned pointer because a matching entry may itself hold a
// null table; missing arguments count as no match.
static VOID *FindTable(CONST EFI_SYSTEM_TABLE *SystemTable, CONST EFI_GUID *TableGuid, BOOLEAN *Found) {
  *Found = FALSE;
  if (SystemTable == NULL || TableGuid == NULL || SystemTable->ConfigurationTable == NULL) return NULL;
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    CONST EFI_CONFIGURATION_TABLE *Entry = &SystemTable->ConfigurationTable[Index];
    if (LibCompareGuid(&Entry->VendorGuid, TableGuid)) {
      *Found = TRUE;
      return Entry->VendorTable;
    }
  }
  return NULL;
}

#if LIB_CONFIG_TABLE_STATUS
// Status variant: searches the recorded system table.
EFI_STATUS LibFindConfigurationTable(CONST EFI_GUID *TableGuid, VOID **Table) {
  if (Table == NULL) return EFI_INVALID_PARAMETER;
  *Table = NULL;
  BOOLEAN Found;
  // Before LibInitialize has run, gST is null and the result is EFI_NOT_FOUND.
  VOID *Match = FindTable(gST, TableGuid, &Found);
  if (!Found) return EFI_NOT_FOUND;
  *Table = Match;
  return EFI_SUCCESS;
}
#else
// Pointer variant: null when no entry matches.
VOID *LibFindConfigurationTable(EFI_SYSTEM_TABLE *SystemTable, CONST EFI_GUID *TableGuid) {
  BOOLEAN Found;
  // Found is dropped here, so a matching entry whose table is null looks like no match.
  return FindTable(SystemTable, TableGuid, &Found);
}
#endif
