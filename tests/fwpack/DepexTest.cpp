// Dependency expressions: the postfix encoding of the infix form (precedence,
// GUID byte order), refusal of malformed text, and the decoder's checks of raw
// bytes that a dispatcher would otherwise misread.
#include <gtest/gtest.h>

#include "Depex.h"
#include "PackageGuids.h"
#include "emu/Guid.h"

using namespace fwpack;

namespace {

// Resolver handed to compileDepex in place of the real GUID table. Any other name gives nullopt,
// so "E" in the malformed cases is an unknown name rather than a fifth GUID.
std::optional<EFI_GUID> letters(std::string_view name) {
  // A, B, C, D stand for four distinct GUIDs.
  if (name.size() != 1 || name[0] < 'A' || name[0] > 'D') return std::nullopt;
  // The character code goes into Data1 and the rest stays zero: 'A' becomes Data1 = 0x41, which
  // letterName turns back into "A".
  return EFI_GUID{static_cast<uint32_t>(name[0]), 0, 0, {}};
}

// Inverse of letters. It reads Data1 alone, so it suits only GUIDs that letters made.
std::string letterName(const EFI_GUID &g) { return std::string(1, static_cast<char>(g.Data1)); }

// Round trip from infix text through the encoded bytes to postfix text. A failure in either stage
// comes back as prefixed text, so the caller's single string comparison shows which stage refused
// and why.
std::string compileToText(std::string_view text) {
  DepexCompiled c = compileDepex(text, letters);
  if (!c.error.empty()) return "error: " + c.error;
  DepexDecoded d = decodeDepex(c.bytes, letterName);
  return d.error.empty() ? d.text : "undecodable: " + d.error;
}

// Builds raw opcodes around one GUID, e.g. {0x00}, 'B', {0x08} gives 18 bytes: opcode, 16 GUID
// bytes, END. The letter must be A to D, because the optional is dereferenced unchecked.
Bytes withGuid(std::initializer_list<uint8_t> before, char letter, std::initializer_list<uint8_t> after) {
  Bytes b(before);
  putGuid(b, *letters(std::string_view(&letter, 1)));
  b.insert(b.end(), after);
  return b;
}

TEST(Depex, PostfixOrderFollowsPrecedenceAndParentheses) {
  struct Case {
    const char *text, *postfix;
  } cases[] = {
      {"TRUE", "TRUE END"},
      {"A", "PUSH A END"},
      {"A AND B AND C", "PUSH A PUSH B AND PUSH C AND END"},
      {"A OR B AND C", "PUSH A PUSH B PUSH C AND OR END"},
      {"(A OR B) AND C", "PUSH A PUSH B OR PUSH C AND END"},
      {"NOT A AND B", "PUSH A NOT PUSH B AND END"},
      {"NOT (A AND B)", "PUSH A PUSH B AND NOT END"},
      {"NOT NOT FALSE", "FALSE NOT NOT END"},
      {"SOR A", "SOR PUSH A END"},
      {"BEFORE D", "BEFORE D END"},
      {"AFTER C", "AFTER C END"},
      {"  A\tAND\n(B)  ", "PUSH A PUSH B AND END"},
  };
  for (const Case &c : cases) EXPECT_EQ(compileToText(c.text), c.postfix) << c.text;
}

TEST(Depex, MalformedTextIsRefused) {
  // Besides missing operands and unbalanced parentheses, these cover SOR or BEFORE in the wrong
  // place, BEFORE with something other than a single GUID, and the postfix words PUSH and END,
  // which the infix form does not accept.
  const char *cases[] = {"",
                         "AND",
                         "A AND",
                         "(A",
                         "A)",
                         "A B",
                         "E",
                         "NOT",
                         "A AND BEFORE B",
                         "SOR",
                         "A SOR",
                         "BEFORE",
                         "BEFORE A AND B",
                         "TRUE FALSE",
                         "PUSH A",
                         "A AND END",
                         "()",
                         "BEFORE TRUE"};
  for (const char *text : cases) {
    DepexCompiled c = compileDepex(text, letters);
    EXPECT_FALSE(c.error.empty()) << "'" << text << "' compiled";
    // A refused expression must leave no partial encoding behind for a caller to use.
    EXPECT_TRUE(c.bytes.empty()) << text;
  }
}

TEST(Depex, GuidsAreStoredInTheirInMemoryLayout) {
  // The variable architectural protocol: first three fields little-endian.
  DepexCompiled c = compileDepex("gEfiVariableArchProtocolGuid", knownGuidByName);
  ASSERT_EQ(c.error, "");
  // 0x02 is PUSH and the final 0x08 is END. Between them Data1 0x1E5668E2 is stored as E2 68 56
  // 1E, while the last eight GUID bytes keep their written order.
  const Bytes expected = {0x02, 0xE2, 0x68, 0x56, 0x1E, 0x81, 0x84, 0xD4, 0x11,
                          0xBC, 0xF1, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81, 0x08};
  EXPECT_EQ(c.bytes, expected);
  // A registry-format GUID is accepted as it is.
  DepexCompiled literal = compileDepex("1E5668E2-8481-11D4-BCF1-0080C73C8881", nullptr);
  // A literal needs no name lookup, so a null resolver is enough here.
  EXPECT_EQ(literal.bytes, expected);
}

TEST(Depex, DecoderRefusesWhatADispatcherWouldMisread) {
  struct Case {
    const char *what;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"END alone", {0x08}},
      {"no END", {0x06}},
      {"two values left", {0x06, 0x06, 0x08}},
      {"AND with one operand", {0x06, 0x03, 0x08}},
      {"OR with none", {0x04, 0x08}},
      {"NOT with none", {0x05, 0x08}},
      {"GUID cut short", {0x02, 0x01, 0x02, 0x03}},
      {"SOR not first", {0x06, 0x09, 0x08}},
      {"unknown opcode", {0x06, 0x0A, 0x08}},
      {"bytes after END", {0x06, 0x08, 0x06}},
      {"BEFORE not alone", withGuid({0x00}, 'A', {0x06, 0x03, 0x08})},
      {"AFTER not first", withGuid({0x06, 0x01}, 'A', {0x08})},
      {"BEFORE without END", withGuid({0x00}, 'A', {})},
  };
  // The decoder has to track the stack depth: {0x06, 0x06, 0x08} pushes TRUE twice and reaches END
  // with two values where exactly one is required. Only the presence of an error is checked, so
  // its wording may change.
  for (const Case &c : cases) EXPECT_NE(decodeDepex(c.bytes, letterName).error, "") << c.what;

