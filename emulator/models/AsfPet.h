// Platform Event Traps as an ASF alert-sending device makes them from the
// firmware's alerts: an SNMPv1 Trap-PDU with the PET enterprise
// 1.3.6.1.4.1.3183.1.1, generic trap 6 (enterprise specific), the specific
// trap number (event sensor type << 16) | (event type << 8) | event offset,
// and one variable binding, 1.3.6.1.4.1.3183.1.1.1, an OCTET STRING:
//
//   bytes   field
//   0-15    system GUID (as the scenario configures it)
//   16-17   sequence number (most significant byte first; retransmissions repeat it)
//   18-21   local timestamp, seconds since 1998-01-01 00:00 (0: unspecified)
//   22-23   UTC offset in minutes (FFFFh: unspecified)
//   24      trap source type      25  event source type (from the message)
//   26      event severity        27  sensor device      28  sensor number
//   29      entity                30  entity instance
//   31-38   event data 1-8 (the message carries 1-5; the rest are zero)
//   39      language code (19h: English)
//   40-43   manufacturer id       44-45  system id
//   46-     OEM custom fields (C1h: none)
//
// The SNMP message itself is encoded by net-snmp's library (snmp_build), so
// that its BER is the one SNMP agents send.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace emu {

inline constexpr const char *kPetEnterpriseOid = "1.3.6.1.4.1.3183.1.1";
inline constexpr const char *kPetVarbindOid = "1.3.6.1.4.1.3183.1.1.1";

// What the scenario sets about the traps the device sends.
struct PetSettings {
  std::array<uint8_t, 16> systemGuid{};  // as sent
  uint16_t firstSequence = 1;            // the first alert's sequence number
  unsigned retransmissions = 2;          // extra copies of a Push Message with retransmission
  unsigned retransmitIntervalMs = 1000;  // between the copies (virtual time, in the capture only)
  uint8_t trapSourceType = 0x18;         // alert ASIC
  uint32_t timestampBase = 0;            // seconds since 1998 at virtual time 0; 0: timestamps unspecified
  uint16_t utcOffset = 0xFFFF;
  uint32_t manufacturerId = 4542;
  uint16_t systemId = 0;
  std::string community = "public";
  uint32_t agentAddress = 0x7F000002;  // host order
};

// The alert as the firmware gave it: the PET fields of a Push Message or of a
// Start Watchdog Timer, from the event sensor type on.
struct PetAlert {
  uint8_t sensorType = 0, eventType = 0, offset = 0, sourceType = 0, severity = 0;
  uint8_t sensorDevice = 0xFF, sensorNumber = 0, entity = 0, entityInstance = 0;
  std::array<uint8_t, 8> eventData{};
  // Reads the fields from the message bytes at `pet` (9 bytes at least,
  // event data after them); false when fewer than 9.
  bool read(std::span<const uint8_t> pet);
  uint32_t specificTrap() const { return uint32_t{sensorType} << 16 | uint32_t{eventType} << 8 | offset; }
};

// The variable binding's value (47 bytes).
std::vector<uint8_t> petVarbind(const PetSettings &s, const PetAlert &a, uint16_t sequence, uint32_t timestamp);

// The whole SNMPv1 message; empty if the library refuses to build it.
// `uptimeTicks` is the trap's time-stamp (hundredths of a second).
std::vector<uint8_t> encodePetTrap(const PetSettings &s, const PetAlert &a, uint16_t sequence, uint32_t timestamp,
                                   uint32_t uptimeTicks);

}  // namespace emu
