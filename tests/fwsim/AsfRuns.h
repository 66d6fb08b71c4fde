// What the ASF controller model's network tests share: the default boot, a
// run's records of one kind, byte strings from a record's hex, the boot's
// Push Messages and the check of a PET against the message it came from.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "Builtin.h"
#include "Json.h"
#include "ScenarioRuns.h"

namespace fwsim_test {

inline nlohmann::json defaultBoot() {
  for (const auto &b : fwsim::builtinScenarios())
    if (b.name == "default") return fwsim::parseBounded(b.json);
  return {};
}

inline std::vector<nlohmann::json> records(const StableRun &r, const std::string &kind) {
  std::vector<nlohmann::json> out;
  for (auto &line : r.lines())
    if (auto j = nlohmann::json::parse(line); j["kind"] == kind) out.push_back(j);
  return out;
}

// "0a1b" or "0A 1B" (anything but hex digits is skipped).
inline std::vector<uint8_t> unhex(std::string h) {
  std::erase_if(h, [](char c) { return !std::isxdigit(static_cast<unsigned char>(c)); });
  std::vector<uint8_t> v;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    v.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
  return v;
}

// A Push Message the firmware sent, as its SMBus record shows it.
struct PushMessage {
  nlohmann::json record;       // the smbus.execute record's data
  std::vector<uint8_t> bytes;  // the message's data bytes
  bool accepted() const { return record["status"] == "EFI_SUCCESS"; }
  bool retransmit() const { return !bytes.empty() && bytes[0] == 0x15; }
  // Sensor type, event type and event offset: the PET's specific trap.
  uint32_t specificTrap() const {
    return bytes.size() < 5 ? 0 : uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 8 | bytes[4];
  }
};

inline std::vector<PushMessage> pushMessages(const StableRun &r) {
  std::vector<PushMessage> out;
  for (auto &m : records(r, "smbus.execute")) {
    const auto &d = m["data"];
    if (d["command"] != 4 || d["decoded"].value("message", "") != "Push Message") continue;
    out.push_back({d, unhex(d["data"].get<std::string>())});
  }
  return out;
}

// The PET octet string (47 bytes) against the Push Message it came from:
// event source type, severity, sensor device, sensor number, entity and
// entity instance (the message's bytes 5-10) in the PET's places 25-30, and
// the event data after them, zero where the message has none.
inline void expectPetFromMessage(const std::vector<uint8_t> &vb, const std::vector<uint8_t> &msg,
                                 const std::string &where) {
  ASSERT_EQ(vb.size(), 47u) << where;
  ASSERT_GE(msg.size(), 11u) << where;
  for (size_t k = 0; k < 6; ++k) EXPECT_EQ(vb[25 + k], msg[5 + k]) << where << ": PET byte " << 25 + k;
  for (size_t k = 0; k < 8; ++k)
    EXPECT_EQ(vb[31 + k], 11 + k < msg.size() ? msg[11 + k] : 0) << where << ": event data " << k + 1;
}

}  // namespace fwsim_test
