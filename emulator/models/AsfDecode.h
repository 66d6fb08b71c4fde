// Decoding of ASF 2.0 SMBus messages for the trace: what a firmware engineer
// reads at a glance (message name, timeouts, boot-option fields, and for a
// Push Message the PET meaning, severity and source), plus the same as JSON.
//
//   decodeAsfWrite(command, data)   a block write to the ASF controller
//   decodeAsfRead(command, data)    the reply to a block read (Get Boot Options)
//   petMeaning(...)                 "firmware error: no usable system memory", ...
//
// Decoding is on the command byte first: the same sub-command values stand
// under different commands. Unknown messages decode as "unknown ASF message".
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

namespace emu {

struct AsfDecoded {
  std::string text;       // one line, e.g. "Push Message: firmware error: no usable system memory (critical, ASF 1.0)"
  nlohmann::json fields;  // {"message": "...", ...}; documented in docs/trace-format.md
};

AsfDecoded decodeAsfWrite(uint8_t command, std::span<const uint8_t> data);
AsfDecoded decodeAsfRead(uint8_t command, std::span<const uint8_t> data);

// The PET reading of sensor type, event type, offset and event data 1/2.
std::string petMeaning(uint8_t sensorType, uint8_t eventType, uint8_t offset, int eventData1 = -1, int eventData2 = -1);
std::string petSeverityName(uint8_t severity);  // "critical", ...
std::string petSourceName(uint8_t sourceType);  // "ASF 1.0", "platform firmware", "OS vendor"
std::string systemStateName(uint8_t state);     // "S0/G0 working", ...

}  // namespace emu
