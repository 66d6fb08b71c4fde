// The platform data the card-reader driver reads, each protocol present or
// absent (std::nullopt), each installed on its own handle at construction:
//
//   CARD_READER_POLICY_PROTOCOL   a data block: Flags, DeviceBitSelect.
//   OEM_DATA_STORE_PROTOCOL       ReadItem(This, Id, Namespace, Size, Buffer):
//       items of the card-reader namespace (417ACEE0-...) by number; another
//       namespace or an unknown item: EFI_NOT_FOUND; *Size smaller than the
//       item: EFI_BUFFER_TOO_SMALL with *Size = the item's size, nothing
//       copied; otherwise the item is copied, *Size = its size. Null Size,
//       Namespace or (with a non-zero size) Buffer: EFI_INVALID_PARAMETER.
//       failItem() makes one item's reads fail (fault point
//       "CardReaderPlatform.ReadItem", keyed by item number).
//   SUBSYSTEM_ID_PROTOCOL         two records; the IDs at byte offset 8.
//   TYPED_RECORD_TABLE_PROTOCOL   records in the given order, then an end
//       record (type 5) that the model always appends.
//
// Trace kind: oemdata.read-item {id, namespace, sizeIn, sizeOut, status, bytes}
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "efi/protocol/CardReaderPolicy.h"
#include "efi/protocol/OemDataStore.h"
#include "efi/protocol/SubsystemId.h"
#include "efi/protocol/TypedRecordTable.h"
#include "emu/BoundProtocol.h"
#include "emu/FaultPoint.h"
#include "emu/Platform.h"

namespace emu {

struct CardReaderPolicyConfig {
  uint16_t flags = 0;
  uint8_t deviceBitSelect = 0;
};

struct SubsystemIdConfig {
  uint16_t subsystemVendorId = 0;
  uint16_t subsystemId = 0;
};

struct CardReaderPlatformConfig {
  std::optional<CardReaderPolicyConfig> policy = CardReaderPolicyConfig{};
  // Items of the card-reader namespace: 1553 the enable setting (one byte),
  // 9752 the system tag. The store is absent when nullopt.
  std::optional<std::map<uint32_t, std::vector<uint8_t>>> dataStore = std::map<uint32_t, std::vector<uint8_t>>{};
  std::optional<SubsystemIdConfig> subsystemIds;
  // (type, value) records before the end record; absent when nullopt.
  std::optional<std::vector<std::pair<uint32_t, uint64_t>>> typedRecords;
};

class CardReaderPlatform : public Model {
 public:
  using Config = CardReaderPlatformConfig;

  explicit CardReaderPlatform(Platform &p, Config config = {});
  ~CardReaderPlatform() override;

  // Data-store back door.
  void setItem(uint32_t id, std::vector<uint8_t> bytes);
  void removeItem(uint32_t id);
  void failItem(uint32_t id, FaultPlan plan = FaultPlan::always(EFI_DEVICE_ERROR)) { itemFault_.arm(id, plan); }
  // Bytes of a text (no terminator), for the system tag.
  static std::vector<uint8_t> text(const std::string &s) { return {s.begin(), s.end()}; }

  // Changes the IDs the subsystem-ID records hold (when that protocol is present).
  void setSubsystemIds(uint16_t subsystemVendorId, uint16_t subsystemId);

  CARD_READER_POLICY_PROTOCOL *policy() { return config_.policy ? &policy_ : nullptr; }

 private:
  using StoreIface = BoundProtocol<OEM_DATA_STORE_PROTOCOL, CardReaderPlatform>;
  static EFI_STATUS EFIAPI ReadItem(OEM_DATA_STORE_PROTOCOL *This, UINT32 Id, CONST EFI_GUID *Namespace, UINTN *Size,
                                    VOID *Buffer);

  Platform &p_;
  Config config_;
  FaultPoint itemFault_{p_, "CardReaderPlatform.ReadItem"};
  CARD_READER_POLICY_PROTOCOL policy_{};
  StoreIface store_{};
  SUBSYSTEM_ID_RECORD subsystemRecords_[2]{};
  SUBSYSTEM_ID_PROTOCOL subsystem_{};
  std::vector<TYPED_RECORD> records_;
  TYPED_RECORD_TABLE_PROTOCOL recordTable_{};
};

}  // namespace emu
