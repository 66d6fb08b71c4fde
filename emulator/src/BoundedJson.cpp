#include "emu/BoundedJson.h"

#include <algorithm>
#include <vector>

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

namespace {

// Builds the value from the reader's events, checking the limits as each
// event arrives: a container opened with more than maxDepth around it, a key
// or scalar with more than maxDepth around it, or a string or key longer than
// maxStringBytes ends the parse before anything deeper or larger is built.
// The reader itself does not recurse, but copying or destroying a value
// thousands of levels deep would. Nothing is thrown: the reader reports a
// syntax error with its exception object, which is only read, and the builder
// stops it by returning false, so that a bad input costs no unwinding.
class BoundedBuilder {
 public:
  BoundedBuilder(json &root, const JsonLimits &limits, std::string &error)
      : root_(root), limits_(limits), error_(error) {}

  bool null() { return scalar(json(nullptr)); }
  bool boolean(bool v) { return scalar(json(v)); }
  bool number_integer(json::number_integer_t v) { return scalar(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return scalar(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t &) { return scalar(json(v)); }
  bool binary(json::binary_t &v) { return scalar(json(std::move(v))); }  // JSON text has none
  bool string(json::string_t &v) {
    if (!shallowEnough() || !shortEnough(v)) return false;
    place(json(std::move(v)));
    return true;
  }

  bool start_object(size_t) { return open(json::value_t::object); }
  bool start_array(size_t) { return open(json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t &k) {
    if (!shallowEnough() || !shortEnough(k)) return false;
    slot_ = &(*open_.back())[std::move(k)];
    return true;
  }

  bool parse_error(size_t, const std::string &, const json::exception &e) {
    // A syntax error, or a number beyond what a double holds (1E400), which
    // the reader refuses with an error of its own kind. Either way the
    // message is cut to start at what went wrong.
    std::string_view what = e.what();
    size_t p = std::string_view::npos;
    for (const char *marker : {"parse error", "number overflow"})
      if (p == std::string_view::npos) p = what.find(marker);
    error_ = "not valid JSON: ";
    error_ += p == std::string_view::npos ? what : what.substr(p);
    return false;
  }

 private:
  bool shallowEnough() {
    if (open_.size() <= static_cast<size_t>(std::max(limits_.maxDepth, 0))) return true;
    error_ = "nesting deeper than " + std::to_string(limits_.maxDepth) + " levels";
    return false;
  }
  bool shortEnough(const json::string_t &s) {
    if (s.size() <= limits_.maxStringBytes) return true;
    error_ = "a string longer than " + std::to_string(limits_.maxStringBytes) + " bytes";
    return false;
  }
  bool scalar(json &&v) {
    if (!shallowEnough()) return false;
    place(std::move(v));
    return true;
  }
  bool open(json::value_t type) {
    if (!shallowEnough()) return false;
    open_.push_back(place(json(type)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }
  // Puts a value where the text has it: the root, the next item of the open
  // array, or the member whose key came last. A pointer to an array's item
  // stays valid while it is open: its array grows only after it closes.
  json *place(json &&v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    if (open_.back()->is_array()) {
      auto &items = open_.back()->get_ref<json::array_t &>();
      items.push_back(std::move(v));
      return &items.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  json &root_;
  const JsonLimits &limits_;
  std::string &error_;
  std::vector<json *> open_;  // the containers being filled, outermost first
  json *slot_ = nullptr;      // the member the last key names
};

}  // namespace

std::optional<json> parseJsonWithin(std::string_view text, const JsonLimits &limits, std::string &error) {
  error.clear();
  if (text.size() > limits.maxBytes) {
    error = "input is " + std::to_string(text.size()) + " bytes; at most " + std::to_string(limits.maxBytes) +
            " are accepted";
    return std::nullopt;
  }
  json root;
  BoundedBuilder builder(root, limits, error);
  if (!json::sax_parse(text.data(), text.data() + text.size(), &builder)) return std::nullopt;
  return root;
}

json parseJsonWithin(std::string_view text, const JsonLimits &limits) {
  std::string error;
  auto parsed = parseJsonWithin(text, limits, error);
  if (!parsed) throw JsonLimitError(error);
  return std::move(*parsed);
}

}  // namespace emu
