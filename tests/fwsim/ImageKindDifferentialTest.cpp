// Both builds of the drivers behave the same: every example scenario and every
// built-in boot runs on the host build's shared objects and on the .efi files,
// and the two stable traces agree record by record. Only what must differ is
// set aside: where an image was placed and how big it is (the image.load
// record's base, size and kind, and any address inside an image, in data or
// text), nothing else.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "ScenarioRuns.h"

namespace {

struct BootRun {
  int status = -1;
  std::vector<nlohmann::json> records;
};

BootRun runOn(const nlohmann::json &scenario, const char *kind) {
  setenv("FWSIM_IMAGE_KIND", kind, 1);
  auto run = fwsim_test::runStable(scenario, true);
  unsetenv("FWSIM_IMAGE_KIND");
  BootRun r;
  r.status = run.status;
  for (const auto &line : run.lines()) r.records.push_back(nlohmann::json::parse(line));
  return r;
}

// The runs are read as stable traces (emu/StableTrace.h): every address is
// already named after what it points into, the same in both runs. What must
// differ between the builds is where an image is placed, how big it is and
// where inside it an address falls: the image.load record loses its base,
// size, kind and text, and "<instance>+0x<offset>" becomes "<in instance>".
class Placement {
 public:
  explicit Placement(const std::vector<nlohmann::json> &records) {
    for (const auto &r : records)
      if (r["kind"] == "image.load" && r["data"].contains("instance") && r["data"]["instance"].is_string())
        instances_.insert(r["data"]["instance"].get<std::string>());
  }
  nlohmann::json normalise(nlohmann::json r) const {
    if (r["kind"] == "image.load") {
      for (const char *k : {"base", "size", "kind"}) r["data"].erase(k);
      r.erase("text");  // repeats the data, with the address and size
    } else if (r.contains("text")) {
      r["text"] = text(r["text"].get<std::string>());
    }
    value(r["data"]);
    return r;
  }

 private:
  std::string text(const std::string &s) const {
    if (s.find("+0x") == std::string::npos) return s;  // most strings name nothing inside an image
    static const std::regex inImage(R"(([A-Za-z0-9_]+(?:\[[a-z]+\])?)\+0x[0-9A-Fa-f]+)");
    std::string out;
    size_t last = 0;
    for (auto it = std::sregex_iterator(s.begin(), s.end(), inImage); it != std::sregex_iterator(); ++it) {
      if (!instances_.count((*it)[1].str())) continue;
      out += s.substr(last, it->position() - last) + "<in " + (*it)[1].str() + ">";
      last = it->position() + it->length();
    }
    return out + s.substr(last);
  }
  void value(nlohmann::json &v) const {
    if (v.is_object() || v.is_array()) {
      for (auto &e : v) value(e);
    } else if (v.is_string()) {
      v = text(v.get<std::string>());
    }
  }
  std::set<std::string> instances_;
};

class BothBuilds : public ::testing::TestWithParam<fwsim_test::ScenarioSource> {};

TEST_P(BothBuilds, LeaveTheSameTrace) {
  BootRun so = runOn(GetParam().json, "so");
  BootRun efi = runOn(GetParam().json, "efi");
  EXPECT_EQ(efi.status, so.status);
  ASSERT_FALSE(so.records.empty());
  Placement soPlaces(so.records), efiPlaces(efi.records);
  size_t n = std::min(so.records.size(), efi.records.size());
  int reported = 0;
  for (size_t i = 0; i < n && reported < 5; ++i) {
    auto a = soPlaces.normalise(so.records[i]), b = efiPlaces.normalise(efi.records[i]);
    if (a != b) {
      ADD_FAILURE() << "record " << i << " differs\n  so:  " << a.dump() << "\n  efi: " << b.dump();
      ++reported;
    }
  }
  EXPECT_EQ(efi.records.size(), so.records.size());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, BothBuilds, ::testing::ValuesIn(fwsim_test::everyScenario(FW_SCENARIO_DIR)),
                         [](const auto &info) { return info.param.identifier(); });

}  // namespace
