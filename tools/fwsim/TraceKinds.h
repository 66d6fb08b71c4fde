// Every record kind the platform and its models write, with the fields of its
// `data` (docs/trace-format.md describes them). Expectations and --only are
// checked against it, so that a misspelt kind or field is an error instead of
// a silent pass; the runner tests check that every record of every example
// scenario is listed here.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace fwsim {

struct TraceKind {
  std::string kind;
  std::set<std::string> fields;
};

const std::vector<TraceKind> &traceKinds();

// Kinds a pattern ("smbus.execute", or "smbus.*" for a prefix) names; empty
// when it names none.
std::vector<const TraceKind *> kindsMatching(const std::string &pattern);

// The known kind closest to a misspelt one, for "did you mean".
std::string nearestKind(const std::string &kind);

}  // namespace fwsim
