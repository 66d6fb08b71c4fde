// Both builds of the drivers behave the same: every example scenario and every
// built-in boot runs on the host build's shared objects and on the .efi files,
// and the two traces agree record by record. Only what must differ is set
// aside: where an image was placed and how big it is (the image.load record's
// base, size and kind, and any address inside an image, in data or text),
// nothing else.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "Builtin.h"
#include "Json.h"
#include "Runner.h"

namespace {
namespace fs = std::filesystem;

struct BootRun {
  int status = -1;
  std::vector<nlohmann::json> records;
};

BootRun runOn(const nlohmann::json &scenario, const char *kind) {
  setenv("FWSIM_IMAGE_KIND", kind, 1);
  std::ostringstream out, err;
  fwsim::RunOptions o;
  o.format = fwsim::TraceFormat::Jsonl;
  o.detail = true;
  o.out = &out;
  o.err = &err;
  BootRun r;
  r.status = fwsim::runScenario(fwsim::compileScenario(scenario), o);
  unsetenv("FWSIM_IMAGE_KIND");
  std::istringstream lines(out.str());
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty()) r.records.push_back(nlohmann::json::parse(line));
  return r;
}

// Replaces every address inside a loaded image (numbers in data, 0x... in
// text) by the image's instance name: the two builds place and size images
// differently, and nothing else about an address inside an image is compared.
class Placement {
 public:
  explicit Placement(const std::vector<nlohmann::json> &records) {
    // The platform's memory arena (HOBs, pool) is mapped anew by every boot:
    // its addresses are compared as offsets from the lowest page each boot shows.
    for (const auto &r : records) {
      if ((r["kind"] == "hob.add" || r["kind"] == "pool.allocate") && r["data"].contains("address") &&
          r["data"]["address"].is_number_unsigned()) {
        uint64_t a = r["data"]["address"].get<uint64_t>() & ~0xFFFull;
        uint64_t &base = arenas_[r["boot"].get<uint32_t>()];
        if (base == 0 || a < base) base = a;
      }
    }
    for (const auto &r : records) {
      if (r["kind"] != "image.load" || r["data"].value("status", "") != "EFI_SUCCESS") continue;
      ranges_.push_back({r["data"]["base"].get<uint64_t>(), r["data"]["size"].get<uint64_t>(),
                         r["data"]["instance"].get<std::string>()});
    }
  }
  nlohmann::json normalise(nlohmann::json r) const {
    boot_ = r["boot"].get<uint32_t>();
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
  struct Range {
    uint64_t base, size;
    std::string instance;
  };
  const Range *at(uint64_t a) const {
    for (const auto &g : ranges_)
      if (a >= g.base && a - g.base < g.size) return &g;
    // The process's own heap, stack and libraries (where models keep their
    // interfaces and a shared object lives) move from run to run.
    static const Range host{0x500000000000ull, 0x300000000000ull, "host"};
    if (a >= host.base && a - host.base < host.size) return &host;
    return nullptr;
  }
  std::optional<std::string> replacement(uint64_t a) const {
    if (const Range *g = at(a)) return "<in " + g->instance + ">";
    auto arena = arenas_.find(boot_);
    if (arena != arenas_.end() && a >= arena->second && a - arena->second < kArenaBytes)
      return "<arena+" + std::to_string(a - arena->second) + ">";
    return std::nullopt;
  }
  static constexpr uint64_t kArenaBytes = 64ull << 20;
  std::map<uint32_t, uint64_t> arenas_;  // boot -> lowest arena page seen
  mutable uint32_t boot_ = 0;            // boot of the record being normalised
  std::string text(const std::string &s) const {
    static const std::regex hexNumber("0x[0-9A-Fa-f]+");
    std::string out;
    size_t last = 0;
    for (auto it = std::sregex_iterator(s.begin(), s.end(), hexNumber); it != std::sregex_iterator(); ++it) {
      auto r = replacement(std::stoull(it->str(), nullptr, 16));
      out += s.substr(last, it->position() - last);
      out += r ? *r : it->str();
      last = it->position() + it->length();
    }
    return out + s.substr(last);
  }
  void value(nlohmann::json &v) const {
    if (v.is_object() || v.is_array()) {
      for (auto &e : v) value(e);
    } else if (v.is_number_unsigned()) {
      if (auto r = replacement(v.get<uint64_t>())) v = *r;
    } else if (v.is_string()) {
      v = text(v.get<std::string>());
    }
  }
  std::vector<Range> ranges_;
};

struct Subject {
  std::string name;
  nlohmann::json scenario;
};

std::vector<Subject> subjects() {
  std::vector<Subject> out;
  for (const auto &b : fwsim::builtinScenarios()) {
    std::string n = "builtin_" + b.name;
    std::replace(n.begin(), n.end(), '-', '_');
    out.push_back({n, fwsim::parseBounded(b.json)});
  }
  std::vector<fs::path> files;
  for (const auto &e : fs::directory_iterator(FW_SCENARIO_DIR))
    if (e.path().extension() == ".json") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto &f : files) {
    std::string n = f.stem().string();
    std::replace(n.begin(), n.end(), '-', '_');
    out.push_back({n, fwsim::readBoundedFile(f.string())});
  }
  return out;
}

class BothBuilds : public ::testing::TestWithParam<Subject> {};

TEST_P(BothBuilds, LeaveTheSameTrace) {
  BootRun so = runOn(GetParam().scenario, "so");
  BootRun efi = runOn(GetParam().scenario, "efi");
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

INSTANTIATE_TEST_SUITE_P(Scenarios, BothBuilds, ::testing::ValuesIn(subjects()),
                         [](const auto &info) { return info.param.name; });

}  // namespace
