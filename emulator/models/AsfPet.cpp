#include "AsfPet.h"

#include "AsfFrames.h"

#include <arpa/inet.h>
// net-snmp's headers define macros freely: they stay inside this file.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdlib>
#include <cstring>

namespace emu {

namespace {

constexpr oid kEnterprise[] = {1, 3, 6, 1, 4, 1, 3183, 1, 1};
constexpr oid kVarbind[] = {1, 3, 6, 1, 4, 1, 3183, 1, 1, 1};
constexpr uint8_t kLanguageEnglish = 0x19;
constexpr uint8_t kNoOemFields = 0xC1;

}  // namespace

bool PetAlert::read(std::span<const uint8_t> pet) {
  if (pet.size() < 9) return false;
  sensorType = pet[0], eventType = pet[1], offset = pet[2], sourceType = pet[3], severity = pet[4];
  sensorDevice = pet[5], sensorNumber = pet[6], entity = pet[7], entityInstance = pet[8];
  eventData.fill(0);
  for (size_t i = 9; i < pet.size() && i - 9 < eventData.size(); ++i) eventData[i - 9] = pet[i];
  return true;
}

std::vector<uint8_t> petVarbind(const PetSettings &s, const PetAlert &a, uint16_t sequence, uint32_t timestamp) {
  std::vector<uint8_t> v(s.systemGuid.begin(), s.systemGuid.end());
  appendBigEndian(v, sequence, 2);
  appendBigEndian(v, timestamp, 4);
  appendBigEndian(v, s.utcOffset, 2);
  for (uint8_t b :
       {s.trapSourceType, a.sourceType, a.severity, a.sensorDevice, a.sensorNumber, a.entity, a.entityInstance})
    v.push_back(b);
  v.insert(v.end(), a.eventData.begin(), a.eventData.end());
  v.push_back(kLanguageEnglish);
  appendBigEndian(v, s.manufacturerId, 4);
  appendBigEndian(v, s.systemId, 2);
  v.push_back(kNoOemFields);
  return v;
}

std::vector<uint8_t> encodePetTrap(const PetSettings &s, const PetAlert &a, uint16_t sequence, uint32_t timestamp,
                                   uint32_t uptimeTicks) {
  // A session structure only carries the version and community into
  // snmp_build; nothing is opened, so the library needs no initialisation.
  netsnmp_session session;
  snmp_sess_init(&session);
  session.version = SNMP_VERSION_1;
  std::vector<u_char> community(s.community.begin(), s.community.end());
  session.community = community.data();
  session.community_len = community.size();

  netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_TRAP);
  if (pdu == nullptr) return {};
  pdu->version = SNMP_VERSION_1;
  pdu->enterprise = static_cast<oid *>(std::malloc(sizeof kEnterprise));
  if (pdu->enterprise == nullptr) {
    snmp_free_pdu(pdu);
    return {};
  }
  std::memcpy(pdu->enterprise, kEnterprise, sizeof kEnterprise);
  pdu->enterprise_length = sizeof kEnterprise / sizeof kEnterprise[0];
  pdu->trap_type = SNMP_TRAP_ENTERPRISESPECIFIC;
  pdu->specific_type = static_cast<long>(a.specificTrap());
  pdu->time = uptimeTicks;
  uint32_t agent = htonl(s.agentAddress);
  std::memcpy(pdu->agent_addr, &agent, sizeof agent);
  auto value = petVarbind(s, a, sequence, timestamp);
  snmp_pdu_add_variable(pdu, kVarbind, sizeof kVarbind / sizeof kVarbind[0], ASN_OCTET_STR, value.data(), value.size());

  size_t capacity = 512, used = 0;
  auto *buf = static_cast<u_char *>(std::malloc(capacity));
  std::vector<uint8_t> out;
  // The library encodes backwards: the message ends at the buffer's end.
  if (buf != nullptr && snmp_build(&buf, &capacity, &used, &session, pdu) == 0 && used <= capacity)
    out.assign(buf + capacity - used, buf + capacity);
  std::free(buf);
  snmp_free_pdu(pdu);
  return out;
}

}  // namespace emu
