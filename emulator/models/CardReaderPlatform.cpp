#include "CardReaderPlatform.h"

#include <algorithm>
#include <cstring>

#include "emu/Guid.h"
#include "emu/ImageCalls.h"
#include "emu/Text.h"

namespace emu {

CardReaderPlatform::CardReaderPlatform(Platform &p, Config config) : p_(p), config_(std::move(config)) {
  if (config_.policy) {
    policy_ = {.Flags = config_.policy->flags, .DeviceBitSelect = config_.policy->deviceBitSelect, .Reserved = 0};
    EFI_HANDLE h = nullptr;
    p_.installProtocol(&h, gCardReaderPolicyProtocolGuid, &policy_);
  }
  if (config_.dataStore) {
    store_ = {.proto = {.ReadItem = hostEntry(ReadItem)}, .model = this};
    EFI_HANDLE h = nullptr;
    p_.installProtocol(&h, gOemDataStoreProtocolGuid, &store_.proto);
  }
  if (config_.subsystemIds) {
    subsystemRecords_[0].Value = config_.subsystemIds->subsystemVendorId;
    subsystemRecords_[1].Value = config_.subsystemIds->subsystemId;
    subsystem_ = {.SubsystemVendorId = &subsystemRecords_[0], .SubsystemId = &subsystemRecords_[1]};
    EFI_HANDLE h = nullptr;
    p_.installProtocol(&h, gSubsystemIdProtocolGuid, &subsystem_);
  }
  if (config_.typedRecords) {
    for (auto [type, value] : *config_.typedRecords)
      records_.push_back({.Type = type, .Reserved0 = 0, .Reserved1 = 0, .Value = value});
    records_.push_back({.Type = TYPED_RECORD_END, .Reserved0 = 0, .Reserved1 = 0, .Value = 0});
    recordTable_.Records = records_.data();
    EFI_HANDLE h = nullptr;
    p_.installProtocol(&h, gTypedRecordTableProtocolGuid, &recordTable_);
  }
}

CardReaderPlatform::~CardReaderPlatform() = default;

void CardReaderPlatform::setItem(uint32_t id, std::vector<uint8_t> bytes) {
  // Without a configured store this does nothing, since no protocol was installed to serve the
  // item.
  if (config_.dataStore) (*config_.dataStore)[id] = std::move(bytes);
}

void CardReaderPlatform::removeItem(uint32_t id) {
  if (config_.dataStore) config_.dataStore->erase(id);
}

void CardReaderPlatform::setSubsystemIds(uint16_t subsystemVendorId, uint16_t subsystemId) {
  subsystemRecords_[0].Value = subsystemVendorId;
  subsystemRecords_[1].Value = subsystemId;
}

EFI_STATUS EFIAPI CardReaderPlatform::ReadItem(OEM_DATA_STORE_PROTOCOL *This, UINT32 Id, CONST EFI_GUID *Namespace,
                                               UINTN *Size, VOID *Buffer) {
  Platform &p = Platform::current();
  Platform::CallerScope scope(p, __builtin_return_address(0));
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  CardReaderPlatform *m = &StoreIface::of(This);

  // The caller's size is kept because *Size may be overwritten below, while the trace reports
  // both.
  UINTN sizeIn = Size ? *Size : 0;
  EFI_STATUS st = EFI_SUCCESS;
  std::vector<uint8_t> copied;
  auto item = m->config_.dataStore->find(Id);
  // Bad arguments win over an armed fault, and the fault wins over the look-up, so a fault can hit
  // an item that does not exist.
  if (Size == nullptr || Namespace == nullptr || (sizeIn != 0 && Buffer == nullptr)) {
    st = EFI_INVALID_PARAMETER;
  } else if (auto f = m->itemFault_.check([&] { return "CardReaderPlatform.ReadItem " + std::to_string(Id); }, Id)) {
    st = *f;
  } else if (!(*Namespace == gOemCardReaderNamespaceGuid) || item == m->config_.dataStore->end()) {
    st = EFI_NOT_FOUND;
  } else if (sizeIn < item->second.size()) {
    st = EFI_BUFFER_TOO_SMALL;
    *Size = item->second.size();
  } else {
    // An item stored with no bytes has no data pointer to copy from.
    if (!item->second.empty()) std::memcpy(Buffer, item->second.data(), item->second.size());
    *Size = item->second.size();
    copied = item->second;
  }
  p.trace().emit("oemdata.read-item",
                 "ReadItem " + std::to_string(Id) + " size " + std::to_string(sizeIn) + " -> " + statusName(st) +
                     (copied.empty() ? std::string() : " " + hexBytes(copied)),
                 {{"id", Id},
                  {"namespace", Namespace ? guidName(*Namespace) : std::string()},
                  {"sizeIn", sizeIn},
                  {"sizeOut", Size ? *Size : 0},
                  {"status", statusName(st)},
                  {"bytes", hexBytes(copied)}});
  return st;
}

}  // namespace emu
