// The trace of every example scenario and built-in boot on the shipped .efi
// images, detail records included, kept in tests/fwsim/traces/. A change that
// means to leave behaviour alone (the trace's own cost, a refactoring, a new
// tool) must leave every record exactly as it was. The .efi images are the
// same bytes in every host build, so their traces are too (the .so images are
// compiled differently per build and are compared run against run instead).
//
// An address inside an image is stored as the symbol that holds it, from the
// image's link map (`MgmtAlert+0x16CC` is stored as
// `MgmtAlert:AsfReadyToBootNotify`): the traces compare which function or
// variable, so a change that only moves code or data leaves them as they were.
//
// A change that means to change the trace rewrites the files, and the diff
// shows what changed:
//   FWSIM_UPDATE_TRACES=1 ctest --preset host -R GoldenTraces
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "ScenarioRuns.h"

namespace {

namespace fs = std::filesystem;

// What `fwsim run SCENARIO --trace jsonl --detail --addresses stable` prints,
// then its exit status.
std::string traceOf(const nlohmann::json &scenario) {
  auto r = fwsim_test::runStable(scenario, true);
  return r.out + r.err + "exit " + std::to_string(r.status) + "\n";
}

// The symbols of each .efi image by address (relative to the image base),
// from the link maps the firmware build writes beside the images.
class LinkMaps {
 public:
  explicit LinkMaps(fs::path dir) : dir_(std::move(dir)) {}

  // `text` with every `<Image>+0x<offset>` (the instance's suffix, `[smm]` or
  // `#2`, kept) written as `<Image>:<symbol>` where the image has a map.
  std::string named(const std::string &text) {
    static const std::regex kOffset(R"(\b([A-Za-z][A-Za-z0-9_]*)((?:\[[a-z]+\])?(?:#[0-9]+)?)\+0x([0-9A-F]+)\b)");
    std::string out;
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), kOffset), end; it != end; ++it) {
      const auto &m = *it;
      out.append(last, m[0].first);
      last = m[0].second;
      const auto &symbols = of(m[1].str());
      auto at = symbols.upper_bound(std::stoull(m[3].str(), nullptr, 16));
      if (at == symbols.begin()) out.append(m[0].first, m[0].second);
      else out += m[1].str() + m[2].str() + ":" + std::prev(at)->second;
    }
    out.append(last, text.cend());
    return out;
  }

 private:
  // Lines of an lld-link map: " 0001:000006cc  ?AsfReadyToBootNotify@@YAXPEAX0@Z  00000000000016cc  obj".
  const std::map<uint64_t, std::string> &of(const std::string &image) {
    auto [it, added] = maps_.try_emplace(image);
    if (!added) return it->second;
    std::ifstream in(dir_ / (image + ".map"));
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string where, name, rva;
      if (!(fields >> where >> name >> rva) || where.find(':') == std::string::npos || rva.size() != 16) continue;
      if (name.starts_with("?")) name = name.substr(1, name.find('@') - 1);  // the C++ name without its decoration
      it->second[std::stoull(rva, nullptr, 16)] = name;
    }
    return it->second;
  }

  fs::path dir_;
  std::map<std::string, std::map<uint64_t, std::string>> maps_;
};

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(GoldenTraces, EveryScenarioTracesAsStored) {
  const char *kind = std::getenv("FWSIM_IMAGE_KIND");
  if (kind == nullptr || std::string(kind) != "efi") GTEST_SKIP() << "stored traces are of the .efi images";
  const bool update = std::getenv("FWSIM_UPDATE_TRACES") != nullptr;
  const fs::path dir = FWSIM_TRACE_DIR;
  auto all = fwsim_test::everyScenario(FWSIM_SCENARIO_DIR);
  ASSERT_GE(all.size(), 3u);
  const char *efiDir = std::getenv("FWSIM_EFI_DIR");
  ASSERT_NE(efiDir, nullptr) << "FWSIM_EFI_DIR names the .efi images and their link maps";
  LinkMaps maps(efiDir);
  std::set<std::string> expectedFiles;
  for (auto &src : all) {
    // The stored trace's name: "builtin-default.jsonl", "asf-disabled-nic.jsonl".
    const std::string file = (src.builtin ? "builtin-" : "") + src.name + ".jsonl";
    SCOPED_TRACE(file);
    expectedFiles.insert(file);
    std::string now = maps.named(traceOf(src.json));
    if (update) {
      std::ofstream(dir / file, std::ios::binary) << now;
      continue;
    }
    std::ifstream in(dir / file, std::ios::binary);
    ASSERT_TRUE(in) << "no stored trace " << (dir / file).string() << " (FWSIM_UPDATE_TRACES=1 writes it)";
    std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (now == stored) continue;
    // Name the first record that differs; keep the whole trace for a diff.
    auto a = lines(stored), b = lines(now);
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    fs::path kept = fs::temp_directory_path() / ("fwsim-trace-" + file);
    std::ofstream(kept, std::ios::binary) << now;
    ADD_FAILURE() << "the trace differs from the stored one at line " << i + 1
                  << "\n  stored: " << (i < a.size() ? a[i] : "(end)")
                  << "\n  now:    " << (i < b.size() ? b[i] : "(end)") << "\n  diff " << (dir / file).string() << " "
                  << kept.string() << "\n  (if the change is intended: FWSIM_UPDATE_TRACES=1 ctest -R GoldenTraces)";
  }
  // A stored trace with no scenario left is a scenario removed without its trace.
  for (auto &e : fs::directory_iterator(dir))
    if (e.path().extension() == ".jsonl")
      EXPECT_TRUE(expectedFiles.count(e.path().filename().string()))
          << e.path().string() << " belongs to no scenario or built-in boot";
}

}  // namespace
