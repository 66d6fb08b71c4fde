#include "NvramFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fwsim {

namespace {

[[noreturn]] void fail(const std::string &path, const std::string &why) {
  throw OptionError("--nvram " + path + ": " + why);
}

std::string parentOf(const std::string &path) {
  auto parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

}  // namespace

emu::NvStore loadNvramFile(const std::string &path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) fail(path, std::strerror(errno));
    // Not there yet: it is created after the boot, so its directory must take it.
    auto dir = parentOf(path);
    struct stat ds {};
    if (stat(dir.c_str(), &ds) != 0) fail(path, "directory " + dir + ": " + std::strerror(errno));
    if (!S_ISDIR(ds.st_mode)) fail(path, dir + " is not a directory");
    if (access(dir.c_str(), W_OK | X_OK) != 0) fail(path, "directory " + dir + ": " + std::strerror(errno));
    return {};
  }
  if (S_ISDIR(st.st_mode)) fail(path, "is a directory; give a file name for the store");
  if (!S_ISREG(st.st_mode)) fail(path, "is not a regular file");
  // The permission bits, not access(): a user who made the file read-only
  // keeps it as it is, even when fwsim runs as root.
  if ((st.st_mode & 0222) == 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    fail(path, std::string("is read-only (mode ") + mode +
                   "); the store is saved there after the boot, so make it writable or give another file");
  }
  if (access(path.c_str(), R_OK | W_OK) != 0) fail(path, std::strerror(errno));
  try {
    return emu::NvStore::loadFile(path);
  } catch (const std::exception &e) {
    fail(path, e.what());
  }
}

void saveNvramFile(const emu::NvStore &store, const std::string &path) {
  struct stat st {};
  bool existed = stat(path.c_str(), &st) == 0;
  store.saveFile(path);
  if (existed) chmod(path.c_str(), st.st_mode & 07777);
}

}  // namespace fwsim
