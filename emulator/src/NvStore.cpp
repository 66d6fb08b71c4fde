// The non-volatile store as a JSON file:
//   {"format": "fwsim-nvstore", "version": 1,
//    "variables": [{"name": "Setup", "guid": "EC87D643-...", "attributes": 7, "data": "00ff..."}],
//    "blobs": {"nic.nvram": "a5a5..."}}
// Loading is strict: anything unexpected is an error with a one-line reason.
#include "emu/NvStore.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "emu/BoundedJson.h"
#include "emu/Guid.h"
#include "emu/Text.h"

namespace emu {

namespace {
constexpr const char *kFormat = "fwsim-nvstore";
constexpr int kVersion = 1;
// A store file is a few levels deep (object, list, object, value); the limits
// leave room for every variable a platform keeps and refuse hostile files
// before they are built in memory. Hex doubles the bytes of a variable or a
// blob, so a string may be twice the largest blob.
constexpr JsonLimits kStoreLimits{.maxBytes = 64u << 20, .maxDepth = 8, .maxStringBytes = 32u << 20};

// where is empty for faults of the file as a whole. Otherwise a message reads like "NvStore
// nv.json: variables[2].guid: not a GUID ...".
[[noreturn]] void fail(const std::string &path, const std::string &where, const std::string &why) {
  throw std::runtime_error("NvStore " + path + ": " + (where.empty() ? "" : where + ": ") + why);
}

// Rejects unknown fields, so a misspelled optional one is reported instead of ignored. Missing
// fields are left to the caller, which also has to check first that o is an object, as key()
// throws on array elements.
void onlyKeys(const nlohmann::json &o, std::initializer_list<const char *> keys, const std::string &path,
              const std::string &where) {
  for (auto it = o.begin(); it != o.end(); ++it) {
    bool known = false;
    for (const char *k : keys) known = known || it.key() == k;
    if (!known) fail(path, where, "unknown field \"" + it.key() + "\"");
  }
}

// A save writes "<path>.tmp.<pid>" and renames it over the store. A run killed
// in between leaves that file behind; the next run that opens the store removes
// the ones whose writer is gone (a live writer's file is left to it).
void removeStaleTemporaries(const std::string &path) {
  namespace fs = std::filesystem;
  fs::path store(path);
  // A bare file name has an empty parent path, which directory_iterator could not open.
  fs::path dir = store.has_parent_path() ? store.parent_path() : fs::path(".");
  const std::string prefix = store.filename().string() + ".tmp.";
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string pidText = name.substr(prefix.size());
    // Nine digits at most keep the number below the 32-bit limit (999999999 < 2147483647), so
    // neither stol nor the cast can overflow.
    if (pidText.find_first_not_of("0123456789") != std::string::npos || pidText.size() > 9) continue;
    pid_t pid = static_cast<pid_t>(std::stol(pidText));
    // Signal 0 tests for existence without sending anything. EPERM also means that the process
    // exists, so ESRCH alone marks the writer as gone. Pid 0 would address the caller's own
    // process group, so it is not probed and its file is removed.
    if (pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH)) continue;
    std::error_code rm;
    // Failure to remove is ignored: a leftover must not stop the store from being opened.
    fs::remove(e.path(), rm);
  }
}

std::vector<uint8_t> bytesOf(const nlohmann::json &v, const std::string &path, const std::string &where) {
  std::vector<uint8_t> out;
  if (!v.is_string() || !parseHexBytes(v.get<std::string>(), out)) fail(path, where, "not a hex byte string");
  return out;
}
}  // namespace

