// Reading scenario JSON with a path for every value, so that a bad field is
// reported as "<file>: <json path>: expected <what>, got <what>". Parsing is
// bounded: file size, nesting depth and string lengths are limited, so a
// hostile file gives an error, never a crash.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace fwsim {

// A scenario error: the JSON path of the bad field and what was expected.
class ScenarioError : public std::runtime_error {
 public:
  ScenarioError(std::string path, std::string message)
      : std::runtime_error(path.empty() ? message : path + ": " + message), path_(std::move(path)) {}
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

inline constexpr size_t kMaxScenarioBytes = 4u << 20;  // 4 MiB
inline constexpr int kMaxDepth = 32;
inline constexpr size_t kMaxStringBytes = 64u << 10;

// Parses text with the limits above; throws ScenarioError.
nlohmann::json parseBounded(std::string_view text);
// The same without throwing: the value, or nothing with the message the
// ScenarioError would carry in `error` (a fuzz target meets mostly text that
// is not JSON, and unwinding costs more than the parse under the sanitizers).
std::optional<nlohmann::json> parseBounded(std::string_view text, std::string &error);
// Reads and parses a file with the limits above; throws ScenarioError.
nlohmann::json readBoundedFile(const std::string &path);
// Reads and parses a stream (standard input for "-") with the same limits.
nlohmann::json readBoundedStream(std::istream &in);

class Node {
 public:
  Node(const nlohmann::json &j, std::string path) : j_(&j), path_(std::move(path)) {}

  const std::string &path() const { return path_; }
  const nlohmann::json &raw() const { return *j_; }

  bool isObject() const { return j_->is_object(); }
  bool isArray() const { return j_->is_array(); }
  bool isString() const { return j_->is_string(); }
  bool isNull() const { return j_->is_null(); }
  bool has(const std::string &key) const { return j_->is_object() && j_->contains(key); }

  // Object access. `at` requires the key; `opt` returns nothing when absent.
  Node at(const std::string &key) const;
  std::optional<Node> opt(const std::string &key) const;
  // Fails on any key not in `allowed` (catches typos).
  void onlyKeys(std::initializer_list<const char *> allowed) const;
  std::vector<std::string> keys() const;

  // Arrays
  std::vector<Node> items(size_t maxItems = 100000) const;

  // Scalars. Integers may be JSON numbers or strings in decimal or 0x-hex.
  uint64_t u64(uint64_t min = 0, uint64_t max = UINT64_MAX) const;
  bool boolean() const;
  std::string str(size_t maxLen = 4096) const;
  // Bytes: a hex string ("0A 1b ff", spaces and dashes ignored) or an array of 0..255.
  std::vector<uint8_t> bytes(size_t maxLen = 1u << 20) const;

  [[noreturn]] void fail(const std::string &expected) const;

 private:
  const nlohmann::json *j_;
  std::string path_;
};

std::string describe(const nlohmann::json &j);

}  // namespace fwsim
