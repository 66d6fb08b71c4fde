// The reference sections of the docs are the tables they describe: between
// its "generated" markers, each doc carries exactly what `fwsim list <topic>
// --markdown` prints (the models and their settings, the register forms, every
// record kind). A kind, register or model added to its table and not to the
// doc fails here, naming the lines that differ. The sections are generated,
// never written by hand: FWSIM_UPDATE_DOCS=1 makes this test rewrite each one
// from its table (as FWSIM_UPDATE_TRACES=1 does the golden traces), and the
// diff is part of the change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Reference.h"

namespace {

struct DocSection {
  const char *doc;    // under docs/
  const char *topic;  // fwsim list <topic>
  std::string (*generate)(fwsim::ReferenceFormat);
};

// gtest names a case by this instead of dumping its bytes.
void PrintTo(const DocSection &s, std::ostream *os) { *os << s.doc << " (" << s.topic << ")"; }

std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class ReferenceDocs : public testing::TestWithParam<DocSection> {};

TEST_P(ReferenceDocs, SectionIsWhatTheTablesSay) {
  const auto &s = GetParam();
  std::string path = std::string(FW_SOURCE_DIR) + "/docs/" + s.doc;
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::stringstream buf;
  buf << in.rdbuf();
  std::string text = buf.str();
  auto begin = fwsim::referenceBegin(s.topic), end = fwsim::referenceEnd(s.topic);
  auto b = text.find(begin);
  ASSERT_NE(b, std::string::npos) << s.doc << " has no line " << begin;
  b += begin.size() + 1;
  auto e = text.find(end, b);
  ASSERT_NE(e, std::string::npos) << s.doc << " has no line " << end;
  std::string generated = s.generate(fwsim::ReferenceFormat::Markdown);
  if (const char *update = std::getenv("FWSIM_UPDATE_DOCS"); update != nullptr && std::string(update) == "1") {
    if (!generated.empty() && generated.back() != '\n') generated += '\n';
    text.replace(b, e - b, generated);
    std::ofstream(path, std::ios::binary) << text;
    GTEST_SKIP() << "docs/" << s.doc << ": the section of `fwsim list " << s.topic << "` rewritten";
  }
  auto have = linesOf(text.substr(b, e - b)), want = linesOf(generated);
  std::string missing, stale;
  for (auto &l : want)
    if (std::find(have.begin(), have.end(), l) == have.end()) missing += "\n  " + l;
  for (auto &l : have)
    if (std::find(want.begin(), want.end(), l) == want.end()) stale += "\n  " + l;
  EXPECT_TRUE(missing.empty() && stale.empty() && have == want)
      << "docs/" << s.doc << ": the section of `fwsim list " << s.topic << " --markdown` is out of date"
      << (missing.empty() ? "" : "\nlines it lacks:" + missing)
      << (stale.empty() ? "" : "\nlines no table has:" + stale)
      << "\n(FWSIM_UPDATE_DOCS=1 ctest --preset host -R ReferenceDocs rewrites it from the tables)";
}

INSTANTIATE_TEST_SUITE_P(Docs, ReferenceDocs,
                         testing::Values(DocSection{"scenario-format.md", "models", fwsim::modelsReference},
                                         DocSection{"scenario-format.md", "registers", fwsim::registersReference},
                                         DocSection{"trace-format.md", "kinds", fwsim::kindsReference}),
                         [](const auto &info) { return std::string(info.param.topic); });

}  // namespace
