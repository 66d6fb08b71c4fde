// Every form of hardware access the platform carries out for image code, run
// by a test image (tests/fixtures/test_image/TrapForms.h) twice: on ordinary
// memory, where the processor does it, and on a device window, where it
// faults and the platform carries it out against a register model. The
// registers, flags, vector registers and memory afterwards must be equal, and
// the model must have seen exactly the bus cycles of the form (width, offset,
// and the value: a read returns the bytes there before, a write carries the
// bytes there after). Port instructions run against a port model and are
// compared with their memory-move reference; an access across a window's edge
// must stop the boot with the reason.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "PlatformTest.h"
#include "TrapForms.h"
#include "emu/Bus.h"
#include "emu/ImageCalls.h"
#include "emu/ImageTraps.h"
#include "emu/Platform.h"

namespace {

struct Form {
  const char *name, *cycles, *code, *reference;
};
#define TRAP_FORM_ROW(name, cycles, code) Form{#name, cycles, code, nullptr},
#define TRAP_PORT_FORM_ROW(name, cycles, code, reference) Form{#name, cycles, code, reference},
const Form kForms[] = {TRAP_FORMS(TRAP_FORM_ROW)};
const Form kPortForms[] = {TRAP_PORT_FORMS(TRAP_PORT_FORM_ROW)};
struct RefusedForm {
  const char *name, *why, *code;
};
#define TRAP_REFUSED_FORM_ROW(name, why, code) RefusedForm{#name, why, code},
const RefusedForm kRefusedForms[] = {TRAP_REFUSED_FORMS(TRAP_REFUSED_FORM_ROW)};

// The test image's form numbers (TrapForms.cpp).
size_t portFormNumber(size_t i) { return std::size(kForms) + i; }
size_t portReferenceNumber(size_t i) { return std::size(kForms) + std::size(kPortForms) + i; }
size_t refusedFormNumber(size_t i) { return std::size(kForms) + 2 * std::size(kPortForms) + i; }

// TrapFormRun's register file.
struct alignas(64) State {
  uint64_t gpr[16];
  uint64_t flags;
  uint8_t ymm[4][32];
};

constexpr uint64_t kWindow = 0xFEB00000, kBytes = 0x100;
constexpr uint16_t kFirstPort = 0xE8, kPorts = 8;
constexpr uint64_t kTransmitStart = 0x80;  // where the port model's written bytes go (TrapForms.h)
constexpr uint64_t kStatusAndDirection = 0x8D5 | 0x400;

struct Cycle {
  bool write;
  uint64_t offset;  // in the model's bytes
  unsigned width;
  uint64_t value;
  int port;  // -1 for an MMIO cycle
};

std::string summary(const std::vector<Cycle> &cycles) {
  std::ostringstream out;
  for (const auto &c : cycles) {
    out << (out.tellp() ? " " : "");
    if (c.port < 0) out << (c.write ? 'w' : 'r') << c.width << '@' << std::hex << c.offset;
    else out << (c.write ? 'o' : 'i') << c.width << '@' << std::hex << c.port;
  }
  return out.str();
}

// A register file that behaves as memory and records every cycle.
class RecordingRegisters : public emu::MmioDevice {
 public:
  alignas(64) uint8_t bytes[kBytes];
  std::vector<Cycle> cycles;
  uint64_t mmioRead(uint64_t offset, unsigned width) override {
    uint64_t v = 0;
    std::memcpy(&v, bytes + offset, width);
    cycles.push_back({false, offset, width, v, -1});
    return v;
  }
  void mmioWrite(uint64_t offset, unsigned width, uint64_t value) override {
    std::memcpy(bytes + offset, &value, width);
    cycles.push_back({true, offset, width, value, -1});
  }
};

// Ports that receive and transmit through FIFOs: every read, on any of the
// ports, takes the next bytes of `bytes` from 0 on; every write appends from
// kTransmitStart on (the layout the port forms' references use).
class RecordingPorts : public emu::IoDevice {
 public:
  uint8_t bytes[kBytes];
  std::vector<Cycle> cycles;
  uint32_t ioRead(uint16_t port, unsigned width) override {
    uint32_t v = 0;
    std::memcpy(&v, bytes + received_, width);
    cycles.push_back({false, received_, width, v, port});
    received_ += width;
    return v;
  }
  void ioWrite(uint16_t port, unsigned width, uint32_t value) override {
    std::memcpy(bytes + sent_, &value, width);
    cycles.push_back({true, sent_, width, value, port});
    sent_ += width;
  }

