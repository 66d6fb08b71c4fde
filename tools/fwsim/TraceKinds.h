// Every record kind the platform and its models write, with the fields of its
// `data` and what one record means. The platform's core kinds are listed in
// TraceKinds.cpp; each model declares its own in its ModelSpec
// (models/Model.h), and traceKinds() gathers both. Expectations and --only are
// checked against the list, so that a misspelt kind or field is an error
// instead of a silent pass; the declared-kinds test
// (tests/fwsim/DeclaredKindsTest.cpp) runs every example scenario and built-in
// boot and fails on a record whose kind or field is not listed, and the
// reference sections of docs/trace-format.md are checked against it.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace fwsim {

struct TraceKind {
  std::string kind;
  std::set<std::string> fields;
  std::string meaning;  // one line: what one record stands for
};

// The kinds the platform's core and the runner write (services, buses, images,
// faults, steps).
const std::vector<TraceKind> &coreTraceKinds();

// Every kind, core and models, sorted by name; each kind once.
const std::vector<TraceKind> &traceKinds();

// The kind of that name, or null.
const TraceKind *findKind(const std::string &kind);

// Kinds a pattern ("smbus.execute", or "smbus.*" for a prefix) names; empty
// when it names none.
std::vector<const TraceKind *> kindsMatching(const std::string &pattern);

// The known kind closest to a misspelt one, for "did you mean".
std::string nearestKind(const std::string &kind);

}  // namespace fwsim
