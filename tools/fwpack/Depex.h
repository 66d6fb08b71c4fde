// DXE dependency expressions: compiled from an infix text form into the PI
// postfix opcodes, and decoded (validated) back from raw bytes.
//
// Text form: operands are GUID names from the lookup or registry-format GUIDs,
// TRUE and FALSE; NOT binds tightest, then AND, then OR; parentheses group.
// "BEFORE x" and "AFTER x" stand alone; "SOR" may only lead an expression.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Bytes.h"

namespace fwpack {

enum DepexOpcode : uint8_t {
  DepexBefore = 0x00,
  DepexAfter = 0x01,
  DepexPush = 0x02,
  DepexAnd = 0x03,
  DepexOr = 0x04,
  DepexNot = 0x05,
  DepexTrue = 0x06,
  DepexFalse = 0x07,
  DepexEnd = 0x08,
  DepexSor = 0x09,
};

using GuidLookup = std::function<std::optional<EFI_GUID>(std::string_view name)>;
using GuidNamer = std::function<std::string(const EFI_GUID &)>;

struct DepexCompiled {
  Bytes bytes;        // empty on error
  std::string error;  // empty on success
};

DepexCompiled compileDepex(std::string_view text, const GuidLookup &lookup);

struct DepexDecoded {
  std::string text;  // "PUSH <guid> PUSH <guid> AND END"
  std::vector<EFI_GUID> guids;
  std::string error;  // empty when the bytes are a well-formed expression
};

// Checks what a dispatcher relies on: every opcode known, every PUSH/BEFORE/
// AFTER followed by a whole GUID, no operator without its operands, SOR only
// first, BEFORE/AFTER alone, and END last with exactly one value left.
DepexDecoded decodeDepex(std::span<const uint8_t> bytes, const GuidNamer &namer);

}  // namespace fwpack
