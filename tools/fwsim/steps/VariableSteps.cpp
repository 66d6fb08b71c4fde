// Changing a UEFI variable while a boot runs.
#include "Step.h"
#include "emu/Variables.h"

namespace fwsim {

void addVariableSteps(StepRegistry &s) {
  //   "setVariable": {"name": "X", "guid": "...", "attributes": 7, "data": "hex"} | {..., "delete": true}
  s["setVariable"] = [](const Node &n, StepInfo &step) -> StepAction {
    n.onlyKeys({"name", "guid", "attributes", "data", "delete"});
    auto name = readVariableName(n.at("name"));
    auto guid = readGuid(n.at("guid"));
    bool del = n.opt("delete") && n.at("delete").boolean();
    uint32_t attrs = n.opt("attributes") ? static_cast<uint32_t>(n.at("attributes").u64(1, 7)) : 7;
    std::vector<uint8_t> data = del ? std::vector<uint8_t>{} : n.at("data").bytes(64 * 1024);
    step.text = std::string(del ? "delete" : "set") + " variable \"" + n.at("name").str() + "\"";
    return [=](BootContext &c) {
      if (del) c.platform.variables().erase(name, guid);
      else c.platform.variables().set(name, guid, attrs, data);
    };
  };
}

}  // namespace fwsim