  // Accepted counterparts of the refusals above, which a decoder that refused everything would
  // fail. BEFORE is complete without any value on the stack.
  struct Good {
    Bytes bytes;
    const char *text;
  } good[] = {
      {{0x09, 0x06, 0x08}, "SOR TRUE END"},
      {withGuid({0x00}, 'B', {0x08}), "BEFORE B END"},
      {withGuid({0x02}, 'C', {0x05, 0x08}), "PUSH C NOT END"},
  };
  for (const Good &g : good) {
    DepexDecoded d = decodeDepex(g.bytes, letterName);
    EXPECT_EQ(d.error, "") << g.text;
    EXPECT_EQ(d.text, g.text);
  }
}

TEST(Depex, DecodedGuidsAreThoseCompiledInOrder) {
  DepexCompiled c = compileDepex("D OR (B AND NOT A)", letters);
  DepexDecoded d = decodeDepex(c.bytes, letterName);
  ASSERT_EQ(d.error, "");
  ASSERT_EQ(d.guids.size(), 3u);
  // The postfix form is PUSH D PUSH B PUSH A NOT AND OR END, so the GUIDs are listed in the order
  // they are pushed.
  EXPECT_EQ(letterName(d.guids[0]) + letterName(d.guids[1]) + letterName(d.guids[2]), "DBA");
}

}  // namespace
