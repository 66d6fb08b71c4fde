#include "emu/BoundedJson.h"

#include <algorithm>

namespace emu {

using nlohmann::json;

bool readUpTo(std::istream &in, size_t maxBytes, std::string &text) {
  text.clear();
  char piece[64 * 1024];
  while (text.size() < maxBytes) {
    const size_t want = std::min(sizeof piece, maxBytes - text.size());
    in.read(piece, static_cast<std::streamsize>(want));
    if (in.bad()) return false;
    text.append(piece, static_cast<size_t>(in.gcount()));
    if (static_cast<size_t>(in.gcount()) < want) break;  // end of the input
  }
  return true;
}

json parseJsonWithin(const std::string &text, const JsonLimits &limits) {
  if (text.size() > limits.maxBytes)
    throw JsonLimitError("input is " + std::to_string(text.size()) + " bytes; at most " +
                         std::to_string(limits.maxBytes) + " are accepted");
  // The callback sees every value with its depth: refuse deep nesting and long
  // strings while parsing. The parser itself does not recurse, but copying or
  // destroying a value thousands of levels deep would.
  json::parser_callback_t check = [&limits](int depth, json::parse_event_t event, json &parsed) {
    if (depth > limits.maxDepth)
      throw JsonLimitError("nesting deeper than " + std::to_string(limits.maxDepth) + " levels");
    if ((event == json::parse_event_t::value || event == json::parse_event_t::key) && parsed.is_string() &&
        parsed.get_ref<const std::string &>().size() > limits.maxStringBytes)
      throw JsonLimitError("a string longer than " + std::to_string(limits.maxStringBytes) + " bytes");
    return true;
  };
  try {
    return json::parse(text, check);
  } catch (const json::exception &e) {
    // A syntax error, or a number beyond what a double holds (1E400), which
    // the reader refuses as it parses with an error of its own kind. Either
    // way the message is cut to start at what went wrong.
    std::string what = e.what();
    size_t p = std::string::npos;
    for (const char *marker : {"parse error", "number overflow"})
      if (p == std::string::npos) p = what.find(marker);
    throw JsonLimitError("not valid JSON: " + (p == std::string::npos ? what : what.substr(p)));
  }
}

}  // namespace emu
