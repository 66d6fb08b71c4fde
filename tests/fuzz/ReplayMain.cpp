// The fuzz targets outside the fuzz build: runs each input given (files, or
// every file in the directories given) once, as libFuzzer would run a corpus,
// so the ordinary builds check every corpus entry and every past finding.
//
// With --differential, each input boots twice, on the host build's shared
// objects and on the .efi files, and the two stable traces must agree as the
// image-kind differential test requires (TraceComparison.h): the shipped
// images behave like the host images on every input the fuzzer kept. A
// difference, or a target none of whose inputs boots, fails the run.
//
// With --every-model, each input boots with the target's list of the
// notebook's models and with every model attached, and what the drivers did
// must agree (docs/fuzzing.md, "The targets' machines against the notebook").
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "FuzzBoot.h"
#include "TraceComparison.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// The input's boots on both kinds; false when their traces differ.
bool sameOnBothKinds(const std::filesystem::path &f, const std::vector<uint8_t> &data, size_t &booted) {
  std::ostringstream so, efi;
  fuzz::captureTraces(&so, emu::ImageKind::So);
  LLVMFuzzerTestOneInput(data.data(), data.size());
  fuzz::captureTraces(&efi, emu::ImageKind::Efi);
  LLVMFuzzerTestOneInput(data.data(), data.size());
  fuzz::captureTraces(nullptr, emu::ImageKind::So);
  auto a = fwsim_test::traceRecords(so.str()), b = fwsim_test::traceRecords(efi.str());
  if (!a.empty() || !b.empty()) ++booted;
  auto diffs = fwsim_test::traceDifferences(a, b);
  if (diffs.empty()) return true;
  std::fprintf(stderr, "%s: the .efi images' trace differs from the shared objects'\n", f.c_str());
  for (const auto &d : diffs) std::fprintf(stderr, "%s\n", d.c_str());
  return false;
}

// The stable names that count objects of the whole boot ("h#7", "pool#12",
// "hob#3", "addr#2"), numbered again in the order the drivers' records first
// name them: the models a machine has make handles and blocks of their own,
// which shift the boot's numbering but not what the drivers do with theirs.
class Renumbering {
 public:
  void apply(nlohmann::json &v, const std::string &key = {}) {
    if (v.is_object()) {
      for (auto it = v.begin(); it != v.end(); ++it) apply(it.value(), it.key());
    } else if (v.is_array()) {
      for (auto &e : v) apply(e, key);
    } else if (v.is_string()) {
      v = text(v.get<std::string>());
    } else if (v.is_number_integer() && (key == "handle" || key == "agent" || key == "controller")) {
      v = number("h", v.get<uint64_t>());
    }
  }

 private:
  uint64_t number(const std::string &kind, uint64_t n) {
    auto &names = seen_[kind];
    auto [it, added] = names.try_emplace(n, names.size() + 1);
    return it->second;
  }
  std::string text(const std::string &s) {
    if (s.find('#') == std::string::npos) return s;
    static const std::regex counted(R"(\b(h|pool|pages|hob|addr)#([0-9]+))");
    std::string out;
    size_t last = 0;
    for (auto it = std::sregex_iterator(s.begin(), s.end(), counted); it != std::sregex_iterator(); ++it) {
      const std::string kind = (*it)[1].str();
      out += s.substr(last, it->position() - last) + kind + "#" +
             std::to_string(number(kind, std::stoull((*it)[2].str())));
      last = it->position() + it->length();
    }
    return out + s.substr(last);
  }
  std::map<std::string, std::map<uint64_t, uint64_t>> seen_;
};

// What the drivers did in one input's boots: the records attributed to an
// image, not to the platform's own set-up or the models' work, with the
// boot-wide numbering taken out.
std::vector<nlohmann::json> driverRecords(const std::string &jsonl) {
  std::vector<nlohmann::json> out;
  Renumbering names;
  for (auto &r : fwsim_test::traceRecords(jsonl)) {
    const std::string image = r.value("image", "");
    if (image == "platform" || image == "test" || image.empty()) continue;
    r.erase("seq");  // numbered among all the boot's records
    names.apply(r);
    out.push_back(std::move(r));
  }
  return out;
}

// Each input's stable trace on the host images, one string per input.
std::vector<std::string> tracesOf(const std::vector<std::vector<uint8_t>> &inputs) {
  std::vector<std::string> out;
  for (const auto &data : inputs) {
    std::ostringstream trace;
    fuzz::captureTraces(&trace, emu::ImageKind::So);
    LLVMFuzzerTestOneInput(data.data(), data.size());
    fuzz::captureTraces(nullptr, emu::ImageKind::So);
    out.push_back(trace.str());
  }
  return out;
}

