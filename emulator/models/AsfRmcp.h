// RMCP messages of the ASF class, as a management console and the ASF
// controller exchange them over UDP port 623.
//
//   RMCP header (4 bytes): version 06h, reserved 00h, sequence number (FFh: no
//   acknowledgement wanted), class (06h ASF; bit 7 set: an acknowledgement).
//   ASF message: IANA enterprise number 4542 (4 bytes, most significant
//   first), message type, message tag, reserved 00h, data length, data.
//
//   type  message                 data
//   80h   Presence Ping           none
//   40h   Presence Pong           IANA (4), OEM (4), supported entities (1), supported interactions (1), reserved (6)
//   81h   Capabilities Request    none
//   41h   Capabilities Response   IANA (4), OEM (4), special commands (2), system capabilities (1),
//                                 system firmware capabilities (4)
//   82h   System State Request    none
//   42h   System State Response   system state (1), watchdog state (1: 01h running)
//   10h   Reset                   IANA (4), special command (1), special command parameter (2),
//   11h   Power-up                boot options (2), OEM parameters (2); both may be sent without data
//   12h   Unconditional Power-down, 13h Power Cycle Reset: none
//
// An acknowledgement is the 4-byte RMCP header alone, class 86h, the
// request's sequence number.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace emu {

inline constexpr uint8_t kRmcpVersion = 0x06;
inline constexpr uint8_t kRmcpClassAsf = 0x06;
inline constexpr uint8_t kRmcpAckBit = 0x80;
inline constexpr uint8_t kRmcpNoAck = 0xFF;
inline constexpr uint32_t kAsfIanaNumber = 4542;

enum RmcpType : uint8_t {
  kRmcpReset = 0x10,
  kRmcpPowerUp = 0x11,
  kRmcpPowerDown = 0x12,
  kRmcpPowerCycle = 0x13,
  kRmcpPong = 0x40,
  kRmcpCapabilitiesResponse = 0x41,
  kRmcpSystemStateResponse = 0x42,
  kRmcpPing = 0x80,
  kRmcpCapabilitiesRequest = 0x81,
  kRmcpSystemStateRequest = 0x82,
};

struct RmcpMessage {
  uint8_t sequence = kRmcpNoAck;
  uint8_t rmcpClass = kRmcpClassAsf;
  uint32_t iana = kAsfIanaNumber;
  uint8_t type = kRmcpPing;
  uint8_t tag = 0;
  std::vector<uint8_t> data;
  bool isAck() const { return (rmcpClass & kRmcpAckBit) != 0; }
};

// Reads a datagram; nothing (with `why`) for anything that is not a whole
// RMCP message of the ASF class or an acknowledgement.
std::optional<RmcpMessage> parseRmcp(std::span<const uint8_t> datagram, std::string &why);
std::vector<uint8_t> encodeRmcp(const RmcpMessage &m);
std::vector<uint8_t> encodeRmcpAck(uint8_t sequence);

std::string rmcpTypeName(uint8_t type);  // "Presence Ping", ...

inline constexpr uint8_t kAsfBootOptionsVersion = 0x10;

// The boot options a console sends with a Reset or Power-up, and the same
// options as the controller hands them to the firmware at the next boot (the
// Return Boot Options reply, AsfController::returnBootOptions): one set of
// fields, two wire forms.
struct AsfBootOptions {
  uint8_t version = kAsfBootOptionsVersion;  // the reply's version byte; RMCP does not carry one
  uint32_t iana = kAsfIanaNumber;
  uint8_t specialCommand = 0;
  uint16_t specialCommandParameter = 0;  // RMCP sends it high byte first, the SMBus reply low byte first
  uint8_t bootOptions[2] = {0, 0};       // [0] bit 1 lock power button; [1] bit 4 force progress events
  uint8_t oemParameters[2] = {0, 0};
  // From the 11 data bytes of a Reset or Power-up (nothing: fewer bytes).
  static std::optional<AsfBootOptions> readRmcp(std::span<const uint8_t> data);
  std::vector<uint8_t> rmcpBytes() const;  // those 11 data bytes
};

// The decoded fields of a message for the trace ("type", "typeName", "tag",
// "sequence", and per type the data fields).
nlohmann::json describeRmcp(const RmcpMessage &m);

}  // namespace emu
