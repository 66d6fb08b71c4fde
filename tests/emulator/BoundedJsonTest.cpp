// Bounded JSON reading: what is accepted is the value the JSON library itself
// reads, and each limit is refused exactly one step past it, with the message
// the runner and the NV store print. The limits here are small so that the
// edges are short texts.
#include <gtest/gtest.h>

#include "emu/BoundedJson.h"

namespace {

constexpr emu::JsonLimits kLimits{.maxBytes = 64, .maxDepth = 2, .maxStringBytes = 4};

struct Case {
  const char *name;
  std::string text;
  std::string error;  // "" when the text is accepted
};

const Case kCases[] = {
    // Depth counts the containers around a value: two may enclose a scalar,
    // and a third container may open inside them but hold nothing.
    {"ScalarInsideTheLimit", "[[1]]", ""},
    {"EmptyContainerAtTheLimit", R"([{"a": []}])", ""},
    {"ScalarOnePastTheLimit", "[[[1]]]", "nesting deeper than 2 levels"},
    {"ContainerOnePastTheLimit", "[[[[]]]]", "nesting deeper than 2 levels"},
    // Depth is checked before length, as each event arrives.
    {"KeyOnePastTheDepth", R"({"a": {"b": {"cdefgh": 1}}})", "nesting deeper than 2 levels"},
    {"NestingBeforeTheSyntaxError", "[[[1] x", "nesting deeper than 2 levels"},
    {"StringAtTheLimit", R"(["abcd"])", ""},
    {"StringOnePastTheLimit", R"(["abcde"])", "a string longer than 4 bytes"},
    {"KeyLongerThanTheLimit", R"({"abcde": 1})", "a string longer than 4 bytes"},
    {"EscapesCountAsTheirBytes", R"(["\u00e9\u00e9"])", ""},
    {"SizeAtTheLimit", "[" + std::string(62, ' ') + "]", ""},
    {"SizeOnePastTheLimit", "[" + std::string(63, ' ') + "]", "input is 65 bytes; at most 64 are accepted"},
    {"LaterDuplicateKeyWins", R"({"a": 1, "b": [2, "x"], "a": {"c": null}})", ""},
    {"EveryScalarKind", R"([true,false,null,-3,18446744073709551615,2.5e3,""])", ""},
    {"SyntaxError", "[1,]",
     "not valid JSON: parse error at line 1, column 4: syntax error while parsing value - unexpected ']'; "
     "expected '[', '{', or a literal"},
    {"NothingAfterTheValue", "[] []",
     "not valid JSON: parse error at line 1, column 4: syntax error while parsing value - unexpected '['; "
     "expected end of input"},
    {"Empty", "",
     "not valid JSON: parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
     "input; expected '[', '{', or a literal"},
    {"NumberBeyondADouble", "[1E400]", "not valid JSON: number overflow parsing '1E400'"},
};

class BoundedJson : public ::testing::TestWithParam<Case> {};

TEST_P(BoundedJson, AcceptsWhatTheLibraryReadsAndRefusesPastEachLimit) {
  const Case &c = GetParam();
  std::string error = "left from before";
  auto parsed = emu::parseJsonWithin(c.text, kLimits, error);
  EXPECT_EQ(error, c.error);
  ASSERT_EQ(parsed.has_value(), c.error.empty());
  if (parsed) EXPECT_EQ(*parsed, nlohmann::json::parse(c.text)) << parsed->dump();

  // The throwing form says the same.
  if (c.error.empty()) {
    EXPECT_EQ(emu::parseJsonWithin(c.text, kLimits), *parsed);
  } else {
    try {
      emu::parseJsonWithin(c.text, kLimits);
      ADD_FAILURE() << "accepted";
    } catch (const emu::JsonLimitError &e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Emulator, BoundedJson, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