 private:
  uint64_t received_ = 0, sent_ = kTransmitStart;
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

void expectSameRegisters(const State &onDevice, const State &onMemory) {
  for (int i = 0; i < 14; ++i)
    if (i != 4) EXPECT_EQ(onDevice.gpr[i], onMemory.gpr[i]) << "register " << i;
  EXPECT_EQ(onDevice.flags & kStatusAndDirection, onMemory.flags & kStatusAndDirection);
  for (int v = 0; v < 4; ++v) EXPECT_EQ(0, std::memcmp(onDevice.ymm[v], onMemory.ymm[v], 32)) << "ymm" << v;
}

// Each cycle's value: a read returns the model's bytes before, a write carries
// the bytes the reference left in memory.
void expectCycleValues(const std::vector<Cycle> &cycles, const uint8_t *before, const uint8_t *after) {
  for (const auto &c : cycles) {
    uint64_t expected = 0;
    std::memcpy(&expected, (c.write ? after : before) + c.offset, c.width);
    EXPECT_EQ(c.value, expected) << (c.write ? "write" : "read") << " at " << c.offset;
  }
}

using FormRun = void(EFIAPI *)(UINTN, void *, void *, void *);

class TrapFormTest : public PlatformTest {
 protected:
  FormRun harness() {
    EFI_HANDLE image = nullptr;
    EXPECT_EQ(platform.dispatch("TrapForms", &image), EFI_SUCCESS);
    return reinterpret_cast<FormRun>(platform.imageSymbol(image, "TrapFormRun"));
  }
};

class TrapForms : public TrapFormTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(TrapForms, EqualsTheProcessorOnMemory) {
  const Form &form = kForms[GetParam()];
  FormRun run = harness();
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
  expectSameRegisters(onDevice, onMemory);
  EXPECT_EQ(0, std::memcmp(model.bytes, memory, kBytes)) << "the device's bytes";
  EXPECT_EQ(0, std::memcmp(scratchOnDevice, scratchOnMemory, kBytes)) << "ordinary memory";
  EXPECT_EQ(summary(model.cycles), form.cycles);
  expectCycleValues(model.cycles, before.data(), memory);
}

INSTANTIATE_TEST_SUITE_P(Table, TrapForms, ::testing::Range<size_t>(0, std::size(kForms)),
                         [](const auto &info) { return std::string(kForms[info.param].name); });

// A port form runs against the port model (r15 at a device window it must not
// touch); its reference runs the same data movement on ordinary memory.
// A device whose first write has the image carry out another trapped
// instruction (a device calling back into the image it serves, inside the
// fault handler of the image's own access): the outer instruction's later
// cycles must still carry its own bytes, and its registers come out as on
// memory.
class CallingBackRegisters : public RecordingRegisters {
 public:
  std::function<void()> onFirstWrite;
  void mmioWrite(uint64_t offset, unsigned width, uint64_t value) override {
    RecordingRegisters::mmioWrite(offset, width, value);
    if (auto callBack = std::exchange(onFirstWrite, nullptr)) callBack();
  }
};

TEST_F(TrapFormTest, ADeviceCallingBackIntoTheImageLeavesTheOuterAccessWhole) {
  size_t store = 0;
  while (store < std::size(kForms) && std::string(kForms[store].name) != "VmovdquYmmStore") ++store;
  ASSERT_LT(store, std::size(kForms));
  FormRun run = harness();
  ASSERT_NE(run, nullptr);
  constexpr uint64_t kInnerWindow = kWindow + 0x1000;
  CallingBackRegisters outer;
  RecordingRegisters inner;
  fill(outer.bytes, kBytes, 0xC5);
  fill(inner.bytes, kBytes, 0x33);
  platform.mmio().map(kWindow, kBytes, &outer, "outer");
  platform.mmio().map(kInnerWindow, kBytes, &inner, "inner");
  State innerState = initialState();
  fill(&innerState.ymm[0][0], sizeof innerState.ymm, 0x6D);  // other bytes than the outer store's
  alignas(64) uint8_t innerScratch[kBytes] = {};
  outer.onFirstWrite = [&] {
    emu::callImage(run, UINTN{store}, static_cast<void *>(&innerState), reinterpret_cast<void *>(kInnerWindow),
                   static_cast<void *>(innerScratch));
  };

  alignas(64) uint8_t memory[kBytes], scratchOnMemory[kBytes], scratchOnDevice[kBytes];
  std::memcpy(memory, outer.bytes, kBytes);
  std::memcpy(scratchOnMemory, outer.bytes, kBytes);
  std::memcpy(scratchOnDevice, outer.bytes, kBytes);
  State onMemory = initialState(), onDevice = initialState();
  // Called as the platform calls image code (on .efi: on the image stack), so
  // that the call back runs below the fault handler's frames.
  emu::callImage(run, UINTN{store}, static_cast<void *>(&onMemory), static_cast<void *>(memory),
                 static_cast<void *>(scratchOnMemory));
  emu::callImage(run, UINTN{store}, static_cast<void *>(&onDevice), reinterpret_cast<void *>(kWindow),
                 static_cast<void *>(scratchOnDevice));
  platform.mmio().unmap(&inner);
  platform.mmio().unmap(&outer);

  EXPECT_EQ(summary(inner.cycles), kForms[store].cycles);  // the call back did run its store
  EXPECT_EQ(summary(outer.cycles), kForms[store].cycles);
  EXPECT_EQ(0, std::memcmp(outer.bytes, memory, kBytes)) << "the outer device's bytes";
  expectSameRegisters(onDevice, onMemory);
}

class TrapPortForms : public TrapFormTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(TrapPortForms, EqualsItsReferenceOnMemory) {
  const Form &form = kPortForms[GetParam()];
  FormRun run = harness();
  ASSERT_NE(run, nullptr);
  RecordingPorts ports;
  fill(ports.bytes, kBytes, 0x5D);
  platform.io().map(kFirstPort, kPorts, &ports, "trap-forms");
  RecordingRegisters untouched;
  fill(untouched.bytes, kBytes, 0xC5);
  platform.mmio().map(kWindow, kBytes, &untouched, "trap-forms");

