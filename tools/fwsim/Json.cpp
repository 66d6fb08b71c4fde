/*
 * Turns size-limited text into a json value and hands out checked views of it. File and stream
 * input both end in parseBounded, which applies the byte, depth and string limits. A Node pairs a
 * pointer into the parsed document with the path that led there; at, opt and items return child
 * Nodes with longer paths, and the scalar readers check type and range before they convert. A
 * failed check throws a ScenarioError, so a caller gets a usable value or an exception. Nodes own
 * no json, so the document must outlive them.
 */
#include "Json.h"

#include "emu/BoundedJson.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace fwsim {

using nlohmann::json;

// Gives the "got" half of an error message. A string is cut after 40 bytes so that one bad field
// cannot flood the report, and containers are named by kind alone.
std::string describe(const json &j) {
  switch (j.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return j.get<bool>() ? "true" : "false";
    case json::value_t::string: {
      auto s = j.get<std::string>();
      if (s.size() > 40) s = s.substr(0, 40) + "...";
      return "string \"" + s + "\"";
    }
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "number " + j.dump();
    case json::value_t::number_float: return "number " + j.dump();
    case json::value_t::object: return "an object";
    case json::value_t::array: return "an array";
    default: return "a value of another kind";
  }
}

std::optional<json> parseBounded(std::string_view text, std::string &error) {
  return emu::parseJsonWithin(text, {kMaxScenarioBytes, kMaxDepth, kMaxStringBytes}, error);
}

// The error path is empty because no field has been reached yet, so the exception's message is the
// parser's text alone.
json parseBounded(std::string_view text) {
  std::string error;
  auto parsed = parseBounded(text, error);
  if (!parsed) throw ScenarioError("", error);
  return std::move(*parsed);
}

