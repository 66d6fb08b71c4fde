#include "Expectations.h"

#include <algorithm>
#include <cctype>
#include <span>
#include <string_view>

#include "RegisterExpectation.h"
#include "Status.h"
#include "TraceKinds.h"
#include "emu/Guid.h"
#include "emu/Variables.h"
#include "models/Model.h"

namespace fwsim {

using nlohmann::json;

bool kindMatches(std::string_view pattern, std::string_view kind) {
  if (!pattern.empty() && pattern.back() == '*') return kind.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == kind;
}

// A number a scenario may write by the name the platform settings accept:
// a status ("EFI_NOT_FOUND", "NOT_FOUND"), a name a model gives a value of
// that field (ModelSpec::namedValue: "cdrom" for a `deviceType`), or an
// integer in decimal or 0x-hex.
static std::optional<uint64_t> namedNumber(const std::string &field, const json &want) {
  try {
    Node n(want, "");
    for (auto &m : modelTable())
      if (m.namedValue)
        if (auto v = m.namedValue(field, want.get<std::string>())) return *v;
    auto text = want.get<std::string>();
    bool digits = !text.empty() && std::isdigit(static_cast<unsigned char>(text[0]));
    return digits ? n.u64() : parseStatus(n);
  } catch (const ScenarioError &) {
    return std::nullopt;
  }
}

// A GUID written by name ("ReadyToBoot") or in registry form, in registry form.
static std::optional<std::string> guidText(const std::string &text) {
  if (auto g = emu::parseGuid(text)) return emu::toString(*g);
  if (auto g = emu::guidByName(text)) return emu::toString(*g);
  return std::nullopt;
}

// `want` is a subset of `have` (the record's data): numbers may be written as
// hex strings or by name, GUIDs by name, hex byte strings without regard to
// case or spacing.
static bool jsonSubset(const json &want, const json &have, const std::string &field = {}) {
  if (want.is_object()) {
    if (!have.is_object()) return false;
    for (auto it = want.begin(); it != want.end(); ++it) {
      auto h = have.find(it.key());
      if (h == have.end() || !jsonSubset(*it, *h, it.key())) return false;
    }
    return true;
  }
  if (want.is_string() && have.is_number_unsigned()) {
    auto n = namedNumber(field, want);
    return n && *n == have.get<uint64_t>();
  }
  if (want.is_number_unsigned() && have.is_string()) {
    // A status the record names, asked for by number.
    auto n = namedNumber(field, have);
    return n && *n == want.get<uint64_t>();
  }
  if (want.is_string() && have.is_string()) {
    auto w = want.get<std::string>(), h = have.get<std::string>();
    if (auto hg = emu::parseGuid(h)) {
      auto wg = guidText(w);
      return wg && *wg == emu::toString(*hg);
    }
    if (auto ws = namedNumber(field, want); ws && field == "status") {
      auto hs = namedNumber(field, have);
      return hs && *hs == *ws;
    }
    // Hex byte strings compare without regard to case or spacing.
    auto norm = [](std::string s) {
      std::string o;
      for (char c : s)
        if (c != ' ') o += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return o;
    };
    return norm(w) == norm(h);
  }
  return want == have;
}

// The step each record was written in, by index: the records before the
// first step (the platform's set-up) are in step 0, and a step's own
// "scenario.step" record is in that step.
static std::vector<uint32_t> stepsOf(const std::vector<emu::TraceRecord> &recs) {
  std::vector<uint32_t> out(recs.size());
  uint32_t step = 0;
  for (size_t i = 0; i < recs.size(); ++i) {
    if (std::string_view(recs[i].kind) == std::string_view("scenario.step")) {  // the length is compared first
      auto it = recs[i].data().find("step");
      if (it != recs[i].data().end() && it->is_number_unsigned()) step = it->get<uint32_t>();
    }
    out[i] = step;
  }
  return out;
}

// stepsOf when one of `matchers` asks for steps; otherwise every record is in
// step 0, which nothing reads (a boot's expectations scan every record, and
// most name no step).
template <class Matchers>
static std::vector<uint32_t> stepsFor(const Matchers &matchers, const std::vector<emu::TraceRecord> &recs) {
  for (const auto &m : matchers)
    if (m.steps) return stepsOf(recs);
  return std::vector<uint32_t>(recs.size());
}

struct Matcher {
  std::string kind, image, text;
  std::optional<uint32_t> boot;
  std::optional<std::pair<uint32_t, uint32_t>> steps;  // first and last step (1-based, inclusive)
  json data;
  bool exactKind = false;  // `kind` names one kind (no "*")
  std::string describe() const {
    std::string d = kind.empty() ? "any record" : kind;
    if (!image.empty()) d += " by " + image;
    if (!text.empty()) d += " with \"" + text + "\"";
    if (!data.is_null()) d += " data " + data.dump();
    if (boot) d += " in boot " + std::to_string(*boot);
    if (steps)
      d += steps->first == steps->second
               ? " in step " + std::to_string(steps->first)
               : " in steps " + std::to_string(steps->first) + "-" + std::to_string(steps->second);
    return d;
  }
  // `step`: the step the record was written in (stepsOf). Every expectation
  // reads every record, and most name one kind: a record of another kind is
  // turned away by its kind's length, most often, before anything else.
  bool matches(const emu::TraceRecord &r, uint32_t step) const {
    if (exactKind && r.kind != kind) return false;
    return matchesOtherwise(r, step);
  }
  bool matchesOtherwise(const emu::TraceRecord &r, uint32_t step) const {
    if (steps && (step < steps->first || step > steps->second)) return false;
    if (!exactKind && !kind.empty() && !kindMatches(kind, r.kind)) return false;
    if (!image.empty() && image != r.image) return false;
    if (!text.empty() && r.text.find(text) == std::string::npos) return false;
    if (boot && *boot != r.boot) return false;
    if (!data.is_null() && !jsonSubset(data, r.data())) return false;
    return true;
  }
};

static Matcher compileMatcher(const Node &n, size_t stepCount, std::initializer_list<const char *> extra = {}) {
  std::vector<const char *> allowed = {"kind", "image", "text", "data", "boot", "steps"};
  allowed.insert(allowed.end(), extra.begin(), extra.end());
  for (auto &k : n.keys())
    if (std::find_if(allowed.begin(), allowed.end(), [&](const char *a) { return k == a; }) == allowed.end())
      throw ScenarioError(n.path() + "." + k, "unknown field in an expectation");
  Matcher m;
  if (auto k = n.opt("kind")) m.kind = k->str(128);
  m.exactKind = !m.kind.empty() && m.kind.back() != '*';
  if (auto k = n.opt("image")) m.image = k->str(128);
  if (auto k = n.opt("text")) m.text = k->str(1024);
  if (auto k = n.opt("boot")) m.boot = static_cast<uint32_t>(k->u64(0, 1000));
  // "steps": n, or [first, last]: only records written while those steps ran.
  if (auto k = n.opt("steps")) {
    if (stepCount == 0) k->fail("a step number, but the scenario has no steps");
    uint64_t last = stepCount;
    if (k->isArray()) {
      auto items = k->items(2);
      if (items.size() != 2) k->fail("a step number or [first, last]");
      auto first = items[0].u64(1, last);
      m.steps = {static_cast<uint32_t>(first), static_cast<uint32_t>(items[1].u64(first, last))};
    } else {
      auto only = static_cast<uint32_t>(k->u64(1, last));
      m.steps = {only, only};
    }
  }
  if (auto k = n.opt("data")) {
    if (!k->isObject()) k->fail("an object of data fields");
    m.data = k->raw();
  }
  // Kinds and fields as the trace writes them: a misspelt one would match
  // nothing, and an expectation of absence would pass without checking anything.
  std::vector<const TraceKind *> kinds;
  if (!m.kind.empty()) {
    kinds = kindsMatching(m.kind);
    if (kinds.empty())
      throw ScenarioError(n.path() + ".kind",
                          "no record kind " + std::string(m.kind.back() == '*' ? "starts with" : "is") + " \"" +
                              (m.kind.back() == '*' ? m.kind.substr(0, m.kind.size() - 1) : m.kind) +
                              "\" (nearest: \"" + nearestKind(m.kind) + "\"; every kind is in docs/trace-format.md)");
  } else {
    for (auto &k : traceKinds()) kinds.push_back(&k);
  }
  if (auto d = n.opt("data")) {
    for (auto &field : d->keys()) {
      bool known = std::any_of(kinds.begin(), kinds.end(), [&](auto *k) { return k->fields.count(field) != 0; });
      if (known) continue;
      std::string msg = "no " + (m.kind.empty() ? std::string("record") : "\"" + m.kind + "\" record") +
                        " has a data field \"" + field + "\"";
      if (kinds.size() == 1) {
        std::string list;
        for (auto &f : kinds[0]->fields) list += (list.empty() ? "" : ", ") + f;
        msg += " (its fields: " + list + ")";
      }
      throw ScenarioError(d->path() + "." + field, msg);
    }
  }
  return m;
}

// How close a record comes to a match: the kind first, then each other
// criterion it meets. Used to show the nearest records when none matches.
static int closeness(const Matcher &m, const emu::TraceRecord &r, uint32_t step) {
  int score = 0;
  if (!m.kind.empty()) {
    if (kindMatches(m.kind, r.kind)) score += 100;
    else if (r.kind.substr(0, r.kind.find('.')) == m.kind.substr(0, m.kind.find('.'))) score += 50;
    else return 0;
  }
  if (!m.image.empty() && m.image == r.image) score += 10;
  if (!m.text.empty() && r.text.find(m.text) != std::string::npos) score += 10;
  if (m.boot && *m.boot == r.boot) score += 5;
  if (m.steps && step >= m.steps->first && step <= m.steps->second) score += 5;
  if (m.data.is_object())
    for (auto it = m.data.begin(); it != m.data.end(); ++it) {
      auto h = r.data().find(it.key());
      if (h != r.data().end()) score += jsonSubset(*it, *h, it.key()) ? 10 : 2;
    }
  return score;
}

// Indices of the (at most 3) records closest to `m`, best first, in trace order among equals.
static std::vector<size_t> nearest(const Matcher &m, const std::vector<emu::TraceRecord> &recs) {
  std::vector<std::pair<int, size_t>> scored;
  auto steps = stepsOf(recs);
  for (size_t i = 0; i < recs.size(); ++i)
    if (int sc = closeness(m, recs[i], steps[i]); sc > 0) scored.push_back({-sc, i});
  std::stable_sort(scored.begin(), scored.end(), [](auto &a, auto &b) { return a.first < b.first; });
  std::vector<size_t> out;
  for (size_t i = 0; i < scored.size() && i < 3; ++i) out.push_back(scored[i].second);
  return out;
}

// Indices of the first (at most 3) records that match.
static std::vector<size_t> firstMatches(const Matcher &m, const std::vector<emu::TraceRecord> &recs) {
  std::vector<size_t> out;
  auto steps = stepsOf(recs);
  for (size_t i = 0; i < recs.size() && out.size() < 3; ++i)
    if (m.matches(recs[i], steps[i])) out.push_back(i);
  return out;
}

// {"anyOf": [expectation, ...]}: holds when one of its alternatives holds.
static CompiledScenario::Expectation compileAnyOf(const Node &e, const CompiledScenario &s) {
  e.onlyKeys({"anyOf"});
  CompiledScenario alternatives;
  alternatives.steps.resize(s.steps.size());  // step numbers are checked against the scenario's
  compileExpectations(e.at("anyOf"), alternatives);
  auto alts = std::move(alternatives.expectations);
  if (alts.size() < 2) throw ScenarioError(e.path() + ".anyOf", "give at least two alternatives");
  std::string text = "one of:";
  std::vector<std::string> kinds;
  bool violations = false;
  for (auto &a : alts) {
    text += " [" + a.text + "]";
    kinds.insert(kinds.end(), a.kinds.begin(), a.kinds.end());
    violations |= a.expectsViolations;
  }
  return {text,
          violations,
          [alts](const std::vector<emu::TraceRecord> &recs, const emu::Platform &p) {
            std::string why;
            for (auto &a : alts) {
              std::string w = a.check(recs, p);
              if (w.empty()) return std::string();
              why += (why.empty() ? "none holds: " : "; ") + a.text + ": " + w;
            }
            return why;
          },
          e.path(),
          [alts](const std::vector<emu::TraceRecord> &recs) {
            for (auto &a : alts)
              if (a.show) return a.show(recs);
            return std::vector<size_t>{};
          },
          kinds};
}

void compileExpectations(const Node &list, CompiledScenario &s) {
  for (auto &e : list.items(10000)) {
    if (e.has("anyOf")) {
      s.expectations.push_back(compileAnyOf(e, s));
      continue;
    }
    if (e.has("sequence")) {
      e.onlyKeys({"sequence"});
      std::vector<Matcher> seq;
      for (auto &i : e.at("sequence").items(1000)) seq.push_back(compileMatcher(i, s.steps.size()));
      std::string text = "in this order:";
      for (auto &m : seq) text += " [" + m.describe() + "]";
      auto reached = [seq](const std::vector<emu::TraceRecord> &recs) {
        size_t i = 0;
        auto steps = stepsFor(seq, recs);
        for (size_t k = 0; k < recs.size(); ++k)
          if (i < seq.size() && seq[i].matches(recs[k], steps[k])) ++i;
        return i;
      };
      s.expectations.push_back({text,
                                false,
                                [seq, reached](const std::vector<emu::TraceRecord> &recs, const emu::Platform &) {
                                  size_t i = reached(recs);
                                  if (i == seq.size()) return std::string();
                                  return "no " + seq[i].describe() + " after the earlier ones";
                                },
                                e.path(),
                                [seq, reached](const std::vector<emu::TraceRecord> &recs) {
                                  size_t i = reached(recs);
                                  return i < seq.size() ? nearest(seq[i], recs) : std::vector<size_t>{};
                                },
                                {}});
      for (auto &m : seq) s.expectations.back().kinds.push_back(m.kind);
      continue;
    }
    if (e.has("register")) {
      e.onlyKeys({"register"});
      s.expectations.push_back(compileRegisterExpectation(e));
      continue;
    }
    if (e.has("variable")) {
      s.expectations.push_back(compileVariableExpectation(e));
      continue;
    }
    auto m = compileMatcher(e, s.steps.size(), {"count", "min", "absent"});
    std::optional<uint64_t> count, min;
    bool absent = e.opt("absent") && e.at("absent").boolean();
    // Two ways of counting in one expectation contradict each other (or one is
    // ignored): refuse rather than guess which was meant.
    auto clash = [&](const char *a, const char *b) {
      if (e.opt(a) && e.opt(b))
        throw ScenarioError(e.path(), std::string("\"") + a + "\" and \"" + b + "\" contradict each other: give one");
    };
    if (absent) clash("count", "absent"), clash("min", "absent");
    clash("count", "min");
    if (auto c = e.opt("count")) count = c->u64(0, 1u << 30);
    if (auto c = e.opt("min")) min = c->u64(0, 1u << 30);
    if (!count && !min && !absent) min = 1;
    std::string text = (absent ? "no " : "") + m.describe();
    if (count) text += ", exactly " + std::to_string(*count) + " time(s)";
    if (min && *min > 1) text += ", at least " + std::to_string(*min) + " times";
    bool violations = m.kind.rfind("violation", 0) == 0;
    s.expectations.push_back({text,
                              violations,
                              [=](const std::vector<emu::TraceRecord> &recs, const emu::Platform &) {
                                uint64_t n = 0;
                                auto steps = stepsFor(std::span(&m, 1), recs);
                                for (size_t i = 0; i < recs.size(); ++i) n += m.matches(recs[i], steps[i]);
                                if (absent && n) return std::to_string(n) + " found";
                                if (count && n != *count) return std::to_string(n) + " found";
                                if (min && n < *min) return std::to_string(n) + " found";
                                return std::string();
                              },
                              e.path(),
                              [m, absent](const std::vector<emu::TraceRecord> &recs) {
                                // Too many: the first that match; too few: the nearest.
                                auto found = firstMatches(m, recs);
                                return absent || !found.empty() ? found : nearest(m, recs);
                              },
                              {m.kind}});
  }
}

}  // namespace fwsim
