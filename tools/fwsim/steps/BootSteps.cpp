// The boot itself: dispatching driver images, signalling event groups,
// connecting controllers, and notes that only show in the trace.
#include <algorithm>

#include "DefaultNotebook.h"
#include "Step.h"
#include "emu/Guid.h"

namespace fwsim {

// Registers the steps that move a boot forward. Each handler works in two stages: it checks its
// node and fills in the step's text when called, then returns an action that drives the platform
// when the step runs. The actions capture parsed values, so malformed input is refused early,
// while a missing driver image shows up only at run time.
void addBootSteps(StepRegistry &s) {
  //   "dispatch": "MgmtAlert" | ["PanelSwitch", "MgmtAlert"] | "all"
  s["dispatch"] = [](const Node &n, StepInfo &step) -> StepAction {
    std::vector<std::string> names;
    if (n.isArray()) {
      for (auto &i : n.items(64)) names.push_back(i.str(64));
    } else if (n.str(64) == "all") {
      names = notebook::dispatchOrder();
    } else {
      names.push_back(n.str(64));
    }
    // The array test comes first because str is meant for a string node. An array holding "all" is
    // not the keyword: it asks for an image of that name.
    bool all = !n.isArray() && n.str(64) == "all";
    step.text = "dispatch " + (all ? std::string("all images") : [&] {
                  std::string t;
                  for (auto &x : names) t += (t.empty() ? "" : ", ") + x;
                  return t;
                }());
    if (!all) step.images = names;
    auto path = n.path();
    return [names, all, path](BootContext &c) {
      auto available = c.platform.availableImages();
      for (auto &name : names) {
        bool present = std::find(available.begin(), available.end(), name) != available.end();
        // A missing image is skipped under "all" but is an error when named. The names are handled
        // in order, so the images before the missing one have already been dispatched when this
        // throws.
        if (!present) {
          if (all) continue;  // "all" means every image that exists
          throw ScenarioError(path, "no driver image named \"" + name + "\" in the image directory");
        }
        c.platform.dispatch(name);
      }
    };
  };
  //   "signal": "ReadyToBoot" | "GUID"
  s["signal"] = [](const Node &n, StepInfo &step) -> StepAction {
    // Checked before readGuid so that an unknown name gets a message listing the event groups.
    if (n.isString() && !emu::parseGuid(n.str(128)) && !emu::guidByName(n.str(128)))
      n.fail(
          "a GUID or an event group name: ReadyToBoot, LegacyBoot, S3Flush (the S3 boot script is written "
          "then; an s3Resume needs it first)");
    auto guid = readGuid(n);
    step.text = "signal event group " + emu::guidName(guid);
    return [guid](BootContext &c) { c.platform.signalGroup(guid); };
  };
  //   "connect": "all"
  s["connect"] = [](const Node &n, StepInfo &step) -> StepAction {
    if (n.str(16) != "all") n.fail("\"all\"");
    step.text = "connect every controller to the installed drivers";
    return [](BootContext &c) { c.platform.connectAll(); };
  };
  //   "note": "text"
  s["note"] = [](const Node &n, StepInfo &step) -> StepAction {
    step.text = n.str(400);
    return [](BootContext &) {};
  };
}

}  // namespace fwsim
