// Device paths: size, duplicate, append a node, append a path.
//
// A path is measured node by node up to its end node (Type 0x7F or 0xFF with
// SubType 0xFF). A node of Type 0, or one shorter than a node header, makes
// the path malformed: the walk stops there and what came before is the whole
// path. The builders copy only what the walk measured and always close their
// result with an end node, so a malformed input gives a well-formed, shorter
// result and never a read or write past the measured bytes. When their
// allocation fails they return null (no partial path).
#include "lib/SupportLib.h"

static CONST UINT8 END_NODE_SIZE = sizeof(EFI_DEVICE_PATH_PROTOCOL);

static UINT16 NodeLength(CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  return (UINT16)(Node->Length[0] | (Node->Length[1] << 8));
}

static BOOLEAN IsEndNode(CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  return (Node->Type == END_DEVICE_PATH_TYPE || Node->Type == 0xFF) &&
         Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

// Bytes of the nodes before the end node (or before the node that stopped the
// walk); *Terminated tells which.
static UINTN BodySize(CONST EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN *Terminated) {
  UINTN Size = 0;
  *Terminated = FALSE;
  if (Path == NULL) return 0;
  CONST UINT8 *Node = (CONST UINT8 *)Path;
  for (;;) {
    CONST EFI_DEVICE_PATH_PROTOCOL *Header = (CONST EFI_DEVICE_PATH_PROTOCOL *)(Node + Size);
    if (IsEndNode(Header)) {
      *Terminated = TRUE;
      return Size;
    }
    UINT16 Length = NodeLength(Header);
    if (Header->Type == 0 || Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return Size;
    Size += Length;
  }
}

static VOID SetEndNode(UINT8 *At) {
  At[0] = END_DEVICE_PATH_TYPE;
  At[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  At[2] = END_NODE_SIZE;
  At[3] = 0;
}

// Copies the measured body, then the path's own end node (4 bytes) when it has
// one, else a fresh end node. Returns the bytes written.
static UINTN CopyClosed(UINT8 *To, CONST EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Body, BOOLEAN Terminated) {
  if (Body != 0) LibCopyMem(To, Path, Body);
  if (Terminated) {
    LibCopyMem(To + Body, (CONST UINT8 *)Path + Body, END_NODE_SIZE);
  } else {
    SetEndNode(To + Body);
  }
  return Body + END_NODE_SIZE;
}

// Null gives 0; a malformed path gives the bytes before the bad node, with no
// end node counted.
UINTN LibDevicePathSize(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  BOOLEAN Terminated;
  UINTN Body = BodySize(DevicePath, &Terminated);
  return Terminated ? Body + END_NODE_SIZE : Body;
}

EFI_DEVICE_PATH_PROTOCOL *LibDuplicateDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == NULL) return NULL;
  BOOLEAN Terminated;
  UINTN Body = BodySize(DevicePath, &Terminated);
  UINT8 *Copy = (UINT8 *)LibAllocatePool(Body + END_NODE_SIZE);
  if (Copy == NULL) return NULL;
  CopyClosed(Copy, DevicePath, Body, Terminated);
  return (EFI_DEVICE_PATH_PROTOCOL *)Copy;
}

static EFI_DEVICE_PATH_PROTOCOL *NewEndNode(VOID) {
  UINT8 *End = (UINT8 *)LibAllocatePool(END_NODE_SIZE);
  if (End != NULL) SetEndNode(End);
  return (EFI_DEVICE_PATH_PROTOCOL *)End;
}

// The path without its end node, the node (Length bytes), then an end node. A
// node shorter than a node header is malformed and is not appended.
EFI_DEVICE_PATH_PROTOCOL *LibAppendDevicePathNode(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                  CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (Node == NULL) return DevicePath != NULL ? LibDuplicateDevicePath(DevicePath) : NewEndNode();
  BOOLEAN Terminated;
  UINTN Body = BodySize(DevicePath, &Terminated);
  UINTN NodeSize = NodeLength(Node);
  if (NodeSize < sizeof(EFI_DEVICE_PATH_PROTOCOL)) NodeSize = 0;
  UINT8 *Path = (UINT8 *)LibAllocatePool(Body + NodeSize + END_NODE_SIZE);
  if (Path == NULL) return NULL;
  if (Body != 0) LibCopyMem(Path, DevicePath, Body);
  if (NodeSize != 0) LibCopyMem(Path + Body, Node, NodeSize);
  SetEndNode(Path + Body + NodeSize);
  return (EFI_DEVICE_PATH_PROTOCOL *)Path;
}

// The first path without its end node, then the whole second path.
EFI_DEVICE_PATH_PROTOCOL *LibAppendDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *First,
                                              CONST EFI_DEVICE_PATH_PROTOCOL *Second) {
  if (First == NULL) return Second != NULL ? LibDuplicateDevicePath(Second) : NewEndNode();
  if (Second == NULL) return LibDuplicateDevicePath(First);
  BOOLEAN FirstTerminated, SecondTerminated;
  UINTN FirstBody = BodySize(First, &FirstTerminated);
  UINTN SecondBody = BodySize(Second, &SecondTerminated);
  UINT8 *Path = (UINT8 *)LibAllocatePool(FirstBody + SecondBody + END_NODE_SIZE);
  if (Path == NULL) return NULL;
  if (FirstBody != 0) LibCopyMem(Path, First, FirstBody);
  CopyClosed(Path + FirstBody, Second, SecondBody, SecondTerminated);
  return (EFI_DEVICE_PATH_PROTOCOL *)Path;
}
