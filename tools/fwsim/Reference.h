// The reference sections of the docs, gathered from the tables they describe:
// the models (ModelSpec: key, hardware, settings), the register forms an
// expectation may read, and every record kind (the core's and each model's).
// `fwsim list models|registers|kinds` prints them, as text or, with
// --markdown, exactly as docs/scenario-format.md and docs/trace-format.md
// carry them between their "generated" markers (tests/fwsim/ReferenceDocsTest.cpp
// checks that the docs agree).
#pragma once

#include <string>

namespace fwsim {

enum class ReferenceFormat { Text, Markdown };

std::string modelsReference(ReferenceFormat f);
std::string registersReference(ReferenceFormat f);
std::string kindsReference(ReferenceFormat f);

// The marker lines a doc's generated section starts and ends with, for the
// `fwsim list` topic (models, registers, kinds).
std::string referenceBegin(const std::string &topic);
std::string referenceEnd(const std::string &topic);

}  // namespace fwsim
