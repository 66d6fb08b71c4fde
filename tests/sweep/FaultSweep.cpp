// The fault sweep: every scenario run once per fault point, with that one
// point failed.
//
//   fault_sweep [--sample N] [--at-most N] [--verbose] SCENARIO.json...
//
// A fault point is every call that reaches the platform's fault kit
// (emu/Faults.h): allocations, protocol look-ups, variable reads and writes,
// event creation, and every model member that can fail (SMBus transactions,
// PCI configuration and memory accesses, port accesses that a model can fail,
// CSM and legacy-region calls, ...).
// A clean run of each scenario counts the passes of every boot; then the
// scenario runs again once per pass, with Faults::failPass making exactly that
// one fail with its natural status.
//
// A run passes when it ends
//   - without a crash or a sanitizer report (either ends the sweep itself),
//   - without a violation that the clean run did not have (same kind, same image),
//   - without a runner error,
//   - with a non-volatile store file that loads, and in which every variable
//     that differs from the clean run's is one that a driver wrote with exactly
//     those bytes (a successful SetVariable in that run),
//   - with everything the scenario's "survives" list names still true (an
//     error id delivered or still stored, say): what no single failure may
//     lose.
// Unmet expectations are allowed and counted: a driver that was refused
// something cannot do everything the scenario expects.
//
// --sample N runs every N-th pass of each boot only (N = 1, the default: all).
// --at-most N bounds the runs of each boot: a boot with more passes than N is
// swept at the stride that keeps it at N runs or fewer, always starting at its
// first pass (the same passes on every run of the sweep). ctest uses it where
// each run is costly (sanitizers, trapped accesses of .efi images); the
// complete sweep is scripts/fault-sweep.sh.
// Prints one summary line; exit status 0 when every run passed.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Json.h"
#include "Runner.h"
#include "emu/Faults.h"
#include "emu/Guid.h"
#include "emu/NvStore.h"
#include "emu/Text.h"

namespace {

using VariableKey = std::pair<std::string, std::string>;  // name (UTF-8), GUID

struct Outcome {
  int rc = 0;
  std::string runnerError;
  std::vector<emu::Violation> violations;
  std::set<std::pair<std::string, std::string>> kinds;  // (kind, image) of every violation
  std::vector<std::vector<emu::Faults::Pass>> passes;   // per boot
  std::map<VariableKey, std::vector<uint8_t>> written;  // last successful SetVariable of each (empty: deleted)
  std::string storeError;                               // non-empty: the store file did not load
  emu::NvStore store;
  std::vector<std::string> lost;  // "survives" entries that did not hold, with the reason
};

Outcome runOnce(const fwsim::CompiledScenario &s, const std::string &nvFile,
                std::optional<std::pair<uint32_t, uint64_t>> fail) {
  std::filesystem::remove(nvFile);
  std::ostringstream out, err;
  fwsim::RunOptions o;
  o.quiet = true;
  o.out = &out;
  o.err = &err;
  o.nvramFile = nvFile;
  Outcome r;
  uint32_t boot = 0;
  // "survives" is checked on the whole run's records and the last boot's platform.
  const auto lastBoot =
      static_cast<uint32_t>(std::count_if(s.steps.begin(), s.steps.end(), [](auto &st) { return st.reboot; }));
  std::vector<emu::TraceRecord> records;
  o.atBootStart = [&](emu::Platform &p) {
    if (fail && fail->first == boot) p.faults().failPass(fail->second);
  };
  o.atBootEnd = [&](emu::Platform &p) {
    r.passes.push_back(p.faults().passes());
    for (const auto &v : p.violations()) {
      r.kinds.insert({v.kind, v.image});
      r.violations.push_back(v);
    }
    for (const auto &rec : p.trace().records()) {
      if (rec.kind != "variable.set" || rec.data().value("status", "") != "EFI_SUCCESS") continue;
      if (!rec.data()["name"].is_string() || !rec.data()["guid"].is_string()) continue;
      VariableKey key{rec.data()["name"].get<std::string>(), rec.data()["guid"].get<std::string>()};
      std::vector<uint8_t> bytes;
      if (!rec.data().value("delete", false)) emu::parseHexBytes(rec.data().value("data", ""), bytes);
      r.written[key] = bytes;
    }
    if (!s.survives.empty()) {
      const auto &recs = p.trace().records();
      records.insert(records.end(), recs.begin(), recs.end());
      if (boot == lastBoot)
        for (const auto &e : s.survives)
          if (std::string why = e.check(records, p); !why.empty())
            r.lost.push_back(e.path + ": " + e.text + ": " + why);
    }
    ++boot;
  };
  try {
    r.rc = fwsim::runScenario(s, o);
  } catch (const std::exception &e) {
    r.runnerError = e.what();
  }
  try {
    r.store = emu::NvStore::loadFile(nvFile);
  } catch (const std::exception &e) {
    r.storeError = e.what();
  }
  return r;
}

// Variables of `got` that differ from `clean` and were not written with those
// bytes in the run: damage. Missing ones are allowed (a refused driver did not write).
std::vector<std::string> storeDamage(const Outcome &clean, const Outcome &got) {
  std::map<VariableKey, const emu::StoredVariable *> before;
  for (const auto &v : clean.store.variables) before[{emu::toUtf8(v.name), emu::toString(v.guid)}] = &v;
  std::vector<std::string> out;
  for (const auto &v : got.store.variables) {
    VariableKey key{emu::toUtf8(v.name), emu::toString(v.guid)};
    auto b = before.find(key);
    if (b != before.end() && b->second->data == v.data && b->second->attributes == v.attributes) continue;
    auto w = got.written.find(key);
    if (w != got.written.end() && w->second == v.data) continue;
    out.push_back("variable " + key.first + " " + key.second + " holds bytes no driver wrote");
  }
  return out;
}

bool sameStore(const emu::NvStore &a, const emu::NvStore &b) {
  auto same = [](const emu::StoredVariable &x, const emu::StoredVariable &y) {
    return x.name == y.name && emu::toString(x.guid) == emu::toString(y.guid) && x.attributes == y.attributes &&
           x.data == y.data;
  };
  return a.blobs == b.blobs &&
         std::equal(a.variables.begin(), a.variables.end(), b.variables.begin(), b.variables.end(), same);
}

}  // namespace

