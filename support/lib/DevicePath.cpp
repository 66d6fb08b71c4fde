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
  return (Node->Type == END_DEVICE_PATH_TYPE || Node->Type == 0xFF) && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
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

// The body of First, the body of Second, then an end node: the last given
// path's own end node (4 bytes) when it has one, else a fresh one. Either path
// may be null.
static EFI_DEVICE_PATH_PROTOCOL *Join(CONST EFI_DEVICE_PATH_PROTOCOL *First, CONST EFI_DEVICE_PATH_PROTOCOL *Second) {
  BOOLEAN FirstTerminated, SecondTerminated;
  UINTN FirstBody = BodySize(First, &FirstTerminated);
  UINTN SecondBody = BodySize(Second, &SecondTerminated);
  CONST UINT8 *OwnEnd = NULL;
  if (Second != NULL) {
    if (SecondTerminated) OwnEnd = (CONST UINT8 *)Second + SecondBody;
  } else if (FirstTerminated) {
    OwnEnd = (CONST UINT8 *)First + FirstBody;
  }
  UINT8 *Path = (UINT8 *)LibAllocatePool(FirstBody + SecondBody + END_NODE_SIZE);
  if (Path == NULL) return NULL;
  LibCopyMem(Path, First, FirstBody);
  LibCopyMem(Path + FirstBody, Second, SecondBody);
  if (OwnEnd != NULL) {
    LibCopyMem(Path + FirstBody + SecondBody, OwnEnd, END_NODE_SIZE);
  } else {
    SetEndNode(Path + FirstBody + SecondBody);
  }
  return (EFI_DEVICE_PATH_PROTOCOL *)Path;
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
  return Join(DevicePath, NULL);
}

// The path without its end node, the node (Length bytes), then an end node. A
// node shorter than a node header is malformed and is not appended.
EFI_DEVICE_PATH_PROTOCOL *LibAppendDevicePathNode(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                  CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (Node == NULL) return Join(DevicePath, NULL);
  BOOLEAN Terminated;
  UINTN Body = BodySize(DevicePath, &Terminated);
  UINTN NodeSize = NodeLength(Node);
  if (NodeSize < sizeof(EFI_DEVICE_PATH_PROTOCOL)) NodeSize = 0;
  UINT8 *Path = (UINT8 *)LibAllocatePool(Body + NodeSize + END_NODE_SIZE);
  if (Path == NULL) return NULL;
  LibCopyMem(Path, DevicePath, Body);
  LibCopyMem(Path + Body, Node, NodeSize);
  SetEndNode(Path + Body + NodeSize);
  return (EFI_DEVICE_PATH_PROTOCOL *)Path;
}

// The first path without its end node, then the whole second path; a null
// path stands for an empty one.
EFI_DEVICE_PATH_PROTOCOL *LibAppendDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *First,
                                              CONST EFI_DEVICE_PATH_PROTOCOL *Second) {
  return Join(First, Second);
}
