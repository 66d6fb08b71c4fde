/*
 * Stands in for the firmware: the constructor fills the boot, runtime and system tables with the
 * static functions here. Those functions have the firmware's C signatures and no object argument,
 * so they reach their state through current_. Each one records its call in that object and then
 * acts on the status, counter or variables the test has set. Pool blocks stay in `live` until
 * freed, which is how leaks and bad frees show up.
 */
#include "FakeFirmware.h"

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

FakeFirmware *FakeFirmware::current_ = nullptr;

// Valid only while a FakeFirmware exists; the pointer is null before and after.
FakeFirmware &FakeFirmware::current() { return *current_; }

namespace {

EFI_STATUS EFIAPI FakeAllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer) {
  auto &fw = FakeFirmware::current();
  // Counts down to a single failure: with 2, the first call leaves 1 and succeeds, the second
  // reaches 0 and fails. Later calls succeed, since 0 means off.
  if (fw.failAllocationNth != 0 && --fw.failAllocationNth == 0) {
    fw.allocations.push_back({type, size, nullptr});
    return EFI_OUT_OF_RESOURCES;
  }
  // malloc(0) may return null, which would look like a failure, so one byte is requested instead.
  void *p = std::malloc(size == 0 ? 1 : size);
  fw.allocations.push_back({type, size, p});
  fw.live[p] = size;
  *buffer = p;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFreePool(VOID *buffer) {
  auto &fw = FakeFirmware::current();
  fw.frees.push_back(buffer);
  // A double free or a foreign pointer is not in `live`; returning here keeps it away from
  // std::free.
  if (fw.live.erase(buffer) == 0) {
    ADD_FAILURE() << "FreePool of a block that is not live pool: " << buffer;
    return EFI_INVALID_PARAMETER;
  }
  std::free(buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeGetVariable(CONST CHAR16 *name, CONST EFI_GUID *, UINT32 *attributes, UINTN *size, VOID *data) {
  auto &fw = FakeFirmware::current();
  // Copies the caller's size now, because *size is overwritten below.
  FakeFirmware::GetVariableCall call{name, *size, data, EFI_SUCCESS};
  auto it = fw.variables.find(name);
  if (it == fw.variables.end()) {
    call.status = EFI_NOT_FOUND;
  } else if (*size < it->second.size()) {
    *size = it->second.size();
    // For a 4-byte value and *size 2, the caller gets 4 back and its buffer stays untouched.
    call.status = EFI_BUFFER_TOO_SMALL;
  } else {
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (!it->second.empty()) std::memcpy(data, it->second.data(), it->second.size());
    *size = it->second.size();
    if (attributes) *attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS;
  }
  fw.getVariableCalls.push_back(call);
  return call.status;
}

EFI_STATUS EFIAPI FakeCreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn, VOID *ctx, EFI_EVENT *event) {
  auto &fw = FakeFirmware::current();
  fw.createEventCalls.push_back({type, tpl, fn, ctx, false, {}});
  if (fw.createEventStatus != EFI_SUCCESS) return fw.createEventStatus;
  *event = fw.nextEvent;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeCreateEventEx(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn, CONST VOID *ctx,
                                    CONST EFI_GUID *group, EFI_EVENT *event) {
  auto &fw = FakeFirmware::current();
  // The group is copied by value, so it must not be null.
  fw.createEventCalls.push_back({type, tpl, fn, ctx, true, *group});
  if (fw.createEventStatus != EFI_SUCCESS) return fw.createEventStatus;
  *event = fw.nextEvent;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeRegisterProtocolNotify(CONST EFI_GUID *protocol, EFI_EVENT event, VOID **registration) {
  auto &fw = FakeFirmware::current();
  // Recorded, and the marker written, even when a failure status is set.
  fw.registerNotifyCalls.push_back({*protocol, event});
  *registration = reinterpret_cast<VOID *>(0x5E6);
  return fw.registerNotifyStatus;
}

}  // namespace

FakeFirmware::FakeFirmware() {
  // One slot for the whole process, so only one instance should be alive at a time.
  current_ = this;
  bs.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  bs.AllocatePool = FakeAllocatePool;
  bs.FreePool = FakeFreePool;
  bs.CreateEvent = FakeCreateEvent;
  bs.CreateEventEx = FakeCreateEventEx;
  bs.RegisterProtocolNotify = FakeRegisterProtocolNotify;
  rt.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  rt.GetVariable = FakeGetVariable;
  st.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  st.BootServices = &bs;
  st.RuntimeServices = &rt;
}

FakeFirmware::~FakeFirmware() {
  freeAll();
  current_ = nullptr;
}

void FakeFirmware::setConfigTable(std::vector<EFI_CONFIGURATION_TABLE> entries) {
  // The table pointer refers to this vector's storage, so change `config` through this function to
  // keep pointer and count in step.
  config = std::move(entries);
  st.NumberOfTableEntries = config.size();
  st.ConfigurationTable = config.data();
}

void *FakeFirmware::pool(size_t size) {
  void *p = std::malloc(size);
  // Tracked as live but not listed in `allocations`, which holds only AllocatePool calls.
  live[p] = size;
  return p;
}

void FakeFirmware::freeAll() {
  for (auto &[p, size] : live) std::free(p);
  live.clear();
}

std::vector<uint8_t> node(uint8_t type, uint8_t subType, uint16_t length, uint8_t fill) {
  // The header always gets its 4 bytes, even when the Length field written below is smaller, as in
  // a malformed node of Length 0.
  std::vector<uint8_t> n(length < 4 ? 4 : length, fill);
  n[0] = type;
  n[1] = subType;
  // Low byte first: a length of 20 is stored as 0x14, 0x00.
  n[2] = static_cast<uint8_t>(length);
  n[3] = static_cast<uint8_t>(length >> 8);
  return n;
}

std::vector<uint8_t> endNode(uint8_t type) { return {type, 0xFF, 0x04, 0x00}; }

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<uint8_t> bytesOf(const EFI_DEVICE_PATH_PROTOCOL *path, size_t size) {
  auto *p = reinterpret_cast<const uint8_t *>(path);
  return {p, p + size};
}

bool operator==(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof a) == 0; }
