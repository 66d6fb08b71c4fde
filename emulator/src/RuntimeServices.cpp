// EFIAPI thunks of the runtime-services table: the variable services; the
// clock, capsule and reset services are not provided (traced, EFI_UNSUPPORTED).
#include "ServiceEntry.h"

namespace emu {

namespace {
EFI_STATUS EFIAPI RtGetVariable(CONST CHAR16 *VariableName, CONST EFI_GUID *VendorGuid, UINT32 *Attributes,
                                UINTN *DataSize, VOID *Data) {
  // The macro has to expand inside the thunk itself: `__builtin_return_address(0)` then gives the
  // code that called the service, while in a helper function it would give the thunk. It declares
  // the local `e`, whose caller scope lasts until the return and so covers the call into the
  // implementation.
  ENTER_AT_MOST(TPL_CALLBACK, "GetVariable");
  return e.impl.getVariable(VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI RtGetNextVariableName(UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid) {
  ENTER_AT_MOST(TPL_CALLBACK, "GetNextVariableName");
  return e.impl.getNextVariableName(VariableNameSize, VariableName, VendorGuid);
}

EFI_STATUS EFIAPI RtSetVariable(CONST CHAR16 *VariableName, CONST EFI_GUID *VendorGuid, UINT32 Attributes,
                                UINTN DataSize, CONST VOID *Data) {
  ENTER_AT_MOST(TPL_CALLBACK, "SetVariable");
  return e.impl.setVariable(VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI RtQueryVariableInfo(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                      UINT64 *RemainingVariableStorageSize, UINT64 *MaximumVariableSize) {
  ENTER_AT_MOST(TPL_CALLBACK, "QueryVariableInfo");
  // The three output pointers are checked before anything is written, so a rejected call leaves
  // the caller's values as they were.
  if (MaximumVariableStorageSize == nullptr || RemainingVariableStorageSize == nullptr ||
      MaximumVariableSize == nullptr || Attributes == 0)
    return EFI_INVALID_PARAMETER;
  // 1 MiB. Volatile and non-volatile variables are each measured against the full amount, because
  // `used` counts just the kind that was asked about.
  constexpr uint64_t kStorage = 1u << 20;
  uint64_t used = 0;
  // The non-volatile bit alone decides which variables count; the other attribute bits are
  // ignored. A variable with a 5-character name and 12 bytes of data costs 12 + 5 * 2 + 2 = 24
  // bytes, the last 2 for the name's terminator, which leaves 1048552. The subtraction is guarded
  // because both values are unsigned: a store above the limit reports 0 instead of wrapping round.
  for (const auto &v : e.impl.variables.all())
    if ((v.attributes & EFI_VARIABLE_NON_VOLATILE) == (Attributes & EFI_VARIABLE_NON_VOLATILE))
      used += v.data.size() + v.name.size() * 2 + 2;
  *MaximumVariableStorageSize = kStorage;
  *RemainingVariableStorageSize = used < kStorage ? kStorage - used : 0;
  *MaximumVariableSize = 0x10000;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RtGetTime(EFI_TIME *, EFI_TIME_CAPABILITIES *) {
  ENTER_AT_MOST(TPL_CALLBACK, "GetTime");
  // The parameters are unnamed because nothing is read or written through them; the caller's
  // EFI_TIME keeps its old contents.
  return unsupportedService(e.impl, "GetTime");
}
EFI_STATUS EFIAPI RtSetTime(EFI_TIME *) {
  ENTER_AT_MOST(TPL_CALLBACK, "SetTime");
  return unsupportedService(e.impl, "SetTime");
}
EFI_STATUS EFIAPI RtGetWakeupTime(BOOLEAN *, BOOLEAN *, EFI_TIME *) {
  ENTER_AT_MOST(TPL_CALLBACK, "GetWakeupTime");
  return unsupportedService(e.impl, "GetWakeupTime");
}
EFI_STATUS EFIAPI RtSetWakeupTime(BOOLEAN, EFI_TIME *) {
  ENTER_AT_MOST(TPL_CALLBACK, "SetWakeupTime");
  return unsupportedService(e.impl, "SetWakeupTime");
}
EFI_STATUS EFIAPI RtSetVirtualAddressMap(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR *) {
  // Plain ENTER makes no TPL check, so this service adds no "tpl.restricted" violation at whatever
  // TPL it is called.
  ENTER;
  return unsupportedService(e.impl, "SetVirtualAddressMap");
}
EFI_STATUS EFIAPI RtConvertPointer(UINTN, VOID **) {
  ENTER;
  return unsupportedService(e.impl, "ConvertPointer");
}
EFI_STATUS EFIAPI RtGetNextHighMonotonicCount(UINT32 *) {
  ENTER;
  return unsupportedService(e.impl, "GetNextHighMonotonicCount");
}
// A reset cannot be carried out inside a test: it is recorded and returns.
VOID EFIAPI RtResetSystem(UINT32 ResetType, EFI_STATUS ResetStatus, UINTN, VOID *) {
  ENTER;
  // The same facts go out twice, as text for readers and as fields for tools: type 0 with success
  // reads "type 0 status EFI_SUCCESS".
  e.impl.emit("system.reset", "type " + std::to_string(ResetType) + " status " + statusName(ResetStatus),
              {{"resetType", ResetType}, {"status", statusName(ResetStatus)}});
}
EFI_STATUS EFIAPI RtUpdateCapsule(VOID **, UINTN, EFI_PHYSICAL_ADDRESS) {
  ENTER;
  return unsupportedService(e.impl, "UpdateCapsule");
}
EFI_STATUS EFIAPI RtQueryCapsuleCapabilities(VOID **, UINTN, UINT64 *, UINT32 *) {
  ENTER;
  return unsupportedService(e.impl, "QueryCapsuleCapabilities");
}
}  // namespace

// Sets the function pointers and nothing else; the table's header is left to the caller. The
// thunks have internal linkage, so a service added above can be reached from other sources once it
// is assigned here.
void fillRuntimeServices(EFI_RUNTIME_SERVICES &rs) {
  rs.GetTime = RtGetTime;
  rs.SetTime = RtSetTime;
  rs.GetWakeupTime = RtGetWakeupTime;
  rs.SetWakeupTime = RtSetWakeupTime;
  rs.SetVirtualAddressMap = RtSetVirtualAddressMap;
  rs.ConvertPointer = RtConvertPointer;
  rs.GetVariable = RtGetVariable;
  rs.GetNextVariableName = RtGetNextVariableName;
  rs.SetVariable = RtSetVariable;
  rs.GetNextHighMonotonicCount = RtGetNextHighMonotonicCount;
  rs.ResetSystem = RtResetSystem;
  rs.UpdateCapsule = RtUpdateCapsule;
  rs.QueryCapsuleCapabilities = RtQueryCapsuleCapabilities;
  rs.QueryVariableInfo = RtQueryVariableInfo;
}

}  // namespace emu
