#include "AsfRmcp.h"

#include <utility>

#include "AsfDecode.h"
#include "AsfFrames.h"

namespace emu {

namespace {

uint32_t be32(std::span<const uint8_t> b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
         b[3];
}

const std::pair<uint8_t, const char *> kTypeNames[] = {
    {kRmcpReset, "Reset"},
    {kRmcpPowerUp, "Power-up"},
    {kRmcpPowerDown, "Unconditional Power-down"},
    {kRmcpPowerCycle, "Power Cycle Reset"},
    {kRmcpPong, "Presence Pong"},
    {kRmcpCapabilitiesResponse, "Capabilities Response"},
    {kRmcpSystemStateResponse, "System State Response"},
    {kRmcpPing, "Presence Ping"},
    {kRmcpCapabilitiesRequest, "Capabilities Request"},
    {kRmcpSystemStateRequest, "System State Request"},
};

}  // namespace

std::string rmcpTypeName(uint8_t type) {
  for (auto &[t, n] : kTypeNames)
    if (t == type) return n;
  char b[24];
  std::snprintf(b, sizeof b, "message type %02Xh", type);
  return b;
}

std::optional<RmcpMessage> parseRmcp(std::span<const uint8_t> d, std::string &why) {
  if (d.size() < 4) {
    why = "shorter than an RMCP header";
    return std::nullopt;
  }
  if (d[0] != kRmcpVersion) {
    why = "RMCP version is not 06h";
    return std::nullopt;
  }
  RmcpMessage m;
  m.sequence = d[2];
  m.rmcpClass = d[3];
  if (m.isAck()) {
    if ((m.rmcpClass & 0x7F) != kRmcpClassAsf) {
      why = "an acknowledgement of a class other than ASF";
      return std::nullopt;
    }
    m.type = 0;
    return m;
  }
  if (m.rmcpClass != kRmcpClassAsf) {
    why = "RMCP class is not ASF (06h)";
    return std::nullopt;
  }
  if (d.size() < 12) {
    why = "shorter than an ASF message header";
    return std::nullopt;
  }
  m.iana = be32(d.subspan(4, 4));
  m.type = d[8];
  m.tag = d[9];
  size_t length = d[11];
  if (d.size() < 12 + length) {
    why = "data length beyond the datagram";
    return std::nullopt;
  }
  m.data.assign(d.begin() + 12, d.begin() + 12 + static_cast<ptrdiff_t>(length));
  return m;
}

std::vector<uint8_t> encodeRmcp(const RmcpMessage &m) {
  std::vector<uint8_t> v = {kRmcpVersion, 0x00, m.sequence, m.rmcpClass};
  appendBigEndian(v, m.iana);
  v.push_back(m.type);
  v.push_back(m.tag);
  v.push_back(0x00);
  v.push_back(static_cast<uint8_t>(m.data.size()));
  v.insert(v.end(), m.data.begin(), m.data.end());
  return v;
}

std::vector<uint8_t> encodeRmcpAck(uint8_t sequence) {
  return {kRmcpVersion, 0x00, sequence, static_cast<uint8_t>(kRmcpClassAsf | kRmcpAckBit)};
}

std::optional<AsfBootOptions> AsfBootOptions::readRmcp(std::span<const uint8_t> d) {
  if (d.size() < 11) return std::nullopt;
  AsfBootOptions o;
  o.iana = be32(d.subspan(0, 4));
  o.specialCommand = d[4];
  o.specialCommandParameter = static_cast<uint16_t>(d[5] << 8 | d[6]);
  o.bootOptions[0] = d[7], o.bootOptions[1] = d[8];
  o.oemParameters[0] = d[9], o.oemParameters[1] = d[10];
  return o;
}

std::vector<uint8_t> AsfBootOptions::rmcpBytes() const {
  std::vector<uint8_t> v;
  appendBigEndian(v, iana);
  v.push_back(specialCommand);
  v.push_back(static_cast<uint8_t>(specialCommandParameter >> 8));
  v.push_back(static_cast<uint8_t>(specialCommandParameter));
  v.insert(v.end(), {bootOptions[0], bootOptions[1], oemParameters[0], oemParameters[1]});
  return v;
}

nlohmann::json describeRmcp(const RmcpMessage &m) {
  nlohmann::json f = {{"sequence", m.sequence}};
  if (m.isAck()) {
    f["typeName"] = "acknowledgement";
    return f;
  }
  f["iana"] = m.iana;
  f["type"] = m.type;
  f["typeName"] = rmcpTypeName(m.type);
  f["tag"] = m.tag;
  const auto &d = m.data;
  if (m.type == kRmcpPong && d.size() >= 10) {
    f["entities"] = d[8];
    f["interactions"] = d[9];
  } else if (m.type == kRmcpCapabilitiesResponse && d.size() >= 15) {
    f["specialCommands"] = d[8] << 8 | d[9];
    f["systemCapabilities"] = d[10];
    f["firmwareCapabilities"] = be32(std::span(d).subspan(11, 4));
  } else if (m.type == kRmcpSystemStateResponse && d.size() >= 2) {
    f["systemState"] = d[0];
    f["systemStateName"] = systemStateName(d[0]);
    f["watchdogRunning"] = d[1] == 0x01;
  } else if ((m.type == kRmcpReset || m.type == kRmcpPowerUp)) {
    if (auto o = AsfBootOptions::readRmcp(d)) {
      f["bootIana"] = o->iana;
      f["specialCommand"] = o->specialCommand;
      f["specialCommandParameter"] = o->specialCommandParameter;
      f["bootOptions"] = nlohmann::json::array({o->bootOptions[0], o->bootOptions[1]});
      f["oemParameters"] = nlohmann::json::array({o->oemParameters[0], o->oemParameters[1]});
    } else {
      f["bootOptions"] = nullptr;
    }
  }
  return f;
}

}  // namespace emu
