// Dependency-expression compiler (recursive descent over the infix form,
// emitting postfix) and decoder (a stack-depth walk over the opcodes).
#include "Depex.h"

#include <cctype>

#include "emu/Guid.h"

namespace fwpack {

namespace {

// Splits on white space and makes each parenthesis a token of its own, so "(A AND B)" gives five
// tokens. No token is ever empty, which lets peek() use an empty string to mean the end.
std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  auto flush = [&] {
    if (!current.empty()) tokens.push_back(std::move(current));
    current.clear();
  };
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      flush();
    } else if (c == '(' || c == ')') {
      flush();
      tokens.emplace_back(1, c);
    } else {
      current += c;
    }
  }
  flush();
  return tokens;
}

// Words that can't serve as GUID names. The match is case-sensitive: "and" counts as a name and
// goes to the lookup.
bool isKeyword(const std::string &t) {
  return t == "AND" || t == "OR" || t == "NOT" || t == "TRUE" || t == "FALSE" || t == "BEFORE" || t == "AFTER" ||
         t == "SOR" || t == "END" || t == "PUSH" || t == "(" || t == ")";
}

// The parse methods take tokens from at_ and emit an operator's opcode after its operands, which
// yields postfix order: "A OR B AND NOT C" becomes PUSH A, PUSH B, PUSH C, NOT, AND, OR, END. A
// false return means that error_ is set, and it unwinds the whole parse.
class Compiler {
 public:
  Compiler(std::vector<std::string> tokens, const GuidLookup &lookup) : tokens_(std::move(tokens)), lookup_(lookup) {}

  DepexCompiled run() {
    if (tokens_.empty()) return fail("empty expression");
    if (peek() == "BEFORE" || peek() == "AFTER") {
      uint8_t op = next() == "BEFORE" ? DepexBefore : DepexAfter;
      out_.push_back(op);
      if (!guidOperand()) return result();
    } else {
      if (peek() == "SOR") {
        next();
        out_.push_back(DepexSor);
        if (at_ == tokens_.size()) return fail("SOR needs an expression after it");
      }
      if (!orExpr()) return result();
    }
    // The grammar stops at the first token it can't use: "A B" parses A and then reports B here,
    // as it does a surplus ")".
    if (at_ != tokens_.size()) return fail("unexpected '" + tokens_[at_] + "'");
    out_.push_back(DepexEnd);
    return result();
  }

 private:
  const std::string &peek() const {
    static const std::string none;
    return at_ < tokens_.size() ? tokens_[at_] : none;
  }
  // Does not check for the end, so callers first make sure that a token is left.
  const std::string &next() { return tokens_[at_++]; }

  DepexCompiled fail(std::string why) {
    // The first error wins, and result() then drops whatever bytes were already emitted.
    if (error_.empty()) error_ = std::move(why);
    return result();
  }
  DepexCompiled result() {
    if (!error_.empty()) return {{}, error_};
    return {out_, {}};
  }
  bool error(std::string why) {
    fail(std::move(why));
    return false;
  }

  bool guidOperand() {
    if (at_ == tokens_.size()) return error("a GUID is missing at the end");
    const std::string &t = next();
    if (isKeyword(t)) return error("a GUID is expected, not '" + t + "'");
    // Registry-format text is tried first, so the lookup sees only tokens that don't parse as a
    // GUID. The lookup may also be an empty function.
    std::optional<EFI_GUID> g = emu::parseGuid(t);
    if (!g && lookup_) g = lookup_(t);
    if (!g) return error("unknown GUID name '" + t + "'");
    putGuid(out_, *g);
    return true;
  }

  // One precedence level: operands of the next level joined by `word`.
  bool level(const char *word, uint8_t opcode, bool (Compiler::*operand)()) {
    if (!(this->*operand)()) return false;
    while (peek() == word) {
      next();
      if (!(this->*operand)()) return false;
      // Emitting after each right operand makes the operators left-associative: "A AND B AND C"
      // becomes A, B, AND, C, AND.
      out_.push_back(opcode);
    }
    return true;
  }
  bool orExpr() { return level("OR", DepexOr, &Compiler::andExpr); }
  bool andExpr() { return level("AND", DepexAnd, &Compiler::unary); }

