// The platform TCG driver's service: EFI_TCG_PROTOCOL, installed on its own
// handle when the model is attached. The interface is the first member of an
// instance laid out as TCG_PLATFORM_INSTANCE: at byte 56 the address of the
// driver's TCPA client table (Laml, Lasa), at byte 64 a UINT32 of its own.
//
// Members and their behaviour:
//   StatusCheck   success: the capability record (by default TCG 1.2, SHA-1,
//                 TPM present and active; setCapability), the feature flags
//                 (default 0; setFeatureFlags), EventLogLocation (Lasa unless
//                 set with setEventLogLocation), EventLogLastEntry = the
//                 address chosen with setLastEntry. Each output pointer may be
//                 null (that output is skipped). Fault: failStatusCheck (fault
//                 point "Tcg.StatusCheck") leaves the outputs untouched.
//   LogEvent      records the event (header fields, event data, flags, the
//                 caller) and returns EFI_SUCCESS, or the error of
//                 failLogEvent (fault point "Tcg.LogEvent"); on success
//                 *EventNumber receives the event's 1-based number.
//   HashAll, PassThroughToTpm, HashLogExtendEvent: EFI_UNSUPPORTED.
//
// Configuration (back door, no trace): setLogArea (Lasa, Laml),
// setTcpaTablePresent(false) (a null pointer at byte 56), setInstanceValue
// (byte 64), uninstall() (the service is gone: later look-ups fail).
//
// The resident TCG image's side: callResidentLogEvent calls a log-event
// service through the 64-bit address the image was given, as the image does.
//
// Trace kinds: tcg.status-check {status, lastEntry}; tcg.log-event {status,
// pcrIndex, eventType, eventSize, flags}; tcg.resident-call {callback, status}.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "efi/protocol/Tcg.h"
#include "emu/BoundProtocol.h"
#include "emu/FaultPoint.h"
#include "emu/Platform.h"

namespace emu {

class Tcg : public Model {
 public:
  explicit Tcg(Platform &p);
  ~Tcg() override;
  Tcg(const Tcg &) = delete;
  Tcg &operator=(const Tcg &) = delete;

  EFI_TCG_PROTOCOL *protocol() { return &inst_.proto.Protocol; }
  EFI_HANDLE handle() const { return handle_; }

  // ---- Instance data
  void setLogArea(uint64_t lasa, uint32_t laml) {
    tcpa_.Lasa = lasa;
    tcpa_.Laml = laml;
  }
  uint64_t lasa() const { return tcpa_.Lasa; }
  uint32_t laml() const { return tcpa_.Laml; }
  void setTcpaTablePresent(bool present) { inst_.proto.TcpaTable = present ? &tcpa_ : nullptr; }
  void setInstanceValue(uint32_t v) { inst_.proto.InstanceValue = v; }
  uint32_t instanceValue() const { return inst_.proto.InstanceValue; }

  // ---- StatusCheck
  // The record as a TCG 1.2 service with an active TPM reports it.
  static TCG_EFI_BOOT_SERVICE_CAPABILITY defaultCapability();
  void setLastEntry(uint64_t address) { lastEntry_ = address; }
  void setCapability(const TCG_EFI_BOOT_SERVICE_CAPABILITY &c) { capability_ = c; }
  const TCG_EFI_BOOT_SERVICE_CAPABILITY &capability() const { return capability_; }
  void setFeatureFlags(uint32_t flags) { featureFlags_ = flags; }
  uint32_t featureFlags() const { return featureFlags_; }
  // Nothing: the log area's start (Lasa), as the TCPA table gives it.
  void setEventLogLocation(std::optional<uint64_t> address) { eventLogLocation_ = address; }
  void failStatusCheck(FaultPlan plan) { statusCheckFault_.arm(plan); }
  unsigned statusChecks() const { return statusChecks_; }

  // ---- LogEvent
  struct LoggedEvent {
    uint32_t pcrIndex = 0, eventType = 0, eventSize = 0;
    std::vector<uint8_t> digest, data;
    uint32_t flags = 0;
    bool eventNumberGiven = false;
    EFI_STATUS returned = EFI_SUCCESS;
    std::string image;
  };
  void failLogEvent(FaultPlan plan) { logEventFault_.arm(plan); }
  const std::vector<LoggedEvent> &events() const { return events_; }

  // The service goes away (as after the TCG driver stopped): later look-ups fail.
  void uninstall();

 private:
  // The protocol is the first member of the platform instance.
  using Instance = BoundProtocol<TCG_PLATFORM_INSTANCE, Tcg>;
  static Tcg &of(EFI_TCG_PROTOCOL *This) { return Instance::of(reinterpret_cast<TCG_PLATFORM_INSTANCE *>(This)); }
  static EFI_STATUS EFIAPI StatusCheck(EFI_TCG_PROTOCOL *This, TCG_EFI_BOOT_SERVICE_CAPABILITY *ProtocolCapability,
                                       UINT32 *TCGFeatureFlags, EFI_PHYSICAL_ADDRESS *EventLogLocation,
                                       EFI_PHYSICAL_ADDRESS *EventLogLastEntry);
  static EFI_STATUS EFIAPI LogEvent(EFI_TCG_PROTOCOL *This, TCG_PCR_EVENT *TCGLogData, UINT32 *EventNumber,
                                    UINT32 Flags);

  Platform &p_;
  Instance inst_{};
  TCPA_CLIENT_TABLE tcpa_{};
  EFI_HANDLE handle_ = nullptr;
  bool installed_ = false;
  uint64_t lastEntry_ = 0;
  TCG_EFI_BOOT_SERVICE_CAPABILITY capability_ = defaultCapability();
  uint32_t featureFlags_ = 0;
  std::optional<uint64_t> eventLogLocation_;
  FaultPoint statusCheckFault_{p_, "Tcg.StatusCheck"};
  unsigned statusChecks_ = 0;
  FaultPoint logEventFault_{p_, "Tcg.LogEvent"};
  std::vector<LoggedEvent> events_;
};

// Calls the log-event service at `callback` (an EFIAPI function taking a
// TCG_PCR_EVENT, as stored in the resident image's LogEventCallback field)
// with an event of the given PCR, type, zero digest and data, as the
// resident image would. A zero address (the service withdrawn) is not
// called: EFI_NOT_STARTED.
EFI_STATUS callResidentLogEvent(Platform &p, uint64_t callback, uint32_t pcrIndex, uint32_t eventType,
                                std::span<const uint8_t> data);

}  // namespace emu
