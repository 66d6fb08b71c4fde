#include "FuzzBoot.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "Json.h"
#include "emu/ImageTraps.h"
#include "models/Model.h"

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

void Input::bytes(size_t n, std::vector<uint8_t> &out) {
  size_t take = std::min(n, size_ - std::min(pos_, size_));
  out.assign(data_ + pos_, data_ + pos_ + take);
  pos_ += take;
}

std::vector<uint8_t> Input::rest() { return bytes(size_); }

namespace {
fwsim::CompiledScenario compileParsed(const nlohmann::json &scenario) {
  try {
    fwsim::CompiledScenario s = fwsim::compileScenario(scenario);
    // An access no device claims is a finding: an input that sends a driver
    // to a port, window or PCI function that is not there.
    s.strictBus = true;
    return s;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "fuzz target scenario: %s\n", e.what());
    std::abort();
  }
}

nlohmann::json parse(const char *json) {
  try {
    return fwsim::parseBounded(json);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "fuzz target scenario: %s\n", e.what());
    std::abort();
  }
}
}  // namespace

std::vector<std::string> joinModels(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

fwsim::CompiledScenario compile(const char *json) { return compileParsed(parse(json)); }

namespace {
bool gListsModels = false;
}  // namespace

bool listsModels() { return gListsModels; }

fwsim::CompiledScenario compile(const char *json, const std::vector<std::string> &models) {
  nlohmann::json scenario = parse(json);
  // The replay's model-list check boots the same inputs with every model of
  // the notebook attached, to compare what the drivers do (ReplayMain.cpp).
  // A target that lists none builds its machine from its input instead.
  if (!models.empty()) {
    gListsModels = true;
    if (std::getenv("FUZZ_EVERY_MODEL") != nullptr) return compileParsed(scenario);
  }
  for (auto &name : models)
    if (!fwsim::findModel(name)) {
      std::fprintf(stderr, "fuzz target scenario: no model \"%s\"\n", name.c_str());
      std::abort();
    }
  nlohmann::json &switches = scenario["platform"]["models"];
  for (auto &m : fwsim::modelTable())
    if (std::find(models.begin(), models.end(), m.key) == models.end() && !switches.contains(m.key))
      switches[m.key] = false;
  return compileParsed(scenario);
}

namespace {
std::ostream *captureOut = nullptr;
emu::ImageKind captureKind = emu::ImageKind::So;

// A target handed to a fuzzing service runs from the service's directory, far
// from any build: its images are in fwsim-images/ beside it, found there when
// FWSIM_IMAGE_DIR does not say otherwise (the platform reads that first).
std::string imagesBesideExecutable() {
  std::error_code ec;
  auto dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "fwsim-images";
  return !ec && std::filesystem::is_directory(dir, ec) ? dir.string() : std::string();
}
}  // namespace

void captureTraces(std::ostream *out, emu::ImageKind kind) {
  captureOut = out;
  captureKind = kind;
}

namespace {
// Runs `s`, with `input` (if any) applied after its machine at every boot.
void runWith(const fwsim::CompiledScenario &s, const fwsim::PlatformAction *input) {
  // A fault in a driver image ends the process through abort(), whose signal
  // libFuzzer's crash handler takes: it saves the input as a crash file, which
  // the platform's own exit (_Exit) would skip.
  static const bool faultsAbort = (emu::setImageFaultEnd(&std::abort), true);
  (void)faultsAbort;
  // Kept from one run to the next: a stream built per run costs its locale
  // and buffers, and a quiet run writes nothing to `out`.
  static std::ostringstream out, err;
  for (auto *stream : {&out, &err}) {
    stream->str("");
    stream->clear();
  }
  fwsim::RunOptions o;
  o.afterMachine = input;
  // FUZZ_TRACE=1 shows each run's trace (to read what an input did).
  static const bool show = std::getenv("FUZZ_TRACE") != nullptr;
  o.quiet = !show;
  o.out = show ? nullptr : &out;
  o.err = &err;
  static const std::string besideUs = std::getenv("FWSIM_IMAGE_DIR") ? std::string() : imagesBesideExecutable();
  o.imageDir = besideUs;
  if (captureOut) {
    o.quiet = false;
    o.format = fwsim::TraceFormat::Jsonl;
    o.detail = true;
    o.stableAddresses = true;
    o.imageKind = captureKind;
    o.out = captureOut;
  }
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

}  // namespace

void run(const fwsim::CompiledScenario &s) { runWith(s, nullptr); }

void boot(const fwsim::CompiledScenario &base, fwsim::PlatformAction input) { runWith(base, &input); }

}  // namespace fuzz
