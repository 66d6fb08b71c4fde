// Steps that drive the models: a status code reported by other firmware, the
// ASF controller's Host Notify, an S3 resume, and new model settings mid-boot.
#include <algorithm>

#include "AsfController.h"
#include "BootScriptSave.h"
#include "CardReader.h"
#include "SmbusHc.h"
#include "StatusCode.h"
#include "Step.h"
#include "models/Model.h"

namespace fwsim {

// Registers the steps that act on attached models in the middle of a boot. Handlers parse their
// node and build the trace text first; the returned actions look the model up through need when
// they run, so a model that was switched off is reported at that point and not while the scenario
// is being compiled.
void addDeviceSteps(StepRegistry &s) {
  //   "statusCode": {"type": "progress" | "error" | number, "value": number, "tpl": 4}
  s["statusCode"] = [](const Node &n, StepInfo &step) -> StepAction {
    n.onlyKeys({"type", "value", "tpl"});
    uint32_t type = 0;
    auto t = n.at("type");
    // The two names are shorthands, and "error" also sets the major severity bits. Anything else
    // is read as a full 32-bit type.
    if (t.isString() && t.str() == "progress") type = EFI_PROGRESS_CODE;
    else if (t.isString() && t.str() == "error") type = EFI_ERROR_CODE | EFI_ERROR_MAJOR;
    else type = u32(t);
    uint32_t value = u32(n.at("value"));
    EFI_TPL tpl =
        n.opt("tpl") ? static_cast<EFI_TPL>(n.at("tpl").u64(TPL_APPLICATION, TPL_HIGH_LEVEL)) : TPL_APPLICATION;
    char buf[96];
    snprintf(buf, sizeof buf, "report status code type %08Xh value %08Xh at TPL %u", type, value, unsigned(tpl));
    step.text = buf;
    return [=](BootContext &c) { need<emu::StatusCode>(c.platform, "status-code").report(type, value, tpl); };
  };
  //   "hostNotify": {"address": "0x64", "data": "0x83"}
  s["hostNotify"] = [](const Node &n, StepInfo &step) -> StepAction {
    n.onlyKeys({"address", "data"});
    // SMBus addresses have seven bits, hence the limit of 0x7F. With both keys left out, the step
    // imitates the ASF controller's own ready notification.
    uint8_t address =
        n.opt("address") ? static_cast<uint8_t>(n.at("address").u64(0, 0x7F)) : emu::AsfController::kAddress;
    uint16_t data =
        n.opt("data") ? static_cast<uint16_t>(n.at("data").u64(0, 0xFFFF)) : emu::AsfController::kReadyNotifyData;
    char buf[80];
    snprintf(buf, sizeof buf, "SMBus Host Notify from %02Xh, data %04Xh", address, data);
    step.text = buf;
    return [=](BootContext &c) { need<emu::SmbusHc>(c.platform, "SMBus").hostNotify(address, data); };
  };
  //   "s3Resume": {}
  s["s3Resume"] = [](const Node &n, StepInfo &step) -> StepAction {
    if (!n.isObject()) n.fail("an object ({})");
    n.onlyKeys({});
    step.text = "S3 resume: the card reader loses its register state and the boot script is replayed";
    return [](BootContext &c) {
      // The boot script is required and its absence throws; the card reader below is optional.
      auto &script = need<emu::BootScriptSave>(c.platform, "boot-script save");
      // An empty script is only noted: the reader is still reset and replay is still called.
      if (script.entries().empty())
        c.platform.trace().emit("scenario.note",
                                "the boot script is empty: nothing to replay (the card reader driver writes its "
                                "script when the S3Flush event group is signalled; signal it before s3Resume)",
                                {}, "scenario");
      // The reset has to come before the replay, or it would wipe out the register state the
      // script restores.
      if (auto *reader = c.platform.find<emu::CardReader>()) reader->resetToPowerOn();
      script.replay();
    };
  };
  //   "configure": {"<model key>": {settings}, ...}
  s["configure"] = [](const Node &n, StepInfo &step) -> StepAction {
    std::vector<PlatformAction> acts;
    step.text = "reconfigure";
    for (auto &key : n.keys()) {
      auto *m = findModel(key);
      // Besides unknown keys, this refuses models without a settings function, which includes
      // those configured through attachWith, whose hardware is fixed when they are attached.
      if (!m || !m->settings) throw ScenarioError(n.path() + "." + key, "not a model with settings");
      // All models' settings are compiled before any is applied, so a bad value in the last one
      // leaves the earlier models unchanged.
      acts.push_back(m->settings(n.at(key)));
      step.text += " " + key;
    }
    return [acts](BootContext &c) {
      for (auto &a : acts) a(c.platform);
    };
  };
}

}  // namespace fwsim
