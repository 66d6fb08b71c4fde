// The non-volatile store file as fwsim --nvram finds it on disk: any bytes.
// Loading gives a store or an error that names the file and the problem;
// a store that loads must save and load again to the same content.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzBoot.h"
#include "emu/NvStore.h"

namespace {
void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
  }
}
// The file every input is written to, in a directory of its own (removed when
// the process ends): loading and saving look through the store's directory for
// temporaries a killed run left, and a shared temporary directory can hold
// hundreds of files, whose listing would cost more than the rest of a run.
struct Scratch {
  std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-nvstore-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "cannot make the scratch directory");
    return std::filesystem::path(pattern);
  }();
  std::string path = (dir / "store.json").string();
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const Scratch scratch;
  const std::string &path = scratch.path;
  FILE *f = std::fopen(path.c_str(), "wb");
  check(f != nullptr, "cannot write the scratch file");
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  emu::NvStore nv;
  try {
    nv = emu::NvStore::loadFile(path);
  } catch (const std::runtime_error &e) {
    check(std::string(e.what()).find(path) != std::string::npos, "the error does not name the file");
    return 0;
  }
  nv.saveFile(path);
  emu::NvStore again = emu::NvStore::loadFile(path);
  check(again.blobs == nv.blobs && again.variables.size() == nv.variables.size(), "the store did not survive a save");
  for (size_t i = 0; i < nv.variables.size(); ++i)
    check(again.variables[i].name == nv.variables[i].name && again.variables[i].data == nv.variables[i].data &&
              again.variables[i].attributes == nv.variables[i].attributes,
          "a variable changed in a save and load");
  return 0;
}