  alignas(64) uint8_t memory[kBytes];
  alignas(64) uint8_t scratchOnMemory[kBytes], scratchOnPorts[kBytes];
  std::memcpy(memory, ports.bytes, kBytes);
  fill(scratchOnMemory, kBytes, 0x29);
  std::memcpy(scratchOnPorts, scratchOnMemory, kBytes);
  const std::vector<uint8_t> before(ports.bytes, ports.bytes + kBytes);

  State onMemory = initialState(), onPorts = initialState();
  run(portReferenceNumber(GetParam()), &onMemory, memory, scratchOnMemory);
  run(portFormNumber(GetParam()), &onPorts, reinterpret_cast<void *>(kWindow), scratchOnPorts);
  platform.io().unmap(&ports);
  platform.mmio().unmap(&untouched);

  SCOPED_TRACE(form.code);
  expectSameRegisters(onPorts, onMemory);
  EXPECT_EQ(0, std::memcmp(ports.bytes, memory, kBytes)) << "the ports' FIFOs";
  EXPECT_EQ(0, std::memcmp(scratchOnPorts, scratchOnMemory, kBytes)) << "ordinary memory";
  EXPECT_EQ(summary(ports.cycles), form.cycles);
  expectCycleValues(ports.cycles, before.data(), memory);
  EXPECT_EQ(summary(untouched.cycles), "");
}

INSTANTIATE_TEST_SUITE_P(Table, TrapPortForms, ::testing::Range<size_t>(0, std::size(kPortForms)),
                         [](const auto &info) { return std::string(kPortForms[info.param].name); });

// An access that crosses a window's edge is a driver fault, never split: the
// boot stops, naming the image and the reason.
class TrapRefusedForms : public ::testing::TestWithParam<size_t> {};

TEST_P(TrapRefusedForms, StopTheBootWithTheReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const RefusedForm &form = kRefusedForms[GetParam()];
  EXPECT_EXIT(
      {
        emu::Platform platform;
        EFI_HANDLE image = nullptr;
        platform.dispatch("TrapForms", &image);
        auto run = reinterpret_cast<FormRun>(platform.imageSymbol(image, "TrapFormRun"));
        RecordingRegisters model;
        fill(model.bytes, kBytes, 0xC5);
        platform.mmio().map(kWindow, kBytes, &model, "trap-forms");
        alignas(64) uint8_t scratch[kBytes] = {};
        State s = initialState();
        run(refusedFormNumber(GetParam()), &s, reinterpret_cast<void *>(kWindow), scratch);
      },
      ::testing::ExitedWithCode(emu::kImageFaultExitStatus), std::string("image fault in TrapForms .*") + form.why);
}

INSTANTIATE_TEST_SUITE_P(Table, TrapRefusedForms, ::testing::Range<size_t>(0, std::size(kRefusedForms)),
                         [](const auto &info) { return std::string(kRefusedForms[info.param].name); });

}  // namespace
