// The --nvram file: checked before the first boot (so that a bad path is found
// before the run, not after it), loaded, and saved after the last boot without
// changing its permissions.
#pragma once

#include <stdexcept>
#include <string>

#include "emu/NvStore.h"

namespace fwsim {

// A command-line option whose value cannot be used; reported as
// "fwsim run: <message>", exit status 2.
class OptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Loads the store from `path` (an empty store when the file does not exist
// yet) after checking that the file can be saved there afterwards. Throws
// OptionError naming the option, the path and the system's reason.
emu::NvStore loadNvramFile(const std::string &path);
// Saves the store atomically, keeping the permissions of the file it replaces.
void saveNvramFile(const emu::NvStore &store, const std::string &path);

}  // namespace fwsim