// The target's model list against the whole notebook: each input boots as
// the target builds its machine (only the models its drivers reach) and, in a
// child process whose targets compile their scenario with every model
// attached (FUZZ_EVERY_MODEL), as the notebook is; the drivers' records must
// agree. A difference is a model the list leaves out that the drivers reach:
// the target would fuzz a machine unlike the notebook. Returns the inputs
// that differ, or -1 when the child could not run.
int everyModelDifferences(const std::vector<std::filesystem::path> &files,
                          const std::vector<std::vector<uint8_t>> &inputs, size_t &booted) {
  char path[] = "/tmp/fuzz-every-model-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return -1;
  close(fd);
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    setenv("FUZZ_EVERY_MODEL", "1", 1);
    std::ofstream out(path, std::ios::binary);
    for (const auto &t : tracesOf(inputs)) {
      out << t.size() << '\n' << t;
    }
    out.close();
    std::_Exit(out ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::remove(path);
    return -1;
  }
  std::vector<std::string> everyModel;
  {
    std::ifstream in(path, std::ios::binary);
    for (size_t size = 0; in >> size;) {
      in.get();
      std::string t(size, '\0');
      in.read(t.data(), static_cast<std::streamsize>(size));
      everyModel.push_back(std::move(t));
    }
  }
  std::remove(path);
  std::vector<std::string> listed = tracesOf(inputs);
  if (everyModel.size() != listed.size()) return -1;
  if (!fuzz::listsModels()) {
    std::printf(
        "the target lists none of the notebook's models (its machine is built from its input): "
        "nothing to compare\n");
    return -2;
  }
  int differing = 0;
  for (size_t i = 0; i < listed.size(); ++i) {
    auto a = driverRecords(listed[i]), b = driverRecords(everyModel[i]);
    if (!a.empty() || !b.empty()) ++booted;
    auto diffs = fwsim_test::traceDifferences(a, b);
    if (diffs.empty()) continue;
    ++differing;
    std::fprintf(stderr, "%s: the drivers do otherwise with every model attached than with the target's list\n",
                 files[i].c_str());
    // Told as the two machines, not as the image kinds the comparison names.
    for (auto d : diffs) {
      for (auto [from, to] : {std::pair{"  so:  ", "  the target's models: "},
                              {"  efi: ", "  every model:         "},
                              {"so has", "the target's models give"},
                              {", efi ", ", every model "}})
        if (auto at = d.find(from); at != std::string::npos) d.replace(at, std::strlen(from), to);
      std::fprintf(stderr, "%s\n", d.c_str());
    }
  }
  return differing;
}

}  // namespace

int main(int argc, char **argv) {
  namespace fs = std::filesystem;
  bool differential = false, everyModel = false;
  size_t runs = 0, booted = 0, differing = 0;
  std::vector<fs::path> allFiles;
  std::vector<std::vector<uint8_t>> allInputs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--differential") == 0) {
      differential = true;
      continue;
    }
    if (std::strcmp(argv[i], "--every-model") == 0) {
      everyModel = true;
      continue;
    }
    if (argv[i][0] == '-') continue;  // libFuzzer flags mean nothing here
    std::vector<fs::path> files;
    if (fs::is_directory(argv[i])) {
      for (const auto &e : fs::directory_iterator(argv[i]))
        if (e.is_regular_file()) files.push_back(e.path());
    } else {
      files.emplace_back(argv[i]);
    }
    std::sort(files.begin(), files.end());
    for (const auto &f : files) {
      std::ifstream in(f, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "cannot read %s\n", f.c_str());
        return 2;
      }
      std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (everyModel) {
        allFiles.push_back(f);
        allInputs.push_back(std::move(data));
      } else if (differential) {
        if (!sameOnBothKinds(f, data, booted)) ++differing;
      } else {
        LLVMFuzzerTestOneInput(data.data(), data.size());
      }
      ++runs;
    }
  }
  if (everyModel) {
    int d = everyModelDifferences(allFiles, allInputs, booted);
    if (d == -2) return 0;
    if (d < 0) {
      std::fprintf(stderr, "the boots with every model attached did not run\n");
      return 2;
    }
    std::printf("ran %zu inputs with the target's models and with every model: %zu booted, %d differ\n", runs, booted,
                d);
    if (!booted) std::fprintf(stderr, "no input booted: nothing was compared\n");
    return d ? 1 : booted ? 0 : 2;
  }
  if (!differential) {
    std::printf("ran %zu inputs\n", runs);
    return runs ? 0 : 2;
  }
  std::printf("ran %zu inputs on both image kinds: %zu booted, %zu differ\n", runs, booted, differing);
  if (!booted) std::fprintf(stderr, "no input booted: nothing was compared\n");
  return differing ? 1 : booted ? 0 : 2;
}
