// Every protocol the models install on the machines the scenarios build (the
// notebook and the card-reader test board, each model switched on or off as
// the scenarios say) has a row in the table of model interfaces, so the
// platform scans each of its members for one that skipped hostEntry as it is
// installed; and no run reports such a member.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ScenarioRuns.h"
#include "emu/Guid.h"
#include "emu/ModelInterfaces.h"

namespace {

TEST(ModelInterfaces, EveryProtocolAModelInstallsIsScanned) {
  std::map<std::string, std::set<std::string>> unscanned;  // GUID -> scenarios
  std::set<std::string> scanned;
  for (const auto &s : fwsim_test::everyScenario(FWSIM_SCENARIO_DIR)) {
    auto run = fwsim_test::runStable(s.json, false);
    EXPECT_EQ(run.err.find("protocol.no-host-entry"), std::string::npos) << s.name << ": " << run.err;
    for (const auto &line : run.lines()) {
      auto r = nlohmann::json::parse(line);
      auto kind = r.at("kind").get<std::string>();
      if (kind == "violation") EXPECT_NE(r["data"]["violation"], "protocol.no-host-entry") << s.name << ": " << line;
      // Installed by the platform's models: no image made the call.
      if ((kind != "protocol.install" && kind != "protocol.reinstall") || r.at("image") != "platform") continue;
      auto text = r["data"]["guid"].get<std::string>();
      auto guid = emu::parseGuid(text);
      ASSERT_TRUE(guid.has_value()) << line;
      if (emu::findModelInterface(*guid)) scanned.insert(text);
      else unscanned[emu::guidName(*guid)].insert(s.name);
    }
  }
  std::string list;
  for (auto &[name, where] : unscanned) list += "\n  " + name + " (first in " + *where.begin() + ")";
  EXPECT_TRUE(unscanned.empty()) << "model protocols without a row in emulator/src/ModelInterfaceTable.cpp:" << list;
  // The notebook's and the board's models: 16 protocols between them.
  EXPECT_GE(scanned.size(), 16u);
}

}  // namespace
