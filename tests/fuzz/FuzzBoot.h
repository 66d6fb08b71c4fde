// What every fuzz target shares: the fuzz input read as fields, a base
// scenario compiled once per process, and a boot of that scenario with the
// input applied to the machine. Anything the platform calls a violation, and
// any error of the runner, is a finding: the run aborts with it on stderr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Runner.h"

namespace fuzz {

// The fuzz input read front to back; reads past its end give zeros (or fewer bytes).
class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  uint64_t u64();
  std::vector<uint8_t> bytes(size_t n);  // up to n bytes
  // The same into `out`, over its storage: a target keeps a buffer for
  // inputs that may be large (a firmware file up to 512 KiB), which the
  // sanitizer's allocator would map afresh, page by page, at every run.
  void bytes(size_t n, std::vector<uint8_t> &out);
  std::vector<uint8_t> rest();
  bool empty() const { return pos_ >= size_; }

 private:
  const uint8_t *data_;
  size_t size_, pos_ = 0;
};

// TpmCompat's whole life: started, ReadyToBoot (it installs the TCG services),
// LegacyBoot (it hands over). Shared by the targets whose input it reads.
inline constexpr const char *kTpmCompatBoot = R"({
  "steps": [{"dispatch": "TpmCompat"}, {"signal": "ReadyToBoot"}, {"signal": "LegacyBoot"}]
})";

// The models MgmtAlert's start-up, alerts and ReadyToBoot reach: the SMBus
// host with the ASF controller on it, the status-code hub, ACPI support,
// SMBIOS and the power-button control.
inline const std::vector<std::string> kMgmtAlertModels = {"smbus",       "asf",    "statusCode",
                                                          "acpiSupport", "smbios", "pwrBtnControl"};

// The models TpmCompat's boot reaches: the CSM and its legacy region, the
// firmware volume with the TCG images, the TCG service.
inline const std::vector<std::string> kTpmCompatModels = {"csm", "legacyRegion", "firmwareVolume", "tcg"};

// `a`, then `b`: the models of two drivers' boots, or of one and a few more.
std::vector<std::string> joinModels(std::vector<std::string> a, const std::vector<std::string> &b);

// Compiles a scenario text; an error in it aborts (the target itself is wrong).
// The bus is strict: an access that reaches no device is a violation.
fwsim::CompiledScenario compile(const char *json);
// The same with only `models` attached (keys of "platform.models"), every
// other model of the notebook switched off: a boot builds and takes down only
// what the drivers it dispatches reach with any input.
fwsim::CompiledScenario compile(const char *json, const std::vector<std::string> &models);
// Whether a scenario was compiled with a list of the notebook's models (with
// FUZZ_EVERY_MODEL set, such a list is ignored and every model attached).
bool listsModels();

// Runs a scenario: a violation, a runner error or a failed expectation aborts.
void run(const fwsim::CompiledScenario &s);
// Runs `base` with `input` applied after the scenario's own machine at the
// start of every boot.
void boot(const fwsim::CompiledScenario &base, fwsim::PlatformAction input);

// From now on, run() boots images of `kind` and writes each run's stable trace
// (JSON Lines, detail records included) to `out`, as `fwsim run --trace jsonl
// --addresses stable --detail` would; a null `out` goes back to keeping no
// records. The corpus replay compares the two image kinds this way.
void captureTraces(std::ostream *out, emu::ImageKind kind);

}  // namespace fuzz
