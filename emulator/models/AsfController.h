// The ASF 2.0 management controller on the SMBus, at 7-bit address 64h.
//
//   command  direction    behaviour
//   any      block write  accepted (ACK) and recorded; a Clear Boot Options
//                         (03h, data 15h ...) makes the next Get Boot Options
//                         answer No Boot Options, as the options were consumed
//   03h      block read   Get Boot Options: answers the scripted reply bytes
//                         (default No Boot Options 17h 10h); any bytes can be
//                         scripted: Return Boot Options, a short reply, junk
//   other    block read   NACK
//
// Fault injection: NACK every transaction, the n-th transaction addressed to
// the controller in this boot (1-based, counted from the first, as "asfIndex"
// in the trace), every transaction of a command, or whatever a predicate picks.
// A NACKed write is recorded as not accepted.
//
// Host Notify: hostNotify() makes the controller announce itself (data 83h) or
// send any data, through the SMBus host controller's Notify dispatch.
//
// The trace of each transaction (smbus.execute) carries the decoded message
// (emulator/models/AsfDecode.h) and asfIndex.
//
// The network side, as the alert-sending device of an ASF NIC:
//   - every alert it accepts (a Push Message, with or without retransmission,
//     and the Start Watchdog Timer's alert when the timer expires) becomes a
//     Platform Event Trap (AsfPet.h), one asf.trap record per datagram, the
//     copies of a retransmitted message included;
//   - RMCP requests (AsfRmcp.h) are answered with asf.rmcp records for the
//     request and the reply; Reset and Power-up keep their boot options in the
//     NV store ("asf.bootOptions"), and Get Boot Options returns them at the
//     next boot until the firmware clears them. Remote control is off unless
//     the scenario turns it on; there is no RMCP+ security (plain RMCP).
// Each of those records carries the datagram and its UDP addresses, so a
// capture file is made from the trace. A datagram leaves the process only
// when a console address (loopback only) is set, at most kSendLimit per boot.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "AsfFrames.h"
#include "AsfPet.h"
#include "AsfRmcp.h"
#include "SmbusHc.h"
#include "emu/Platform.h"

namespace emu {

class AsfController : public Model, public SmbusDevice {
 public:
  static constexpr uint8_t kAddress = 0x64;
  static constexpr uint16_t kReadyNotifyData = 0x83;

  // SMBus commands
  static constexpr uint8_t kCmdSystemState = 0x01;  // Set System State, event polling
  static constexpr uint8_t kCmdWatchdog = 0x02;     // Start / Stop Watchdog Timer
  static constexpr uint8_t kCmdBootOptions = 0x03;  // Get (read) / Clear Boot Options
  static constexpr uint8_t kCmdMessaging = 0x04;    // Push Message, alert configuration
  static constexpr uint8_t kCmdStartup = 0x22;      // the firmware's start-up message

  // Sub-commands
  static constexpr uint8_t kSubClearBootOptions = 0x15;
  static constexpr uint8_t kSubReturnBootOptions = 0x16;
  static constexpr uint8_t kSubNoBootOptions = 0x17;
  static constexpr uint8_t kVersion = kAsfBootOptionsVersion;
  static constexpr uint8_t kSubSetSystemState = 0x18;  // under kCmdSystemState
  static constexpr uint8_t kSubStartWatchdog = 0x13;   // under kCmdWatchdog
  static constexpr uint8_t kSubStopWatchdog = 0x14;
  static constexpr uint8_t kSubPushRetransmit = 0x15;  // under kCmdMessaging
  static constexpr uint8_t kSubPushOnce = 0x16;

  AsfController(Platform &p, SmbusHc &bus, uint8_t address = kAddress);
  ~AsfController() override;

  // ---- Get Boot Options reply (block-read data bytes, 1-32 of them; an
  // empty vector or more than 32 bytes is a reply no host can take).
  void replyToGetBootOptions(std::vector<uint8_t> bytes) { reply_ = std::move(bytes); }
  const std::vector<uint8_t> &getBootOptionsReply() const { return reply_; }

  using BootOptions = AsfBootOptions;
  // The 13 bytes of a Return Boot Options reply.
  static std::vector<uint8_t> returnBootOptions(const BootOptions &o);
  static std::vector<uint8_t> noBootOptions() { return {kSubNoBootOptions, kVersion}; }

  // ---- Fault injection
  void nackAll(bool on) { nackAll_ = on; }
  void nackTransaction(uint64_t n) { nackAt_.insert(n); }
  // The n-th trap datagram (1-based, copies counted) comes out of the
  // encoder empty, as when the SNMP library cannot build it.
  void failTrapEncoding(uint64_t n) { failEncodingAt_.insert(n); }
  void nackCommand(uint8_t command, bool on = true);
  void nackIf(std::function<bool(const SmbusTransaction &)> pick) { nackIf_ = std::move(pick); }
  void clearFaults();