int main(int argc, char **argv) {
  uint64_t sample = 1, atMost = 0;
  bool verbose = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--sample" && i + 1 < argc) sample = std::max<uint64_t>(1, std::strtoull(argv[++i], nullptr, 10));
    else if (a == "--at-most" && i + 1 < argc) atMost = std::max<uint64_t>(1, std::strtoull(argv[++i], nullptr, 10));
    else if (a == "--verbose") verbose = true;
    else files.push_back(a);
  }
  if (files.empty()) {
    std::cerr << "usage: fault_sweep [--sample N] [--at-most N] [--verbose] SCENARIO.json...\n";
    return 2;
  }
  // The store file lives in a directory of its own: every run opens it twice,
  // and each open looks through its directory for temporaries a killed save
  // left behind (a shared temporary directory may hold thousands of files).
  std::string dirTemplate = (std::filesystem::temp_directory_path() / "fault-sweep-XXXXXX").string();
  if (::mkdtemp(dirTemplate.data()) == nullptr) {
    std::perror("fault_sweep: cannot create a temporary directory");
    return 2;
  }
  const std::filesystem::path nvDir = dirTemplate;
  const std::string nvFile = (nvDir / "store.json").string();

  uint64_t points = 0, runs = 0, failed = 0, unmet = 0, storesChanged = 0;
  std::map<std::string, uint64_t> byPoint;  // fault point -> passes swept
  for (const auto &file : files) {
    fwsim::CompiledScenario scenario;
    try {
      scenario = fwsim::compileScenario(fwsim::readBoundedFile(file));
    } catch (const std::exception &e) {
      std::cerr << file << ": " << e.what() << '\n';
      std::filesystem::remove_all(nvDir);
      return 2;
    }
    const std::string name = std::filesystem::path(file).stem().string();
    Outcome clean = runOnce(scenario, nvFile, std::nullopt);
    if (clean.rc != 0 || !clean.runnerError.empty() || !clean.storeError.empty()) {
      std::cerr << name << ": fails without a fault" << (clean.runnerError.empty() ? "" : ": " + clean.runnerError)
                << (clean.storeError.empty() ? "" : "; " + clean.storeError) << '\n';
      ++failed;
      continue;
    }
    for (uint32_t b = 0; b < clean.passes.size(); ++b) {
      const auto &passes = clean.passes[b];
      points += passes.size();
      uint64_t stride = sample;
      if (atMost != 0) stride = std::max<uint64_t>(stride, (passes.size() + atMost - 1) / atMost);
      for (uint64_t k = 0; k < passes.size(); k += stride) {
        Outcome r = runOnce(scenario, nvFile, std::pair{b, k});
        ++runs;
        ++byPoint[std::string(passes[k].point)];
        std::vector<std::string> why;
        if (!r.runnerError.empty()) why.push_back("runner error: " + r.runnerError);
        // A violation of the same kind by the same image as in the clean run is one the scenario expects.
        for (const auto &v : r.violations)
          if (!clean.kinds.count({v.kind, v.image}))
            why.push_back("violation: " + v.kind + " by " + v.image + ": " + v.message);
        for (const auto &l : r.lost) why.push_back("lost: " + l);
        if (!r.storeError.empty()) why.push_back("store: " + r.storeError);
        else
          for (auto &d : storeDamage(clean, r)) why.push_back("store: " + d);
        // The failed pass is named in the run that failed it.
        const bool reached = b < r.passes.size() && k < r.passes[b].size();
        const std::string what = reached ? r.passes[b][k].what : std::string(passes[k].point);
        std::string label = name + ": boot " + std::to_string(b) + " pass " + std::to_string(k) + " (" + what +
                            " fails with " + emu::statusName(passes[k].natural) + ")";
        if (!why.empty()) {
          ++failed;
          std::cerr << label << ":\n";
          for (auto &w : why) std::cerr << "  " << w << '\n';
          continue;
        }
        if (r.rc != 0) ++unmet;
        if (!sameStore(clean.store, r.store)) ++storesChanged;
        if (verbose) std::cerr << label << ": " << (r.rc ? "expectation unmet" : "as the clean run") << '\n';
      }
    }
  }
  std::filesystem::remove_all(nvDir);
  std::string kinds;
  for (const auto &[point, n] : byPoint) kinds += (kinds.empty() ? "" : ", ") + point + " " + std::to_string(n);
  std::printf(
      "fault sweep: %zu scenarios, %llu fault points, %llu runs (%s), %llu failed, %llu with an "
      "expectation unmet (allowed), %llu with a store the drivers wrote differently [%s]\n",
      files.size(), static_cast<unsigned long long>(points), static_cast<unsigned long long>(runs),
      runs == points ? "every point"
      : atMost != 0  ? ("a sample: at most " + std::to_string(atMost) + " per boot").c_str()
                     : ("every " + std::to_string(sample) + "th point").c_str(),
      static_cast<unsigned long long>(failed), static_cast<unsigned long long>(unmet),
      static_cast<unsigned long long>(storesChanged), kinds.c_str());
  return failed ? 1 : 0;
}
