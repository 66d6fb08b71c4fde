/*
 * Turns scenario JSON into actions and checks that are run later, boot by boot. compileScenario
 * reads the machine first, then the steps, then the expectations, passing the same
 * CompiledScenario to its helpers so that they can add to it. A malformed field ends the whole
 * compile with an exception, so no half-filled scenario is returned.
 */
#include "Scenario.h"

#include "Expectations.h"
#include "Machine.h"
#include "emu/Guid.h"
#include "steps/Step.h"

namespace fwsim {

using nlohmann::json;

EFI_GUID readGuid(const Node &n) {
  auto text = n.str(128);
  if (auto g = emu::parseGuid(text)) return *g;
  if (auto g = emu::guidByName(text)) return *g;
  n.fail("a GUID (\"8BE4DF61-93CA-11D2-AA0D-00E098032B8C\") or a known name such as \"ReadyToBoot\"");
}

std::u16string readVariableName(const Node &n) {
  auto s = n.str(256);
  if (s.empty()) n.fail("a non-empty variable name");
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) n.fail("a printable ASCII variable name");
  // Widening byte by byte is right only because the loop above let nothing but 0x20 to 0x7E
  // through; a UTF-8 sequence would become several wrong characters.
  return std::u16string(s.begin(), s.end());  // variable names are ASCII
}

CompiledScenario compileScenario(const json &j) {
  Node root(j, "$");
  root.onlyKeys({"name", "description", "platform", "steps", "expect", "survives"});
  CompiledScenario s;
  if (auto n = root.opt("name")) s.name = n->str(200);
  if (auto n = root.opt("description")) s.description = n->str(4000);
  // Without a platform section an empty object is compiled, so both cases go through
  // compileMachine.
  if (auto p = root.opt("platform")) compileMachine(*p, s, s.machine);
  else compileMachine(Node(json::object(), "$.platform"), s, s.machine);

  for (auto &step : root.at("steps").items(100000)) {
    if (!step.isObject() || step.raw().size() != 1)
      step.fail("an object with exactly one action, e.g. {\"dispatch\": \"MgmtAlert\"}");
    auto action = step.keys().front();
    auto arg = step.at(action);
    CompiledScenario::Step st;
    if (action == "reboot") {
      st.reboot = true;
      st.text = "reboot";
      if (!arg.isObject()) arg.fail("an object ({} or {\"platform\": {...}})");
      arg.onlyKeys({"platform"});
      if (auto p = arg.opt("platform")) {
        compileMachine(*p, s, st.rebootMachine);
        st.text += " into a changed machine";
      }
      s.steps.push_back(std::move(st));
      continue;
    }
    auto &steps = stepTable();
    auto it = steps.find(action);
    if (it == steps.end()) {
      std::string known = "reboot";
      for (auto &[k, _] : steps) known += ", " + k;
      throw ScenarioError(step.path() + "." + action, "unknown step (known: " + known + ")");
    }
    StepInfo info;
    // The step's compiler fills info while it runs, so this call must come before the moves below.
    st.action = it->second(arg, info);
    st.text = std::move(info.text);
    st.images = std::move(info.images);
    st.path = arg.path();
    s.steps.push_back(std::move(st));
  }
  if (auto e = root.opt("expect")) compileExpectations(*e, s);
  if (auto e = root.opt("survives")) {
    // compileExpectations appends, so the old size marks where the new entries begin: after three
    // "expect" entries, first is 3 and the copy starts at index 3.
    size_t first = s.expectations.size();
    compileExpectations(*e, s);
    s.survives.assign(s.expectations.begin() + static_cast<std::ptrdiff_t>(first), s.expectations.end());
  }
  return s;
}

}  // namespace fwsim
