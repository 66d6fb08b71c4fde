// Steps that drive the models: new model settings mid-boot, and every step a
// model offers of its own (ModelSpec::steps: a status code reported by other
// firmware, the ASF controller's Host Notify, an S3 resume).
#include "Step.h"
#include "models/Model.h"

namespace fwsim {

void addDeviceSteps(StepRegistry &s) {
  //   "configure": {"<model key>": {settings}, ...}
  s["configure"] = [](const Node &n, StepInfo &step) -> StepAction {
    std::vector<PlatformAction> acts;
    step.text = "reconfigure";
    for (auto &key : n.keys()) {
      auto *m = findModel(key);
      if (!m || !m->settings) throw ScenarioError(n.path() + "." + key, "not a model with settings");
      acts.push_back(m->settings(n.at(key)));
      step.text += " " + key;
    }
    return [acts](BootContext &c) {
      for (auto &a : acts) a(c.platform);
    };
  };
  for (auto &m : modelTable())
    for (auto &[name, compile] : m.steps) s[name] = compile;
}

}  // namespace fwsim
