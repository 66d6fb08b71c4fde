// Status codes as they arrive: any type, value and TPL (up to TPL_HIGH_LEVEL), before and after the
// ASF controller is ready, so that alerts are queued as pending records,
// replayed and sent. Each record of the input is one report, or the
// controller's Host Notify.
#include "FuzzBoot.h"
#include "models/SmbusHc.h"
#include "models/StatusCode.h"

namespace {
const char *kScenario = R"({
  "steps": [{"dispatch": "MgmtAlert"}]
})";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const fwsim::CompiledScenario base = fuzz::compile(kScenario, fuzz::kMgmtAlertModels);
  fuzz::Input in(data, size);
  fwsim::CompiledScenario s = base;
  for (int n = 0; !in.empty() && n < 64; ++n) {
    uint8_t op = in.u8();
    uint32_t type = in.u32(), value = in.u32();
    // Where reports come from: TPL_APPLICATION, TPL_CALLBACK, TPL_NOTIFY, or
    // TPL_HIGH_LEVEL (an interrupt handler, or code that raised the TPL).
    static constexpr EFI_TPL kTpls[] = {TPL_APPLICATION, TPL_CALLBACK, TPL_NOTIFY, TPL_HIGH_LEVEL};
    EFI_TPL tpl = kTpls[op >> 6];
    fwsim::CompiledScenario::Step step;
    if ((op & 0x0F) == 0x0F) {
      step.text = "hostNotify";
      step.action = [](fwsim::BootContext &c) {
        if (auto *bus = c.platform.find<emu::SmbusHc>()) bus->hostNotify(0x64, 0x83);
      };
    } else if ((op & 0x0F) == 0x0E) {
      step.text = "ReadyToBoot";
      step.action = [](fwsim::BootContext &c) { c.platform.signalGroup(gEfiEventReadyToBootGuid); };
    } else {
      step.text = "statusCode";
      step.action = [type, value, tpl](fwsim::BootContext &c) {
        if (auto *sc = c.platform.find<emu::StatusCode>()) sc->report(type, value, tpl);
      };
    }
    s.steps.push_back(std::move(step));
  }
  fuzz::run(s);
  return 0;
}