NvStore NvStore::loadFile(const std::string &path) {
  removeStaleTemporaries(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(path, "", "cannot open the file");
  // Read at most one byte past the size limit: an oversized file is refused
  // without reading all of it.
  std::string text;
  if (!readUpTo(in, kStoreLimits.maxBytes + 1, text)) fail(path, "", "cannot read the file");
  return fromText(text, path);
}

NvStore NvStore::fromText(const std::string &text, const std::string &path) {
  std::string error;
  auto parsed = parseJsonWithin(text, kStoreLimits, error);
  if (!parsed) fail(path, "", error);
  nlohmann::json j = std::move(*parsed);
  if (!j.is_object()) fail(path, "", "the top level is not an object");
  onlyKeys(j, {"format", "version", "variables", "blobs"}, path, "");
  if (!j.contains("format") || j["format"] != kFormat) fail(path, "format", std::string("must be \"") + kFormat + "\"");
  if (!j.contains("version") || !j["version"].is_number_integer() || j["version"] != kVersion)
    fail(path, "version", "must be " + std::to_string(kVersion));

  NvStore nv;
  std::set<std::pair<std::u16string, std::string>> seen;
  // Refer to the values read, never copy them: a copy of a JSON value is as
  // deep a recursion as the value is deep.
  static const nlohmann::json kNoVariables = nlohmann::json::array();
  const nlohmann::json &vars = j.contains("variables") ? j["variables"] : kNoVariables;
  if (!vars.is_array()) fail(path, "variables", "not an array");
  for (size_t i = 0; i < vars.size(); ++i) {
    const auto &v = vars[i];
    std::string where = "variables[" + std::to_string(i) + "]";
    if (!v.is_object()) fail(path, where, "not an object");
    onlyKeys(v, {"name", "guid", "attributes", "data"}, path, where);
    StoredVariable sv;
    if (!v.contains("name") || !v["name"].is_string() || !fromUtf8(v["name"].get<std::string>(), sv.name) ||
        sv.name.empty() || sv.name.find(u'\0') != std::u16string::npos)
      fail(path, where + ".name", "not a non-empty UTF-8 string");
    auto g = v.contains("guid") && v["guid"].is_string() ? parseGuid(v["guid"].get<std::string>()) : std::nullopt;
    if (!g) fail(path, where + ".guid", "not a GUID (8-4-4-4-12 hex digits)");
    sv.guid = *g;
    if (!v.contains("attributes") || !v["attributes"].is_number_unsigned())
      fail(path, where + ".attributes", "not an unsigned number");
    uint64_t a = v["attributes"].get<uint64_t>();
    // Only non-volatile variables with boot-service access are stored.
    if (a != 3 && a != 7) fail(path, where + ".attributes", "must be 3 or 7 (non-volatile, boot-service access)");
    sv.attributes = static_cast<uint32_t>(a);
    if (!v.contains("data")) fail(path, where + ".data", "missing");
    sv.data = bytesOf(v["data"], path, where + ".data");
    if (sv.data.empty()) fail(path, where + ".data", "a stored variable has at least one byte");
    if (!seen.insert({sv.name, toString(sv.guid)}).second) fail(path, where, "duplicate variable");
    nv.variables.push_back(std::move(sv));
  }
  if (j.contains("blobs")) {
    const auto &b = j["blobs"];
    if (!b.is_object()) fail(path, "blobs", "not an object");
    for (auto it = b.begin(); it != b.end(); ++it) nv.blobs[it.key()] = bytesOf(it.value(), path, "blobs." + it.key());
  }
  return nv;
}

std::string NvStore::toText() const {
  nlohmann::json vars = nlohmann::json::array();
  for (const auto &v : variables) {
    vars.push_back({{"name", toUtf8(v.name)},
                    {"guid", toString(v.guid)},
                    {"attributes", v.attributes},
                    {"data", hexBytes(v.data)}});
  }
  nlohmann::json blobsJson = nlohmann::json::object();
  for (const auto &[k, b] : blobs) blobsJson[k] = hexBytes(b);
  nlohmann::json j = {{"format", kFormat}, {"version", kVersion}, {"variables", vars}, {"blobs", blobsJson}};
  return j.dump(2) + '\n';
}

void NvStore::saveFile(const std::string &path) const {
  const std::string text = toText();
  // Write a new file next to the target and rename it over: a reader sees the
  // old store or the new one, never half of one.
  removeStaleTemporaries(path);
  std::string tmp = path + ".tmp." + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("NvStore " + path + ": cannot write " + tmp);
    out << text;
    out.flush();
    if (!out) {
      std::remove(tmp.c_str());
      throw std::runtime_error("NvStore " + path + ": write to " + tmp + " failed");
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    throw std::runtime_error("NvStore " + path + ": cannot rename " + tmp + " over it");
  }
}

}  // namespace emu
