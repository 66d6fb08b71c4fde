// The persisted error list "AsfForcePushErrorPET" as a previous boot (or
// something else) left it: any size and content. MgmtAlert replays it when the
// controller is ready, adds to it when a send fails, and rewrites it.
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
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const fwsim::CompiledScenario base = fuzz::compile(kScenario);
  fuzz::Input in(data, size);
  uint32_t attributes = (in.u8() & 1) ? 7 : 3;
  std::vector<uint8_t> list = in.bytes(1024);
  fuzz::boot(base, [&](emu::Platform &p) {
    if (!list.empty()) p.variables().set(u"AsfForcePushErrorPET", gAsfForcePushErrorPetVariableGuid, attributes, list);
  });
  return 0;
}
