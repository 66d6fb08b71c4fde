/*
 * Emulates a TCG service that answers status queries from configured values and keeps a list of
 * the events logged through it. The constructor binds the instance to the model and installs it;
 * the static entry points then get back from the interface pointer to the model with of(). Both
 * ask a fault point for an error to return in place of success, and both trace their outcome. A
 * separate function plays the resident image, building an event record and calling a service by
 * address.
 */
#include "Tcg.h"

#include <algorithm>
#include <cstring>

#include "emu/Guid.h"
#include "emu/ImageCalls.h"
#include "emu/Text.h"
#include "emu/UnsupportedMember.h"

namespace emu {

namespace {
// Largest event body the model copies out of a record.
constexpr uint32_t kMaxEventData = 64 * 1024;
}  // namespace

Tcg::Tcg(Platform &p) : p_(p) {
  using P = EFI_TCG_PROTOCOL;
  // The instance, its back pointer and the table are all filled in before installProtocol, so
  // whoever finds the interface sees it complete.
  inst_.proto.Protocol = P{
      .StatusCheck = hostEntry(StatusCheck),
      .HashAll = unsupportedMember<decltype(P::HashAll), "EFI_TCG_PROTOCOL.HashAll">(),
      .LogEvent = hostEntry(LogEvent),
      .PassThroughToTpm = unsupportedMember<decltype(P::PassThroughToTpm), "EFI_TCG_PROTOCOL.PassThroughToTpm">(),
      .HashLogExtendEvent = unsupportedMember<decltype(P::HashLogExtendEvent), "EFI_TCG_PROTOCOL.HashLogExtendEvent">(),
  };
  inst_.proto.TcpaTable = &tcpa_;
  inst_.model = this;
  std::memcpy(tcpa_.Header, "TCPA", 4);
  // The other length bytes stay zero from the value-initialised table, so this one byte is the
  // whole length as long as the table is smaller than 256 bytes.
  tcpa_.Header[4] = sizeof tcpa_;  // ACPI header Length (low byte)
  installed_ = p_.installProtocol(&handle_, gEfiTcgProtocolGuid, protocol()) == EFI_SUCCESS;
}

Tcg::~Tcg() = default;

TCG_EFI_BOOT_SERVICE_CAPABILITY Tcg::defaultCapability() {
  return {.Size = sizeof(TCG_EFI_BOOT_SERVICE_CAPABILITY),
          .StructureVersion = {1, 2, 0, 0},
          .ProtocolSpecVersion = {1, 2, 0, 0},
          .HashAlgorithmBitmap = 1,  // SHA-1
          .TPMPresentFlag = 1,
          .TPMDeactivatedFlag = 0};
}

void Tcg::uninstall() {
  // The flag makes a second call do nothing, and also a call after a failed installation.
  if (installed_) p_.uninstallProtocol(handle_, gEfiTcgProtocolGuid, protocol());
  installed_ = false;
}

EFI_STATUS EFIAPI Tcg::StatusCheck(EFI_TCG_PROTOCOL *This, TCG_EFI_BOOT_SERVICE_CAPABILITY *ProtocolCapability,
                                   UINT32 *TCGFeatureFlags, EFI_PHYSICAL_ADDRESS *EventLogLocation,
                                   EFI_PHYSICAL_ADDRESS *EventLogLastEntry) {
  Tcg &m = of(This);
  Platform::CallerScope scope(m.p_, __builtin_return_address(0));
  // Calls that a planned fault makes fail are counted too.
  ++m.statusChecks_;
  EFI_STATUS st = m.statusCheckFault_.check("Tcg.StatusCheck").value_or(EFI_SUCCESS);
  if (st == EFI_SUCCESS) {
    if (ProtocolCapability) *ProtocolCapability = m.capability_;
    if (TCGFeatureFlags) *TCGFeatureFlags = m.featureFlags_;
    uint64_t lasa = m.tcpa_.Lasa;  // a copy: the table is packed, its field unaligned
    // An explicit location wins, even an address of 0; without one, the current Lasa is read on
    // each call, so a later setLogArea shows up here.
    if (EventLogLocation) *EventLogLocation = m.eventLogLocation_.value_or(lasa);
    if (EventLogLastEntry) *EventLogLastEntry = m.lastEntry_;
  }
  m.p_.trace().emit("tcg.status-check",
                    "StatusCheck -> " + statusName(st) +
                        (st == EFI_SUCCESS ? ", last entry at " + hex(m.lastEntry_, 8) : std::string()),
                    {{"status", statusName(st)}, {"lastEntry", m.lastEntry_}});
  return st;
}

EFI_STATUS EFIAPI Tcg::LogEvent(EFI_TCG_PROTOCOL *This, TCG_PCR_EVENT *TCGLogData, UINT32 *EventNumber, UINT32 Flags) {
  Tcg &m = of(This);
  Platform::CallerScope scope(m.p_, __builtin_return_address(0));
  LoggedEvent e;
  e.flags = Flags;
  e.eventNumberGiven = EventNumber != nullptr;
  e.image = m.p_.currentCaller();
  EFI_STATUS st = EFI_SUCCESS;
  // A null record returns before the fault point is asked, but it is still stored below, with zero
  // header fields.
  if (TCGLogData == nullptr) {
    st = EFI_INVALID_PARAMETER;
  } else {
    st = m.logEventFault_.check("Tcg.LogEvent").value_or(EFI_SUCCESS);
    // The record is read even when a fault was planned, so the stored event shows what the caller
    // tried to log.
    e.pcrIndex = TCGLogData->PCRIndex;
    e.eventType = TCGLogData->EventType;
    e.eventSize = TCGLogData->EventSize;
    e.digest.assign(TCGLogData->Digest, TCGLogData->Digest + sizeof TCGLogData->Digest);
    // Only the copy is capped, while eventSize keeps the caller's figure: for a stated 131072
    // bytes, data holds 65536.
    uint32_t n = std::min(e.eventSize, kMaxEventData);
    e.data.assign(TCGLogData->Event, TCGLogData->Event + n);
  }
  e.returned = st;
  m.events_.push_back(e);
  // The number is the event's place in events_, where failed calls are stored too: after one
  // failed call, the next successful one receives 2.
  if (st == EFI_SUCCESS && EventNumber) *EventNumber = static_cast<UINT32>(m.events_.size());
  m.p_.trace().emit("tcg.log-event",
                    "LogEvent PCR " + std::to_string(e.pcrIndex) + " type " + hex(e.eventType, 8) + ", " +
                        std::to_string(e.eventSize) + " bytes, flags " + hex(Flags) + " -> " + statusName(st),
                    {{"status", statusName(st)},
                     {"pcrIndex", e.pcrIndex},
                     {"eventType", e.eventType},
                     {"eventSize", e.eventSize},
                     {"flags", Flags}});
  return st;
}

EFI_STATUS callResidentLogEvent(Platform &p, uint64_t callback, uint32_t pcrIndex, uint32_t eventType,
                                std::span<const uint8_t> data) {
  using LogEventService = EFI_STATUS(EFIAPI *)(TCG_PCR_EVENT *);
  EFI_STATUS st = EFI_NOT_STARTED;
  if (callback != 0) {
    // Whole 64-bit words keep the record aligned, and the zero fill supplies the digest. With 5
    // data bytes behind the 32-byte header, (32 + 5 + 7) / 8 gives 5 words, or 40 bytes.
    std::vector<uint64_t> storage((offsetof(TCG_PCR_EVENT, Event) + data.size() + 7) / 8, 0);
    auto *record = reinterpret_cast<TCG_PCR_EVENT *>(storage.data());
    record->PCRIndex = pcrIndex;
    record->EventType = eventType;
    record->EventSize = static_cast<UINT32>(data.size());
    if (!data.empty()) std::memcpy(record->Event, data.data(), data.size());
    // The scope names the caller for the length of the call, so a LogEvent reached through it can
    // record "legacy-resident" as its image.
    Platform::CallerScope scope(p, "legacy-resident");
    st = callImage(reinterpret_cast<LogEventService>(static_cast<uintptr_t>(callback)), record);
  }
  p.trace().emit("tcg.resident-call",
                 "resident image calls log-event service at " + hex(callback, 8) + " -> " + statusName(st),
                 {{"callback", callback}, {"status", statusName(st)}}, "legacy-resident");
  return st;
}

}  // namespace emu
