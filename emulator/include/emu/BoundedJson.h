// Reading JSON that comes from outside the process (scenario files, NV store
// files) within limits: total size, nesting depth and string length are
// checked while parsing, before anything large or deep is built, so a hostile
// file gives an error that names the limit, never a crash.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace emu {

struct JsonLimits {
  size_t maxBytes;
  int maxDepth;
  size_t maxStringBytes;
};

// A limit was passed or the text is not JSON; the message says which.
class JsonLimitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads at most maxBytes bytes of the stream into text, in pieces: a caller
// asks for one byte past its limit to tell an oversized input without reading
// all of it, and a small input costs only its own size. False on a read error.
bool readUpTo(std::istream &in, size_t maxBytes, std::string &text);

// Parses text within the limits: the value, or nothing with what is wrong in
// `error` (the limit passed, or the reader's syntax error). Nothing is thrown,
// so that a caller that meets many bad inputs (a fuzz target) pays for no
// unwinding.
std::optional<nlohmann::json> parseJsonWithin(std::string_view text, const JsonLimits &limits, std::string &error);
// The same; throws JsonLimitError with that message.
nlohmann::json parseJsonWithin(std::string_view text, const JsonLimits &limits);

}  // namespace emu
