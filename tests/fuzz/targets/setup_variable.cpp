// "Setup" as the drivers find it: the notebook's default, resized to the first
// two bytes of the input, then patched by (offset, value) pairs. The drivers
// that read it (MgmtAlert and TpmCompat; CardBridge and PanelSwitch do not)
// are dispatched and the boot runs to LegacyBoot.
#include "FuzzBoot.h"
#include "efi/guid/SetupVariable.h"
#include "emu/Variables.h"

namespace {
const char *kScenario = R"({
  "steps": [{"dispatch": ["MgmtAlert", "TpmCompat"]}, {"hostNotify": {}},
            {"statusCode": {"type": "error", "value": "0x01070003"}},
            {"signal": "ReadyToBoot"}, {"signal": "LegacyBoot"}]
})";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Both drivers' models, and the network controller that MgmtAlert programs
  // when "Setup" switches ASF off.
  static const fwsim::CompiledScenario base = fuzz::compile(
      kScenario, fuzz::joinModels(fuzz::joinModels(fuzz::kMgmtAlertModels, fuzz::kTpmCompatModels), {"nic"}));
  fuzz::Input in(data, size);
  size_t newSize = in.u16() % 4096;
  std::vector<std::pair<uint16_t, uint8_t>> patches;
  while (!in.empty()) {
    uint16_t off = in.u16();
    patches.emplace_back(off, in.u8());
  }
  fuzz::boot(base, [&](emu::Platform &p) {
    const emu::StoredVariable *v = p.variables().find(u"Setup", gSetupVariableGuid);
    std::vector<uint8_t> bytes = v ? v->data : std::vector<uint8_t>{};
    bytes.resize(newSize, 0);
    for (auto [off, value] : patches)
      if (off < bytes.size()) bytes[off] = value;
    if (bytes.empty()) p.variables().erase(u"Setup", gSetupVariableGuid);
    else p.variables().set(u"Setup", gSetupVariableGuid, 7, bytes);
  });
  return 0;
}
