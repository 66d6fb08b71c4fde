// UCS-2 string length.
#include "lib/SupportLib.h"

// Characters before the terminating 0; a null string has none.
UINTN LibStrLen(CONST CHAR16 *String) {
  UINTN Length = 0;
  if (String == NULL) return 0;
  while (String[Length] != 0) Length++;
  return Length;
}
