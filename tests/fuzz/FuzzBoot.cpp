/*
 * Turns fuzz bytes into little-endian fields and runs scenarios so that a failure becomes an
 * abort, which the fuzzer records as a crash. boot adds the input's action to a copy of the base,
 * so one compiled base can serve many inputs, and passes the copy to run, where a nonzero result
 * and an exception meet in one exit.
 */
#include "FuzzBoot.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "Json.h"

namespace fuzz {

uint8_t Input::u8() { return pos_ < size_ ? data_[pos_++] : 0; }

uint16_t Input::u16() {
  uint16_t v = u8();
  // The low byte was read in its own statement, as the order of two u8() calls in one expression
  // is unspecified.
  return static_cast<uint16_t>(v | u8() << 8);
}

uint32_t Input::u32() {
  uint32_t v = u16();
  return v | static_cast<uint32_t>(u16()) << 16;
}

uint64_t Input::u64() {
  uint64_t v = u32();
  return v | static_cast<uint64_t>(u32()) << 32;
}

std::vector<uint8_t> Input::bytes(size_t n) {
  size_t take = std::min(n, size_ - std::min(pos_, size_));
  std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + take);
  pos_ += take;
  return out;
}

std::vector<uint8_t> Input::rest() { return bytes(size_); }

fwsim::CompiledScenario compile(const char *json) {
  try {
    return fwsim::compileScenario(fwsim::parseBounded(json));
  } catch (const std::exception &e) {
    std::fprintf(stderr, "fuzz target scenario: %s\n", e.what());
    std::abort();
  }
}

void boot(const fwsim::CompiledScenario &base, fwsim::PlatformAction input) {
  fwsim::CompiledScenario s = base;
  s.machine.push_back(std::move(input));
  run(s);
}

void run(const fwsim::CompiledScenario &s) {
  std::ostringstream out, err;
  fwsim::RunOptions o;
  // FUZZ_TRACE=1 shows each run's trace (to read what an input did).
  static const bool show = std::getenv("FUZZ_TRACE") != nullptr;
  o.quiet = !show;
  o.out = show ? nullptr : &out;
  o.err = &err;
  int rc = 0;
  try {
    rc = fwsim::runScenario(s, o);
  } catch (const std::exception &e) {
    err << "runner error: " << e.what() << '\n';
    rc = 2;
  }
  if (rc != 0) {
    std::fprintf(stderr, "finding:\n%s", err.str().c_str());
    std::abort();
  }
}

}  // namespace fuzz
