// Functions the compiler may emit calls to in freestanding code (structure
// copies and zero-initialisation). Firmware build only: the host build has the
// C library's.
#include "efi/EfiBase.h"

extern "C" {

void *memcpy(void *Destination, const void *Source, size_t Length) {
  UINT8 *D = (UINT8 *)Destination;
  const UINT8 *S = (const UINT8 *)Source;
  while (Length-- != 0) *D++ = *S++;
  return Destination;
}

void *memmove(void *Destination, const void *Source, size_t Length) {
  UINT8 *D = (UINT8 *)Destination;
  const UINT8 *S = (const UINT8 *)Source;
  if (D > S && D < S + Length) {
    while (Length-- != 0) D[Length] = S[Length];
  } else {
    while (Length-- != 0) *D++ = *S++;
  }
  return Destination;
}

void *memset(void *Buffer, int Value, size_t Length) {
  UINT8 *B = (UINT8 *)Buffer;
  while (Length-- != 0) *B++ = (UINT8)Value;
  return Buffer;
}

int memcmp(const void *A, const void *B, size_t Length) {
  const UINT8 *X = (const UINT8 *)A;
  const UINT8 *Y = (const UINT8 *)B;
  for (; Length != 0; --Length, ++X, ++Y) {
    if (*X != *Y) return (int)*X - (int)*Y;
  }
  return 0;
}

// The toolchain references this symbol from any object that uses floating
// point on this target; the drivers use none, but the reference must resolve.
int _fltused = 0;
}
