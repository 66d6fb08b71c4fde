// The fuzz targets outside the fuzz build: runs each input given (files, or
// every file in the directories given) once, as libFuzzer would run a corpus,
// so the ordinary builds check every corpus entry and every past finding.
//
// With --differential, each input boots twice, on the host build's shared
// objects and on the .efi files, and the two stable traces must agree as the
// image-kind differential test requires (TraceComparison.h): the shipped
// images behave like the host images on every input the fuzzer kept. A
// difference, or a target none of whose inputs boots, fails the run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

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

}  // namespace

int main(int argc, char **argv) {
  namespace fs = std::filesystem;
  bool differential = false;
  size_t runs = 0, booted = 0, differing = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--differential") == 0) {
      differential = true;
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
      if (differential) {
        if (!sameOnBothKinds(f, data, booted)) ++differing;
      } else {
        LLVMFuzzerTestOneInput(data.data(), data.size());
      }
      ++runs;
    }
  }
  if (!differential) {
    std::printf("ran %zu inputs\n", runs);
    return runs ? 0 : 2;
  }
  std::printf("ran %zu inputs on both image kinds: %zu booted, %zu differ\n", runs, booted, differing);
  if (!booted) std::fprintf(stderr, "no input booted: nothing was compared\n");
  return differing ? 1 : booted ? 0 : 2;
}