json readBoundedFile(const std::string &path) {
  // Say what is wrong with the path itself before reading: a directory opens
  // on Linux and reports an absurd size, a missing file has a reason.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    throw ScenarioError("", std::string("cannot open the file: ") + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw ScenarioError("", "is a directory, not a scenario file");
  // For a pipe or a device st_size does not tell how much would be read, so the size check below
  // needs a regular file.
  if (!S_ISREG(st.st_mode)) throw ScenarioError("", "is not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ScenarioError("", std::string("cannot open the file: ") + std::strerror(errno));
  // Refuses an oversized file before reading it. readBoundedStream applies the limit again to what
  // is really read, which covers a file that grows after the stat.
  if (static_cast<uint64_t>(st.st_size) > kMaxScenarioBytes)
    throw ScenarioError("", "file is " + std::to_string(static_cast<uint64_t>(st.st_size)) + " bytes; at most " +
                                std::to_string(kMaxScenarioBytes) + " are accepted");
  return readBoundedStream(in);
}

json readBoundedStream(std::istream &in) {
  std::string text;
  // Asks for one byte past the limit: exactly kMaxScenarioBytes is accepted, and one byte more
  // proves the input too long without reading the rest.
  if (!emu::readUpTo(in, kMaxScenarioBytes + 1, text)) throw ScenarioError("", "cannot read the input");
  if (text.size() > kMaxScenarioBytes)
    throw ScenarioError("", "input is more than " + std::to_string(kMaxScenarioBytes) + " bytes; at most " +
                                std::to_string(kMaxScenarioBytes) + " are accepted");
  return parseBounded(text);
}

void Node::fail(const std::string &expected) const {
  throw ScenarioError(path_, "expected " + expected + ", got " + describe(*j_));
}

Node Node::at(const std::string &key) const {
  if (!j_->is_object()) fail("an object");
  auto it = j_->find(key);
  if (it == j_->end()) throw ScenarioError(path_, "missing field \"" + key + "\"");
  return Node(*it, path_ + "." + key);
}

std::optional<Node> Node::opt(const std::string &key) const {
  if (!j_->is_object()) fail("an object");
  auto it = j_->find(key);
  // An explicit null counts as absent here, whereas at() returns a Node for it.
  if (it == j_->end() || it->is_null()) return std::nullopt;
  return Node(*it, path_ + "." + key);
}

void Node::onlyKeys(std::initializer_list<const char *> allowed) const {
  if (!j_->is_object()) fail("an object");
  for (auto it = j_->begin(); it != j_->end(); ++it) {
    if (std::none_of(allowed.begin(), allowed.end(), [&](const char *a) { return it.key() == a; })) {
      std::string list;
      for (auto *a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
      throw ScenarioError(path_ + "." + it.key(), "unknown field (known here: " + list + ")");
    }
  }
}

std::vector<std::string> Node::keys() const {
  if (!j_->is_object()) fail("an object");
  std::vector<std::string> k;
  for (auto it = j_->begin(); it != j_->end(); ++it) k.push_back(it.key());
  return k;
}

std::vector<Node> Node::items(size_t maxItems) const {
  if (!j_->is_array()) fail("an array");
  // The count is checked before the reserve, so an overlong array costs no allocation.
  if (j_->size() > maxItems) fail("an array of at most " + std::to_string(maxItems) + " items");
  std::vector<Node> v;
  v.reserve(j_->size());
  for (size_t i = 0; i < j_->size(); ++i) v.emplace_back((*j_)[i], path_ + "[" + std::to_string(i) + "]");
  return v;
}

// Writes bounds below 4096 in decimal and larger ones in hex: 0 and 65536 give "an integer
// 0..0x10000".
static std::string rangeText(uint64_t min, uint64_t max) {
  auto hex = [](uint64_t v) {
    std::ostringstream o;
    if (v < 4096) o << v;
    else o << "0x" << std::hex << std::uppercase << v;
    return o.str();
  };
  return "an integer " + hex(min) + ".." + hex(max);
}

uint64_t Node::u64(uint64_t min, uint64_t max) const {
  uint64_t v = 0;
  // is_number_integer is true for unsigned values too, so this test must come first; otherwise a
  // value above INT64_MAX would be read through int64_t.
  if (j_->is_number_unsigned()) {
    v = j_->get<uint64_t>();
  } else if (j_->is_number_integer()) {
    auto s = j_->get<int64_t>();
    if (s < 0) fail(rangeText(min, max));
    v = static_cast<uint64_t>(s);
  } else if (j_->is_string()) {
    const auto &s = j_->get_ref<const std::string &>();
    bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    std::string digits = hex ? s.substr(2) : s;
    // Sixteen hex digits fit in 64 bits, but twenty decimal digits may not: "18446744073709551616"
    // passes this check and makes stoull throw, which is turned into the same range error below.
    if (digits.empty() || digits.size() > (hex ? 16u : 20u)) fail(rangeText(min, max));
    // stoull alone would accept leading blanks or a sign and stop at the first bad character, so
    // "-1" would wrap and "12zz" would read as 12.
    for (char c : digits)
      if (!(hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c))))
        fail(rangeText(min, max));
    try {
      v = std::stoull(digits, nullptr, hex ? 16 : 10);
    } catch (const std::exception &) {
      fail(rangeText(min, max));
    }
  } else {
    fail(rangeText(min, max));
  }
  if (v < min || v > max) fail(rangeText(min, max));
  return v;
}

bool Node::boolean() const {
  if (!j_->is_boolean()) fail("true or false");
  return j_->get<bool>();
}

std::string Node::str(size_t maxLen) const {
  if (!j_->is_string()) fail("a string");
  const auto &s = j_->get_ref<const std::string &>();
  if (s.size() > maxLen) fail("a string of at most " + std::to_string(maxLen) + " characters");
  return s;
}

std::vector<uint8_t> Node::bytes(size_t maxLen) const {
  std::vector<uint8_t> out;
  if (j_->is_array()) {
    // items() limits the count to maxLen, and u64 keeps each element in 0..255, so the cast loses
    // nothing.
    for (auto &item : items(maxLen)) out.push_back(static_cast<uint8_t>(item.u64(0, 255)));
    return out;
  }
  if (!j_->is_string()) fail("bytes: a hex string or an array of integers 0..255");
  std::string digits;
  // Separators are dropped wherever they stand, so "0A-1B FF" becomes "0A1BFF" and gives three
  // bytes. A "0x" prefix fails on the x.
  for (char c : j_->get_ref<const std::string &>()) {
    if (c == ' ' || c == '-' || c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) fail("bytes: a hex string such as \"0A 1B FF\"");
    digits += c;
  }
  if (digits.size() % 2) fail("bytes: an even number of hex digits");
  if (digits.size() / 2 > maxLen) fail("at most " + std::to_string(maxLen) + " bytes");
  for (size_t i = 0; i < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace fwsim
