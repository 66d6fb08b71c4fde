// Calls into a protocol a driver produced, as its consumer would.
#include "Step.h"
#include "efi/protocol/AsfBoot.h"

namespace fwsim {

namespace {

// Runs `call` on the installed ASF_BOOT_PROTOCOL as the scenario, or notes in
// the trace that there is nothing to call.
StepAction onAsfBoot(void (*call)(ASF_BOOT_PROTOCOL *)) {
  return [call](BootContext &c) {
    auto *proto = static_cast<ASF_BOOT_PROTOCOL *>(c.platform.locateProtocol(gAsfBootProtocolGuid));
    if (!proto) {
      c.platform.trace().emit("scenario.note", "ASF_BOOT_PROTOCOL is not installed: nothing to call", {}, "scenario");
      return;
    }
    emu::Platform::CallerScope scope(c.platform, std::string("scenario"));
    call(proto);
  };
}

}  // namespace

void addCallSteps(StepRegistry &s) {
  //   "call": "BootFromOptions" | "GetBootOptions"
  s["call"] = [](const Node &n, StepInfo &step) -> StepAction {
    auto member = n.str(64);
    if (member == "BootFromOptions") {
      step.text = "call ASF_BOOT_PROTOCOL.BootFromOptions";
      return onAsfBoot([](ASF_BOOT_PROTOCOL *p) { p->BootFromOptions(p); });
    }
    if (member == "GetBootOptions") {
      step.text = "call ASF_BOOT_PROTOCOL.GetBootOptions";
      return onAsfBoot([](ASF_BOOT_PROTOCOL *p) {
        uint8_t options[ASF_BOOT_OPTIONS_SIZE] = {};
        p->GetBootOptions(p, options);
      });
    }
    n.fail("a produced protocol member: BootFromOptions or GetBootOptions");
  };
}

}  // namespace fwsim
