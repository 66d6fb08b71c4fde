// Memory primitives: compare, copy (overlap-correct), fill, GUID equality.
#include "lib/SupportLib.h"

// 8-byte loads that may alias any object.
typedef UINT64 __attribute__((may_alias)) UINT64_ALIAS;

static INTN ByteDifference(UINT8 A, UINT8 B) { return (INTN)(INT8)A - (INTN)(INT8)B; }

// Bytes are compared as signed 8-bit values: 0x80 against 0x01 gives -129.
INTN LibCompareMem(CONST VOID *Destination, CONST VOID *Source, UINTN Length) {
  CONST UINT8 *A = (CONST UINT8 *)Destination;
  CONST UINT8 *B = (CONST UINT8 *)Source;
  if (Length == 0 || A == B) return 0;
  // Same alignment within 8 bytes: compare the unaligned head byte by byte,
  // then whole 8-byte words; a differing word is resolved byte by byte below.
  if ((((UINTN)A ^ (UINTN)B) & 7) == 0) {
    while (Length != 0 && ((UINTN)A & 7) != 0) {
      if (*A != *B) return ByteDifference(*A, *B);
      A++;
      B++;
      Length--;
    }
    while (Length >= 8 && *(CONST UINT64_ALIAS *)A == *(CONST UINT64_ALIAS *)B) {
      A += 8;
      B += 8;
      Length -= 8;
    }
  }
  for (; Length != 0; Length--, A++, B++) {
    if (*A != *B) return ByteDifference(*A, *B);
  }
  return 0;
}

// Copies backwards when the destination lies above the source inside its
// reach, so overlapping ranges come out as if copied through a buffer.
VOID LibCopyMem(VOID *Destination, CONST VOID *Source, UINTN Length) {
  UINT8 *D = (UINT8 *)Destination;
  CONST UINT8 *S = (CONST UINT8 *)Source;
  if (Length == 0 || D == S) return;
  if ((UINTN)D > (UINTN)S && (UINTN)D - (UINTN)S < Length) {
    while (Length != 0) {
      Length--;
      D[Length] = S[Length];
    }
  } else {
    for (UINTN Index = 0; Index < Length; Index++) D[Index] = S[Index];
  }
}

VOID LibSetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  UINT8 *B = (UINT8 *)Buffer;
  for (UINTN Index = 0; Index < Length; Index++) B[Index] = Value;
}

VOID LibZeroMem(VOID *Buffer, UINTN Length) { LibSetMem(Buffer, Length, 0); }

BOOLEAN LibCompareGuid(CONST EFI_GUID *Guid1, CONST EFI_GUID *Guid2) {
  return LibCompareMem(Guid1, Guid2, sizeof(EFI_GUID)) == 0;
}
