// MgmtAlert's variables as a previous boot (or something else) left them: the
// persisted error list "AsfForcePushErrorPET", any size (up to eight times the
// 256 ids the driver keeps) and content, and "ASFDevAddress", any size,
// content and attributes, or missing. MgmtAlert replays the list when the
// controller is ready, adds to it when a send fails, rewrites it, and
// publishes the controller's address when the stored one differs.
#include "FuzzBoot.h"
#include "efi/guid/AsfVariables.h"
#include "emu/Variables.h"

namespace {
const char *kScenario = R"({
  "steps": [{"dispatch": "MgmtAlert"}, {"hostNotify": {}},
            {"configure": {"asf": {"nackCommands": ["0x04"]}}},
            {"statusCode": {"type": "error", "value": "0x03051002"}},
            {"configure": {"asf": {"clearFaults": true}}},
            {"signal": "ReadyToBoot"}]
})";
constexpr size_t kListBytes = 8 * 256 * sizeof(uint32_t);
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const fwsim::CompiledScenario base = fuzz::compile(kScenario, fuzz::kMgmtAlertModels);
  fuzz::Input in(data, size);
  // Bit 0: the list is non-volatile too; bit 1: an "ASFDevAddress" follows
  // (attributes, length, bytes) before the list.
  uint8_t flags = in.u8();
  uint32_t attributes = (flags & 1) ? 7 : 3;
  bool address = flags & 2;
  uint32_t addressAttributes = address ? in.u8() & 7 : 0;
  std::vector<uint8_t> addressBytes = address ? in.bytes(in.u8() % 16) : std::vector<uint8_t>{};
  std::vector<uint8_t> list = in.bytes(kListBytes);
  fuzz::boot(base, [&](emu::Platform &p) {
    if (!list.empty()) p.variables().set(u"AsfForcePushErrorPET", gAsfForcePushErrorPetVariableGuid, attributes, list);
    if (address && addressAttributes != 0 && !addressBytes.empty())
      p.variables().set(u"ASFDevAddress", gAsfDevAddressVariableGuid, addressAttributes, addressBytes);
  });
  return 0;
}