  bool unary() {
    if (at_ == tokens_.size()) return error("an operand is missing at the end");
    // The reference stays good after next(), which moves only at_ and leaves tokens_ unchanged;
    // the TRUE/FALSE branch relies on that.
    const std::string &t = peek();
    if (t == "NOT") {
      next();
      if (!unary()) return false;
      out_.push_back(DepexNot);
      return true;
    }
    if (t == "(") {
      next();
      if (!orExpr()) return false;
      if (peek() != ")") return error("')' is missing");
      next();
      return true;
    }
    if (t == "TRUE" || t == "FALSE") {
      next();
      out_.push_back(t == "TRUE" ? DepexTrue : DepexFalse);
      return true;
    }
    if (t == "BEFORE" || t == "AFTER" || t == "SOR") return error(t + " must stand at the start of the expression");
    if (isKeyword(t)) return error("an operand is expected, not '" + t + "'");
    out_.push_back(DepexPush);
    return guidOperand();
  }

  std::vector<std::string> tokens_;
  // Held by reference, so the function must outlive the compiler.
  const GuidLookup &lookup_;
  size_t at_ = 0;
  Bytes out_;
  std::string error_;
};

}  // namespace

DepexCompiled compileDepex(std::string_view text, const GuidLookup &lookup) {
  return Compiler(tokenize(text), lookup).run();
}

// Tracks only how many values the stack would hold, not the values. For PUSH a PUSH b AND END the
// depth goes 1, 2, 1, and END accepts it. On an error, text and guids keep what was decoded up to
// that point.
DepexDecoded decodeDepex(std::span<const uint8_t> bytes, const GuidNamer &namer) {
  DepexDecoded d;
  auto fail = [&](size_t at, const std::string &why) {
    d.error = "offset " + std::to_string(at) + ": " + why;
    return d;
  };
  auto word = [&](const std::string &w) { d.text += (d.text.empty() ? "" : " ") + w; };
  auto name = [&](const EFI_GUID &g) { return namer ? namer(g) : emu::toString(g); };

  if (bytes.empty()) return fail(0, "empty expression");
  size_t depth = 0;
  size_t at = 0;
  while (at < bytes.size()) {
    uint8_t op = bytes[at];
    switch (op) {
      case DepexBefore:
      case DepexAfter:
      case DepexPush: {
        // One opcode byte plus 16 GUID bytes, checked first because getGuid does no bounds check
        // of its own.
        if (at + 17 > bytes.size()) return fail(at, "the GUID after the opcode is cut short");
        if (op != DepexPush && at != 0) return fail(at, "BEFORE and AFTER must be the whole expression");
        EFI_GUID g = getGuid(bytes, at + 1);
        d.guids.push_back(g);
        word(std::string(op == DepexPush ? "PUSH " : op == DepexBefore ? "BEFORE " : "AFTER ") + name(g));
        at += 17;
        if (op != DepexPush) {
          if (at >= bytes.size() || bytes[at] != DepexEnd) return fail(at, "BEFORE and AFTER must be followed by END");
          // The one value END checks for.
          depth = 1;
        } else {
          ++depth;
        }
        // The offset already points past the GUID, so the shared increment below must be skipped.
        continue;
      }
      case DepexAnd:
      case DepexOr:
        if (depth < 2) return fail(at, std::string(op == DepexAnd ? "AND" : "OR") + " needs two operands");
        --depth;
        word(op == DepexAnd ? "AND" : "OR");
        break;
      case DepexNot:
        if (depth < 1) return fail(at, "NOT needs an operand");
        word("NOT");
        break;
      case DepexTrue:
      case DepexFalse:
        ++depth;
        word(op == DepexTrue ? "TRUE" : "FALSE");
        break;
      case DepexSor:
        if (at != 0) return fail(at, "SOR may only be the first opcode");
        word("SOR");
        break;
      case DepexEnd:
        if (depth != 1) return fail(at, "END leaves " + std::to_string(depth) + " values on the stack instead of one");
        if (at + 1 != bytes.size()) return fail(at + 1, "bytes after END");
        word("END");
        return d;
      default: return fail(at, "unknown opcode " + std::to_string(op));
    }
    ++at;
  }
  return fail(at, "no END");
}

}  // namespace fwpack
