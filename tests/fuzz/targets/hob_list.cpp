// The HOB list handed over by the pre-DXE phase: GUID HOBs of the ASF kinds
// (ready, pending alert, error id) and others, with any payload length and
// content. MgmtAlert starts, the controller announces itself, ReadyToBoot.
#include "FuzzBoot.h"
#include "efi/guid/AsfHob.h"
#include "emu/Hobs.h"

namespace {
const char *kScenario = R"({
  "steps": [{"dispatch": "MgmtAlert"}, {"hostNotify": {}},
            {"statusCode": {"type": "error", "value": "0x0005100A"}},
            {"signal": "ReadyToBoot"}]
})";
// Each record: kind (low two bits), payload length, payload.
constexpr EFI_GUID kOther = {0x3C1B4F0E, 0x2A7D, 0x4E55, {0x91, 0x0C, 0x6B, 0x2E, 0x44, 0x18, 0xA3, 0x5D}};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const fwsim::CompiledScenario base = fuzz::compile(kScenario);
  fuzz::Input in(data, size);
  std::vector<std::pair<EFI_GUID, std::vector<uint8_t>>> hobs;
  while (!in.empty() && hobs.size() < 64) {
    static constexpr EFI_GUID kinds[] = {gAsfReadyHobGuid, gAsfPendingAlertHobGuid, gAsfErrorIdHobGuid, kOther};
    EFI_GUID g = kinds[in.u8() & 3];
    size_t len = in.u8();
    hobs.emplace_back(g, in.bytes(len));
  }
  fuzz::boot(base, [&](emu::Platform &p) {
    for (auto &[g, payload] : hobs) p.hobs().addGuidHob(g, payload);
  });
  return 0;
}
