// A fuzz target whose input can crash a driver image: its first byte is the
// test image's "TestImageMode" (6: a load from an address outside all memory,
// which ends the boot with an image fault). It proves that such a crash ends
// a libFuzzer run the way libFuzzer records crashes, with the input saved as
// a crash file (CheckCrashFile.cmake), as it would for a real driver.
#include "FuzzBoot.h"
#include "emu/Variables.h"

namespace {
const char *kScenario = R"({"steps": [{"dispatch": "TestImage"}]})";
constexpr EFI_GUID kTestImageVariableGuid = {
    0x3D4A6E1B, 0x2C5F, 0x4B7A, {0x9E, 0x10, 0x6A, 0x2B, 0x44, 0x8C, 0x01, 0xF3}};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const fwsim::CompiledScenario base = fuzz::compile(kScenario);
  // Only the fault: the test image's pool misuse modes are other findings.
  if (size == 0 || data[0] != 6) return 0;
  fuzz::boot(base, [](emu::Platform &p) { p.variables().set(u"TestImageMode", kTestImageVariableGuid, 3, {6}); });
  return 0;
}
