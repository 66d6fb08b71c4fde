// The non-volatile store file as fwsim --nvram finds it on disk: any bytes.
// Loading gives a store or an error that names the file and the problem; a
// store that loads must save and load again to the same content. The input is
// read and written as the file's text, without the file: what the file system
// adds (opening, the size limit's read, the atomic rename) does not depend on
// the bytes, and a file written, renamed and read again per input would be
// nearly all of a run (the NV store and report tests cover the files).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzBoot.h"
#include "emu/Guid.h"
#include "emu/NvStore.h"

namespace {
void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
  }
}
// The name errors give the input by (any name: only that it is named is checked).
const std::string kPath = "fuzz-input/store.json";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  emu::NvStore nv;
  try {
    nv = emu::NvStore::fromText(text, kPath);
  } catch (const std::runtime_error &e) {
    check(std::string(e.what()).find(kPath) != std::string::npos, "the error does not name the file");
    return 0;
  }
  emu::NvStore again = emu::NvStore::fromText(nv.toText(), kPath);
  check(again.blobs == nv.blobs && again.variables.size() == nv.variables.size(), "the store did not survive a save");
  for (size_t i = 0; i < nv.variables.size(); ++i)
    check(again.variables[i].name == nv.variables[i].name && again.variables[i].guid == nv.variables[i].guid &&
              again.variables[i].data == nv.variables[i].data &&
              again.variables[i].attributes == nv.variables[i].attributes,
          "a variable changed in a save and load");
  return 0;
}
