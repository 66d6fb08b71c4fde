// 16-bit port I/O through the build's hardware-access backend.
#include "lib/HwAccess.h"
#include "lib/SupportLib.h"

UINT16 LibIoRead16(UINT16 Port) { return IoRead16(Port); }

UINT16 LibIoWrite16(UINT16 Port, UINT16 Value) {
  IoWrite16(Port, Value);
  return Value;
}