  // ---- Host Notify from the controller; returns the number of functions called.
  size_t hostNotify(uint16_t data = kReadyNotifyData);

  // ---- Back door
  struct Message {
    uint64_t asfIndex = 0;  // 1-based among this controller's transactions
    uint8_t command = 0;
    std::vector<uint8_t> data;
    bool accepted = false;  // false: NACKed
  };
  const std::vector<Message> &writes() const { return writes_; }
  // Accepted writes of one command (e.g. kCmdMessaging for the Push Messages).
  std::vector<Message> accepted(int command = -1) const;
  uint64_t transactionCount() const { return count_; }
  uint64_t getBootOptionsCount() const { return reads_; }
  uint8_t address() const { return address_; }

  // ---- Network side
  static constexpr size_t kSendLimit = 256;                           // datagrams sent to a console per boot
  static constexpr const char *kBootOptionsBlob = "asf.bootOptions";  // NV store key
  PetSettings &petSettings() { return pet_; }
  // Traps go to this loopback endpoint as well as into the trace.
  void sendTrapsTo(UdpEndpoint console);
  const std::optional<UdpEndpoint> &console() const { return console_; }
  size_t trapsSent() const { return sender_ ? sender_->sent() : 0; }

  struct RmcpSettings {
    bool remoteControl = false;         // Reset / Power-up / power commands accepted
    uint8_t entities = 0x01;            // Presence Pong: ASF version 1.0, no IPMI
    uint8_t interactions = 0x00;        // no RMCP+ security extensions
    uint16_t specialCommands = 0x001F;  // force PXE, hard drive, safe mode, diagnostic, CD/DVD
    uint8_t systemCapabilities = 0x0F;  // reset, power-up, power-down, power cycle
    uint32_t firmwareCapabilities = 0x00000000;
    uint8_t systemState = 0x00;  // until the firmware sets one: S0
  };
  RmcpSettings &rmcpSettings() { return rmcp_; }
  // A console's datagram to the RMCP port: records it, answers as the
  // controller does and returns the datagrams it answers with (an
  // acknowledgement when the request asked for one, then the response).
  // `sentLength`, when more than the bytes read, says the datagram was cut
  // short on reception: it is recorded and refused.
  std::vector<std::vector<uint8_t>> receiveRmcp(std::span<const uint8_t> datagram, UdpEndpoint from,
                                                size_t sentLength = 0);
  // Listens on a loopback port for consoles (port 0: any free one).
  const UdpEndpoint &listenRmcp(UdpEndpoint at);
  // Answers requests on that port for at most `waitMs` of real time or until
  // `count` requests were answered; returns the number answered.
  size_t serveRmcp(int waitMs, size_t count);
  const LoopbackListener *rmcpListener() const { return listener_.get(); }

  // The watchdog: running since the Start Watchdog Timer message, expires
  // when the platform's time passes its timeout (checked at every
  // transaction and by checkWatchdog()).
  bool watchdogRunning() const { return watchdog_.has_value(); }
  void checkWatchdog();
  uint64_t trapCount() const { return trapRecords_; }

  bool transact(SmbusTransaction &t) override;
  std::pair<std::string, nlohmann::json> describe(const SmbusTransaction &t) const override;

 private:
  void sendTrap(const PetAlert &alert, const char *cause, uint64_t smbusIndex, unsigned copies);
  void emitFrame(const char *kind, std::string text, nlohmann::json fields, UdpEndpoint src, UdpEndpoint dst,
                 std::span<const uint8_t> datagram, uint64_t timeUs);
  void keepBootOptions(const BootOptions &o);

  Platform &p_;
  SmbusHc &bus_;
  uint8_t address_;
  PetSettings pet_;
  RmcpSettings rmcp_;
  std::optional<UdpEndpoint> console_;
  std::unique_ptr<LoopbackSender> sender_;
  std::unique_ptr<LoopbackListener> listener_;
  uint16_t sequence_ = 0;  // of the next alert, once the first one set it
  bool sequenceStarted_ = false;
  struct Watchdog {
    uint64_t deadlineUs;
    PetAlert alert;
    uint64_t smbusIndex;
  };
  std::optional<Watchdog> watchdog_;
  uint64_t trapRecords_ = 0;
  bool rmcpKept_ = false;  // this boot's console sent boot options
  std::vector<uint8_t> reply_ = noBootOptions();
  bool nackAll_ = false;
  std::set<uint64_t> nackAt_;
  std::set<uint64_t> failEncodingAt_;
  uint64_t encodings_ = 0;
  std::set<uint8_t> nackCommands_;
  std::function<bool(const SmbusTransaction &)> nackIf_;
  std::vector<Message> writes_;
  std::vector<uint64_t> asfIndexOf_;  // by bus index: the asfIndex, 0 for another device's transaction
  uint64_t count_ = 0, reads_ = 0;
};

}  // namespace emu
