// Every form of hardware access the platform carries out for image code, run
// by a test image (tests/fixtures/test_image/TrapForms.h) twice: on ordinary
// memory, where the processor does it, and on a device window, where it
// faults and the platform carries it out against a register model. The
// registers, flags, vector registers and memory afterwards must be equal, and
// the model must have seen exactly the bus cycles of the form (width, offset,
// and the value: a read returns the bytes there before, a write carries the
// bytes there after).
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "PlatformTest.h"
#include "TrapForms.h"
#include "emu/Bus.h"

namespace {

struct Form {
  const char *name, *cycles, *code;
};
#define TRAP_FORM_ROW(name, cycles, code) Form{#name, cycles, code},
const Form kForms[] = {TRAP_FORMS(TRAP_FORM_ROW)};

// TrapFormRun's register file.
struct alignas(64) State {
  uint64_t gpr[16];
  uint64_t flags;
  uint8_t ymm[4][32];
};

constexpr uint64_t kWindow = 0xFEB00000, kBytes = 0x100;
constexpr uint64_t kStatusAndDirection = 0x8D5 | 0x400;

// A register file that behaves as memory and records every cycle.
class RecordingRegisters : public emu::MmioDevice {
 public:
  struct Cycle {
    bool write;
    uint64_t offset;
    unsigned width;
    uint64_t value;
  };
  alignas(64) uint8_t bytes[kBytes];
  std::vector<Cycle> cycles;
  uint64_t mmioRead(uint64_t offset, unsigned width) override {
    uint64_t v = 0;
    std::memcpy(&v, bytes + offset, width);
    cycles.push_back({false, offset, width, v});
    return v;
  }
  void mmioWrite(uint64_t offset, unsigned width, uint64_t value) override {
    std::memcpy(bytes + offset, &value, width);
    cycles.push_back({true, offset, width, value});
  }
  std::string summary() const {
    std::ostringstream out;
    for (const auto &c : cycles)
      out << (out.tellp() ? " " : "") << (c.write ? 'w' : 'r') << c.width << '@' << std::hex << c.offset;
    return out.str();
  }
};

// Bits in every byte, different in every byte.
void fill(uint8_t *p, size_t n, uint8_t seed) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + 0x3B * i) | (i % 3 == 0 ? 0x80 : 0x01);
}

State initialState() {
  State s{};
  fill(reinterpret_cast<uint8_t *>(s.gpr), sizeof s.gpr, 0x91);
  s.flags = 0x2 | 0x1 | 0x40;  // CF and ZF set: setc, cmovz... take their other branch on the flags they test
  fill(&s.ymm[0][0], sizeof s.ymm, 0x17);
  return s;
}

using FormRun = void(EFIAPI *)(UINTN, void *, void *, void *);

class TrapForms : public PlatformTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(TrapForms, EqualsTheProcessorOnMemory) {
  const Form &form = kForms[GetParam()];
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(platform.dispatch("TrapForms", &image), EFI_SUCCESS);
  auto run = reinterpret_cast<FormRun>(platform.imageSymbol(image, "TrapFormRun"));
  ASSERT_NE(run, nullptr);
  RecordingRegisters model;
  fill(model.bytes, kBytes, 0xC5);
  platform.mmio().map(kWindow, kBytes, &model, "trap-forms");

  alignas(64) uint8_t memory[kBytes];
  alignas(64) uint8_t scratchOnMemory[kBytes], scratchOnDevice[kBytes];
  std::memcpy(memory, model.bytes, kBytes);
  std::memcpy(scratchOnMemory, model.bytes, kBytes);
  std::memcpy(scratchOnDevice, model.bytes, kBytes);
  const std::vector<uint8_t> before(model.bytes, model.bytes + kBytes);

  State onMemory = initialState(), onDevice = initialState();
  run(GetParam(), &onMemory, memory, scratchOnMemory);
  run(GetParam(), &onDevice, reinterpret_cast<void *>(kWindow), scratchOnDevice);
  platform.mmio().unmap(&model);

  SCOPED_TRACE(form.code);
  for (int i = 0; i < 14; ++i)
    if (i != 4) EXPECT_EQ(onDevice.gpr[i], onMemory.gpr[i]) << "register " << i;
  EXPECT_EQ(onDevice.flags & kStatusAndDirection, onMemory.flags & kStatusAndDirection);
  for (int v = 0; v < 4; ++v) EXPECT_EQ(0, std::memcmp(onDevice.ymm[v], onMemory.ymm[v], 32)) << "ymm" << v;
  EXPECT_EQ(0, std::memcmp(model.bytes, memory, kBytes)) << "the device's bytes";
  EXPECT_EQ(0, std::memcmp(scratchOnDevice, scratchOnMemory, kBytes)) << "ordinary memory";
  EXPECT_EQ(model.summary(), form.cycles);
  for (const auto &c : model.cycles) {
    uint64_t expected = 0;
    std::memcpy(&expected, (c.write ? memory : before.data()) + c.offset, c.width);
    EXPECT_EQ(c.value, expected) << (c.write ? "write" : "read") << " at " << c.offset;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, TrapForms, ::testing::Range<size_t>(0, std::size(kForms)),
                         [](const auto &info) { return std::string(kForms[info.param].name); });

}  // namespace
