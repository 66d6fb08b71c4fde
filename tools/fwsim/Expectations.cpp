#include "Expectations.h"

#include <algorithm>

#include "emu/Variables.h"

namespace fwsim {

using nlohmann::json;

static bool kindMatches(const std::string &pattern, const std::string &kind) {
  if (!pattern.empty() && pattern.back() == '*') return kind.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0;
  return pattern == kind;
}

// `want` is a subset of `have`; numbers may be written as hex strings in `want`.
static bool jsonSubset(const json &want, const json &have) {
  if (want.is_object()) {
    if (!have.is_object()) return false;
    for (auto it = want.begin(); it != want.end(); ++it) {
      auto h = have.find(it.key());
      if (h == have.end() || !jsonSubset(*it, *h)) return false;
    }
    return true;
  }
  if (want.is_string() && have.is_number_unsigned()) {
    try {
      Node n(want, "");
      return n.u64() == have.get<uint64_t>();
    } catch (const ScenarioError &) {
      return false;
    }
  }
  if (want.is_string() && have.is_string()) {
    // Hex byte strings compare without regard to case or spacing.
    auto norm = [](std::string s) {
      std::string o;
      for (char c : s)
        if (c != ' ') o += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return o;
    };
    return norm(want.get<std::string>()) == norm(have.get<std::string>());
  }
  return want == have;
}

struct Matcher {
  std::string kind, image, text;
  std::optional<uint32_t> boot;
  json data;
  std::string describe() const {
    std::string d = kind.empty() ? "any record" : kind;
    if (!image.empty()) d += " by " + image;
    if (!text.empty()) d += " with \"" + text + "\"";
    if (!data.is_null()) d += " data " + data.dump();
    if (boot) d += " in boot " + std::to_string(*boot);
    return d;
  }
  bool matches(const emu::TraceRecord &r) const {
    if (!kind.empty() && !kindMatches(kind, r.kind)) return false;
    if (!image.empty() && image != r.image) return false;
    if (!text.empty() && r.text.find(text) == std::string::npos) return false;
    if (boot && *boot != r.boot) return false;
    if (!data.is_null() && !jsonSubset(data, r.data)) return false;
    return true;
  }
};

static Matcher compileMatcher(const Node &n, std::initializer_list<const char *> extra = {}) {
  std::vector<const char *> allowed = {"kind", "image", "text", "data", "boot"};
  allowed.insert(allowed.end(), extra.begin(), extra.end());
  for (auto &k : n.keys())
    if (std::find_if(allowed.begin(), allowed.end(), [&](const char *a) { return k == a; }) == allowed.end())
      throw ScenarioError(n.path() + "." + k, "unknown field in an expectation");
  Matcher m;
  if (auto k = n.opt("kind")) m.kind = k->str(128);
  if (auto k = n.opt("image")) m.image = k->str(128);
  if (auto k = n.opt("text")) m.text = k->str(1024);
  if (auto k = n.opt("boot")) m.boot = static_cast<uint32_t>(k->u64(0, 1000));
  if (auto k = n.opt("data")) {
    if (!k->isObject()) k->fail("an object of data fields");
    m.data = k->raw();
  }
  return m;
}

void compileExpectations(const Node &list, CompiledScenario &s) {
  for (auto &e : list.items(10000)) {
    if (e.has("sequence")) {
      e.onlyKeys({"sequence"});
      std::vector<Matcher> seq;
      for (auto &i : e.at("sequence").items(1000)) seq.push_back(compileMatcher(i));
      std::string text = "in this order:";
      for (auto &m : seq) text += " [" + m.describe() + "]";
      s.expectations.push_back({text, false, [seq](const std::vector<emu::TraceRecord> &recs, const emu::Platform &) {
                                  size_t i = 0;
                                  for (auto &r : recs)
                                    if (i < seq.size() && seq[i].matches(r)) ++i;
                                  if (i == seq.size()) return std::string();
                                  return "no " + seq[i].describe() + " after the earlier ones";
                                }});
      continue;
    }
    if (e.has("variable")) {
      e.onlyKeys({"variable"});
      auto v = e.at("variable");
      v.onlyKeys({"name", "guid", "data", "absent", "attributes"});
      auto name = readVariableName(v.at("name"));
      auto nameText = v.at("name").str();
      auto guid = readGuid(v.at("guid"));
      bool absent = v.opt("absent") && v.at("absent").boolean();
      std::optional<std::vector<uint8_t>> data;
      if (auto d = v.opt("data")) data = d->bytes(64 * 1024);
      std::optional<uint32_t> attrs;
      if (auto a = v.opt("attributes")) attrs = static_cast<uint32_t>(a->u64(0, 7));
      std::string text = "variable \"" + nameText + "\" " + (absent ? "absent" : "present") + " at the end";
      s.expectations.push_back(
          {text, false, [=](const std::vector<emu::TraceRecord> &, const emu::Platform &p) -> std::string {
             auto *var = const_cast<emu::Platform &>(p).variables().find(name, guid);
             if (absent) return var ? "it exists (" + std::to_string(var->data.size()) + " bytes)" : "";
             if (!var) return "it does not exist";
             if (attrs && var->attributes != *attrs) return "attributes are " + std::to_string(var->attributes);
             if (data && var->data != *data) {
               std::string hex;
               char b[4];
               for (auto x : var->data) {
                 snprintf(b, sizeof b, "%02X ", x);
                 hex += b;
               }
               return "data is " + hex;
             }
             return "";
           }});
      continue;
    }
    auto m = compileMatcher(e, {"count", "min", "absent"});
    std::optional<uint64_t> count, min;
    bool absent = e.opt("absent") && e.at("absent").boolean();
    if (auto c = e.opt("count")) count = c->u64(0, 1u << 30);
    if (auto c = e.opt("min")) min = c->u64(0, 1u << 30);
    if (!count && !min && !absent) min = 1;
    std::string text = (absent ? "no " : "") + m.describe();
    if (count) text += ", exactly " + std::to_string(*count) + " time(s)";
    if (min && *min > 1) text += ", at least " + std::to_string(*min) + " times";
    bool violations = m.kind.rfind("violation", 0) == 0;
    s.expectations.push_back({text, violations, [=](const std::vector<emu::TraceRecord> &recs, const emu::Platform &) {
                                uint64_t n = 0;
                                for (auto &r : recs) n += m.matches(r);
                                if (absent && n) return std::to_string(n) + " found";
                                if (count && n != *count) return std::to_string(n) + " found";
                                if (min && n < *min) return std::to_string(n) + " found";
                                return std::string();
                              }});
  }
}

}  // namespace fwsim
