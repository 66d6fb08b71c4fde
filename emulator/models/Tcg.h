// The platform TCG driver's service: EFI_TCG_PROTOCOL, installed on its own
// handle when the model is attached. The interface is the first member of an
// instance laid out as TCG_PLATFORM_INSTANCE: at byte 56 the address of the
// driver's TCPA client table (Laml, Lasa), at byte 64 a UINT32 of its own.
//
// Members and their behaviour:
//   StatusCheck   success: capability record (TCG 1.2, TPM present), feature
//                 flags 0, EventLogLocation = Lasa, EventLogLastEntry = the
//                 address chosen with setLastEntry; setStatusCheckStatus(error)
//                 returns that error and leaves the outputs untouched.
//   LogEvent      records the event (header fields, event data, flags, the
//                 caller) and returns the status chosen with setLogEventStatus
//                 (default EFI_SUCCESS); on success *EventNumber receives the
//                 event's 1-based number.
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
#include <span>
#include <string>
#include <vector>

#include "efi/protocol/Tcg.h"
#include "emu/Platform.h"

namespace emu {

class Tcg : public Model {
 public:
  explicit Tcg(Platform &p);
  ~Tcg() override;
  Tcg(const Tcg &) = delete;
  Tcg &operator=(const Tcg &) = delete;

  EFI_TCG_PROTOCOL *protocol() { return &inst_.platform.Protocol; }
  EFI_HANDLE handle() const { return handle_; }

  // ---- Instance data
  void setLogArea(uint64_t lasa, uint32_t laml) {
    tcpa_.Lasa = lasa;
    tcpa_.Laml = laml;
  }
  uint64_t lasa() const { return tcpa_.Lasa; }
  uint32_t laml() const { return tcpa_.Laml; }
  void setTcpaTablePresent(bool present) { inst_.platform.TcpaTable = present ? &tcpa_ : nullptr; }
  void setInstanceValue(uint32_t v) { inst_.platform.InstanceValue = v; }
  uint32_t instanceValue() const { return inst_.platform.InstanceValue; }

  // ---- StatusCheck
  void setLastEntry(uint64_t address) { lastEntry_ = address; }
  void setStatusCheckStatus(EFI_STATUS s) { statusCheckStatus_ = s; }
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
  void setLogEventStatus(EFI_STATUS s) { logEventStatus_ = s; }
  const std::vector<LoggedEvent> &events() const { return events_; }

  // The service goes away (as after the TCG driver stopped): later look-ups fail.
  void uninstall();

 private:
  struct Instance {
    TCG_PLATFORM_INSTANCE platform;
    Tcg *self;
  };
  static Tcg &of(EFI_TCG_PROTOCOL *This);
  static EFI_STATUS EFIAPI StatusCheck(EFI_TCG_PROTOCOL *This, TCG_EFI_BOOT_SERVICE_CAPABILITY *ProtocolCapability,
                                       UINT32 *TCGFeatureFlags, EFI_PHYSICAL_ADDRESS *EventLogLocation,
                                       EFI_PHYSICAL_ADDRESS *EventLogLastEntry);
  static EFI_STATUS EFIAPI HashAll(EFI_TCG_PROTOCOL *This, UINT8 *HashData, UINT64 HashDataLen,
                                   TCG_ALGORITHM_ID AlgorithmId, UINT64 *HashedDataLen, UINT8 **HashedDataResult);
  static EFI_STATUS EFIAPI LogEvent(EFI_TCG_PROTOCOL *This, TCG_PCR_EVENT *TCGLogData, UINT32 *EventNumber,
                                    UINT32 Flags);
  static EFI_STATUS EFIAPI PassThroughToTpm(EFI_TCG_PROTOCOL *This, UINT32 InSize, UINT8 *In, UINT32 OutSize,
                                            UINT8 *Out);
  static EFI_STATUS EFIAPI HashLogExtendEvent(EFI_TCG_PROTOCOL *This, EFI_PHYSICAL_ADDRESS HashData,
                                              UINT64 HashDataLen, TCG_ALGORITHM_ID AlgorithmId,
                                              TCG_PCR_EVENT *TCGLogData, UINT32 *EventNumber,
                                              EFI_PHYSICAL_ADDRESS *EventLogLastEntry);

  Platform &p_;
  Instance inst_{};
  TCPA_CLIENT_TABLE tcpa_{};
  EFI_HANDLE handle_ = nullptr;
  bool installed_ = false;
  uint64_t lastEntry_ = 0;
  EFI_STATUS statusCheckStatus_ = EFI_SUCCESS;
  unsigned statusChecks_ = 0;
  EFI_STATUS logEventStatus_ = EFI_SUCCESS;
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
