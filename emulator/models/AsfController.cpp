/*
 * Serves the SMBus transactions addressed to the controller: each one is counted, checked against
 * the injected faults, then accepted or NACKed. Accepted block writes change the stored boot
 * options reply, the system state that RMCP requests read, or the watchdog, or they send a trap at
 * once. The constructor loads a reply kept in the NV store, and a block read hands it out.
 * describe() decodes a transaction for the trace, using the bus index that transact() filled in.
 */
#include "AsfController.h"

#include "AsfDecode.h"
#include "efi/protocol/AsfBoot.h"
#include "efi/protocol/AsfPendingAlertList.h"
#include "emu/Guid.h"
#include "emu/KeptStorage.h"

namespace emu {

AsfController::AsfController(Platform &p, SmbusHc &bus, uint8_t address)
    : p_(p), bus_(bus), address_(static_cast<uint8_t>(address & 0x7F)) {
  bus_.attach(address_, this, "AsfController");
  // Boot options a console sent at an earlier boot (read without creating the
  // entry, so that a store without them stays as it was).
  auto kept = p.options().nv.blobs.find(kBootOptionsBlob);
  // An emptied blob counts as no options, since clearing empties the entry and does not erase it.
  // reply_ then keeps its default, No Boot Options.
  if (kept != p.options().nv.blobs.end() && !kept->second.empty()) reply_ = kept->second;
  takeKept<AsfController>(writes_);
  takeKept<AsfController>(asfIndexOf_);
}

// Models live as long as the platform and are destroyed with it in no fixed
// order, so the bus is not touched here.
AsfController::~AsfController() {
  giveKept<AsfController>(writes_);
  giveKept<AsfController>(asfIndexOf_);
}

// Byte order differs by field: the IANA number goes most significant byte first (4542 gives 00 00
// 11 BE), the special command parameter least significant first (1234h gives 34 12).
std::vector<uint8_t> AsfController::returnBootOptions(const BootOptions &o) {
  return {kSubReturnBootOptions,
          o.version,
          static_cast<uint8_t>(o.iana >> 24),
          static_cast<uint8_t>(o.iana >> 16),
          static_cast<uint8_t>(o.iana >> 8),
          static_cast<uint8_t>(o.iana),
          o.specialCommand,
          static_cast<uint8_t>(o.specialCommandParameter),
          static_cast<uint8_t>(o.specialCommandParameter >> 8),
          o.bootOptions[0],
          o.bootOptions[1],
          o.oemParameters[0],
          o.oemParameters[1]};
}

void AsfController::nackCommand(uint8_t command, bool on) {
  if (on) nackCommands_.insert(command);
  else nackCommands_.erase(command);
}

// count_ is left alone, so a later nackTransaction(n) still counts from the first transaction of
// the boot.
void AsfController::clearFaults() {
  nackAll_ = false;
  nackAt_.clear();
  failEncodingAt_.clear();
  nackCommands_.clear();
  nackIf_ = nullptr;
}

size_t AsfController::hostNotify(uint16_t data) { return bus_.hostNotify(address_, data); }

std::vector<AsfController::Message> AsfController::accepted(int command) const {
  std::vector<Message> out;
  for (const auto &m : writes_)
    if (m.accepted && (command < 0 || m.command == command)) out.push_back(m);
  return out;
}

bool AsfController::transact(SmbusTransaction &t) {
  // Runs before the command is handled, so a timer that has already expired sends its trap before
  // a Stop or a new Start can discard it.
  checkWatchdog();
  const uint64_t n = ++count_;
  // Bus indexes skipped here belong to other devices and stay 0: a first transaction at index 5
  // gives five zeros, then 1.
  if (asfIndexOf_.size() <= t.index) asfIndexOf_.resize(t.index + 1, 0);
  asfIndexOf_[t.index] = n;
  const bool nack = nackAll_ || nackAt_.count(n) || nackCommands_.count(t.command) || (nackIf_ && nackIf_(t));

  if (t.operation == EfiSmbusWriteBlock) {
    writes_.push_back({n, t.command, t.written, !nack});
    if (nack) return false;
    const auto &d = t.written;
    const uint8_t sub = d.empty() ? 0 : d[0];
    if (t.command == kCmdBootOptions && sub == kSubClearBootOptions) {
      reply_ = noBootOptions();
      if (p_.options().nv.blobs.count(kBootOptionsBlob) || rmcpKept_) p_.nvBlob(kBootOptionsBlob).clear();
    } else if (t.command == kCmdSystemState && sub == kSubSetSystemState && d.size() >= 3) {
      rmcp_.systemState = d[2];
    } else if (t.command == kCmdWatchdog && sub == kSubStartWatchdog && d.size() >= 4) {
      PetAlert alert;
      if (alert.read(std::span(d).subspan(4))) {
        // The timeout is in seconds, low byte first: 2C 01 is 300 s, or 300000000 microseconds.
        const uint64_t timeoutUs = (uint64_t{d[2]} | uint64_t{d[3]} << 8) * 1000000;
        watchdog_ = Watchdog{p_.timeMicroseconds() + timeoutUs, alert, t.index};
      }
    } else if (t.command == kCmdWatchdog && sub == kSubStopWatchdog) {
      watchdog_.reset();
    } else if (t.command == kCmdMessaging && (sub == kSubPushRetransmit || sub == kSubPushOnce)) {
      PetAlert alert;
      if (d.size() >= 2 && alert.read(std::span(d).subspan(2)))
        sendTrap(alert, sub == kSubPushRetransmit ? "Push Message with retransmission" : "Push Message", t.index,
                 sub == kSubPushRetransmit ? 1 + pet_.retransmissions : 1);
    }
    return true;
  }
  if (t.operation == EfiSmbusReadBlock && t.command == kCmdBootOptions) {
    // NACKed reads are counted too.
    ++reads_;
    if (nack) return false;
    t.read = reply_;
    return true;
  }
  return false;
}

std::pair<std::string, nlohmann::json> AsfController::describe(const SmbusTransaction &t) const {
  AsfDecoded d;
  if (t.operation == EfiSmbusWriteBlock) {
    d = decodeAsfWrite(t.command, t.written);
  } else if (t.operation == EfiSmbusReadBlock) {
    d = t.status == EFI_SUCCESS
            ? decodeAsfRead(t.command, t.read)
            : AsfDecoded{t.command == kCmdBootOptions ? "Get Boot Options (no reply taken)" : "block read",
                         {{"request", t.command == kCmdBootOptions ? "Get Boot Options" : "read"}}};
  }
  if (t.index < asfIndexOf_.size() && asfIndexOf_[t.index] != 0) d.fields["asfIndex"] = asfIndexOf_[t.index];
  return {std::move(d.text), std::move(d.fields)};
}

}  // namespace emu
