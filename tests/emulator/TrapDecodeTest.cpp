// Decoding of trapped instructions: each case is the machine code of one port
// or device-register access (as the compilers emit them) with the register
// file before it, and what the processor would have done: the bus cycle, the
// destination register afterwards and the next instruction pointer. Refused
// instructions leave the registers alone and say why.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "emu/ImageTraps.h"

namespace {

enum Reg { RAX, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8, R9 };

constexpr uint64_t kWindow = 0xFED40000, kWindowSize = 0x1000;
constexpr uint64_t kRip = 0xFED30000;              // RIP-relative operands reach the window from here
constexpr uint64_t kFill = 0x1122334455667700ull;  // every register's value before the instruction

// Answers reads with fixed values and records what reached it.
class RecordingBus : public emu::TrapBus {
 public:
  uint32_t ioRead(uint16_t port, unsigned width) override {
    seen.push_back({true, false, port, width, 0});
    return 0xF1F2F3F4u;
  }
  void ioWrite(uint16_t port, unsigned width, uint32_t value) override {
    seen.push_back({true, true, port, width, value});
  }
  bool mmioClaims(uint64_t address, unsigned width) const override {
    return address >= kWindow && address + width <= kWindow + kWindowSize;
  }
  uint64_t mmioRead(uint64_t address, unsigned width) override {
    seen.push_back({false, false, address, width, 0});
    return 0x8182838485868788ull;
  }
  void mmioWrite(uint64_t address, unsigned width, uint64_t value) override {
    seen.push_back({false, true, address, width, value});
  }
  struct Cycle {
    bool io, write;
    uint64_t address;
    unsigned width;
    uint64_t value;
  };
  std::vector<Cycle> seen;
};

struct Case {
  const char *name;
  std::vector<uint8_t> code;
  // Registers set before the instruction (others hold kFill).
  std::vector<std::pair<Reg, uint64_t>> before;
  bool io, write;
  uint64_t address;
  unsigned width;
  uint64_t written;  // value on the bus for a write
  Reg changed;       // the register a read lands in (ignored for writes)
  uint64_t after;    // its value afterwards
};

class TrapDecode : public ::testing::TestWithParam<Case> {};

TEST_P(TrapDecode, PerformsTheAccessAndResumesAfterIt) {
  const Case &c = GetParam();
  emu::CpuRegisters cpu;
  for (auto &g : cpu.gpr) g = kFill;
  for (auto [r, v] : c.before) cpu.gpr[r] = v;
  cpu.rip = kRip;
  emu::CpuRegisters expected = cpu;
  RecordingBus bus;
  std::string why;
  auto a = emu::emulateTrappedAccess(c.code, cpu, bus, why);
  ASSERT_TRUE(a.has_value()) << why;
  ASSERT_EQ(bus.seen.size(), 1u);
  EXPECT_EQ(bus.seen[0].io, c.io);
  EXPECT_EQ(bus.seen[0].write, c.write);
  EXPECT_EQ(bus.seen[0].address, c.address);
  EXPECT_EQ(bus.seen[0].width, c.width);
  if (c.write) EXPECT_EQ(bus.seen[0].value, c.written);
  else expected.gpr[c.changed] = c.after;
  expected.rip = kRip + c.code.size();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(cpu.gpr[i], expected.gpr[i]) << "register " << i;
  EXPECT_EQ(cpu.rip, expected.rip);
  EXPECT_EQ(a->length, c.code.size());
}

const uint64_t W = kWindow;

INSTANTIATE_TEST_SUITE_P(
    Forms, TrapDecode,
    ::testing::Values(
        // Port input: the immediate or DX port; AL and AX keep the rest of RAX, EAX clears the upper half.
        Case{"InAlImm", {0xE4, 0x71}, {}, true, false, 0x71, 1, 0, RAX, 0x11223344556677F4ull},
        Case{"InAxDx", {0x66, 0xED}, {{RDX, 0xCFC}}, true, false, 0xCFC, 2, 0, RAX, 0x112233445566F3F4ull},
        Case{"InEaxDx", {0xED}, {{RDX, 0xFFFF0CFC}}, true, false, 0xCFC, 4, 0, RAX, 0xF1F2F3F4ull},
        // Port output.
        Case{"OutImmAl", {0xE6, 0x80}, {{RAX, 0x5A}}, true, true, 0x80, 1, 0x5A, RAX, 0},
        Case{"OutDxAx", {0x66, 0xEF}, {{RDX, 0xB2}, {RAX, 0xABCD1234}}, true, true, 0xB2, 2, 0x1234, RAX, 0},
        Case{
            "OutDxEax", {0xEF}, {{RDX, 0xCF8}, {RAX, 0xFFFFFFFF80000010ull}}, true, true, 0xCF8, 4, 0x80000010, RAX, 0},
        // Device-register loads of every width; 8- and 16-bit destinations keep the rest.
        Case{"LoadDword", {0x8B, 0x01}, {{RCX, W}}, false, false, W, 4, 0, RAX, 0x85868788ull},
        Case{"LoadQwordDisp8",
             {0x48, 0x8B, 0x41, 0x08},
             {{RCX, W}},
             false,
             false,
             W + 8,
             8,
             0,
             RAX,
             0x8182838485868788ull},
        Case{"LoadByteKeepsUpper",
             {0x8A, 0x41, 0x01},
             {{RCX, W}},
             false,
             false,
             W + 1,
             1,
             0,
             RAX,
             0x1122334455667788ull},
        Case{"LoadWordIntoR8w", {0x66, 0x44, 0x8B, 0x01}, {{RCX, W}}, false, false, W, 2, 0, R8, 0x1122334455668788ull},
        Case{"LoadIntoR8dDisp", {0x44, 0x8B, 0x41, 0x04}, {{RCX, W}}, false, false, W + 4, 4, 0, R8, 0x85868788ull},
        Case{"LoadSibScaled", {0x8B, 0x04, 0x91}, {{RCX, W}, {RDX, 3}}, false, false, W + 12, 4, 0, RAX, 0x85868788ull},
        Case{"LoadDisp32",
             {0x8B, 0x81, 0x00, 0x01, 0x00, 0x00},
             {{RCX, W}},
             false,
             false,
             W + 0x100,
             4,
             0,
             RAX,
             0x85868788ull},
        Case{"LoadRipRelative", {0x8B, 0x05, 0xFA, 0xFF, 0x00, 0x00}, {}, false, false, W, 4, 0, RAX, 0x85868788ull},
        // Zero and sign extension.
        Case{"MovzxByte", {0x0F, 0xB6, 0x41, 0x10}, {{RCX, W}}, false, false, W + 0x10, 1, 0, RAX, 0x88},
        Case{"MovzxWord", {0x0F, 0xB7, 0x01}, {{RCX, W}}, false, false, W, 2, 0, RAX, 0x8788},
        Case{"MovsxWordToDword", {0x0F, 0xBF, 0x01}, {{RCX, W}}, false, false, W, 2, 0, RAX, 0xFFFF8788ull},
        Case{"MovsxByteToQword",
             {0x48, 0x0F, 0xBE, 0x01},
             {{RCX, W}},
             false,
             false,
             W,
             1,
             0,
             RAX,
             0xFFFFFFFFFFFFFF88ull},
        Case{"Movsxd", {0x48, 0x63, 0x01}, {{RCX, W}}, false, false, W, 4, 0, RAX, 0xFFFFFFFF85868788ull},
        // Stores from registers (the high-byte form included) and immediates.
        Case{"StoreDword",
             {0x89, 0x11},
             {{RCX, W}, {RDX, 0xCAFEF00DDEADBEEFull}},
             false,
             true,
             W,
             4,
             0xDEADBEEF,
             RAX,
             0},
        Case{"StoreQword",
             {0x48, 0x89, 0x51, 0x18},
             {{RCX, W}, {RDX, 0xCAFEF00DDEADBEEFull}},
             false,
             true,
             W + 0x18,
             8,
             0xCAFEF00DDEADBEEFull,
             RAX,
             0},
        Case{"StoreHighByte", {0x88, 0x21}, {{RCX, W}, {RAX, 0xAB12}}, false, true, W, 1, 0xAB, RAX, 0},
        Case{"StoreWordR9", {0x66, 0x44, 0x89, 0x09}, {{RCX, W}, {R9, 0xFFFF3456}}, false, true, W, 2, 0x3456, RAX, 0},
        Case{"StoreImm32", {0xC7, 0x01, 0x78, 0x56, 0x34, 0x12}, {{RCX, W}}, false, true, W, 4, 0x12345678, RAX, 0},
        Case{"StoreImm16", {0x66, 0xC7, 0x41, 0x02, 0x34, 0x12}, {{RCX, W}}, false, true, W + 2, 2, 0x1234, RAX, 0},
        Case{"StoreImm8", {0xC6, 0x01, 0x9C}, {{RCX, W}}, false, true, W, 1, 0x9C, RAX, 0},
        Case{"StoreQwordSignExtendedImm",
             {0x48, 0xC7, 0x01, 0xFE, 0xFF, 0xFF, 0xFF},
             {{RCX, W}},
             false,
             true,
             W,
             8,
             0xFFFFFFFFFFFFFFFEull,
             RAX,
             0}),
    [](const auto &info) { return std::string(info.param.name); });

// Arithmetic on a device register (link-time optimisation folds a volatile
// read, an or and a volatile write into one `or [reg], imm`): the register is
// read, written back unless the instruction only compares, and the flags are
// those the processor would leave.
struct ArithmeticCase {
  const char *name;
  std::vector<uint8_t> code;
  std::vector<std::pair<Reg, uint64_t>> before;
  std::optional<uint64_t> written;                 // the value written back to the window, if any
  std::optional<std::pair<Reg, uint64_t>> result;  // a register destination and its value
  uint64_t flags;                                  // CF PF AF ZF SF OF after the instruction
};

class TrapArithmetic : public ::testing::TestWithParam<ArithmeticCase> {};

TEST_P(TrapArithmetic, ReadsOnceWritesOnceAndSetsTheFlags) {
  const ArithmeticCase &c = GetParam();
  emu::CpuRegisters cpu;
  for (auto &g : cpu.gpr) g = kFill;
  for (auto [r, v] : c.before) cpu.gpr[r] = v;
  cpu.rip = kRip;
  cpu.rflags = 0x202 | 0x8D5;  // IF and the reserved bit, and every arithmetic flag set beforehand
  emu::CpuRegisters expected = cpu;
  RecordingBus bus;
  std::string why;
  ASSERT_TRUE(emu::emulateTrappedAccess(c.code, cpu, bus, why).has_value()) << why;
  ASSERT_EQ(bus.seen.size(), c.written ? 2u : 1u);
  EXPECT_FALSE(bus.seen[0].write);
  EXPECT_EQ(bus.seen[0].address, W);
  if (c.written) {
    EXPECT_TRUE(bus.seen[1].write);
    EXPECT_EQ(bus.seen[1].address, W);
    EXPECT_EQ(bus.seen[1].value, *c.written);
  }
  if (c.result) expected.gpr[c.result->first] = c.result->second;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(cpu.gpr[i], expected.gpr[i]) << "register " << i;
  EXPECT_EQ(cpu.rflags, 0x202u | c.flags);
  EXPECT_EQ(cpu.rip, kRip + c.code.size());
}

INSTANTIATE_TEST_SUITE_P(
    Forms, TrapArithmetic,
    ::testing::Values(
        ArithmeticCase{"OrImm8", {0x83, 0x09, 0x01}, {{RCX, W}}, 0x85868789ull, std::nullopt, 0x80},
        ArithmeticCase{"AndImm32", {0x81, 0x21, 0x00, 0x00, 0xFF, 0xFF}, {{RCX, W}}, 0x85860000ull, std::nullopt, 0x84},
        ArithmeticCase{"SubRegister", {0x29, 0x11}, {{RCX, W}, {RDX, 1}}, 0x85868787ull, std::nullopt, 0x84},
        ArithmeticCase{"CmpEqual", {0x39, 0x11}, {{RCX, W}, {RDX, 0x85868788}}, std::nullopt, std::nullopt, 0x44},
        ArithmeticCase{"CmpBorrow", {0x39, 0x11}, {{RCX, W}, {RDX, 0x90000000}}, std::nullopt, std::nullopt, 0x85},
        ArithmeticCase{"TestByteClear", {0xF6, 0x01, 0x10}, {{RCX, W}}, std::nullopt, std::nullopt, 0x44},
        ArithmeticCase{"AddIntoRegister", {0x03, 0x01}, {{RCX, W}}, std::nullopt, std::pair{RAX, 0xDAECFE88ull}, 0x84}),
    [](const auto &info) { return std::string(info.param.name); });

struct Refusal {
  const char *name;
  std::vector<uint8_t> code;
  const char *why;  // part of the reason
};

class TrapRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(TrapRefusal, LeavesTheRegistersAloneAndSaysWhy) {
  emu::CpuRegisters cpu;
  for (auto &g : cpu.gpr) g = kWindow;  // any address operand points into the window
  cpu.rip = kRip;
  emu::CpuRegisters before = cpu;
  RecordingBus bus;
  std::string why;
  EXPECT_FALSE(emu::emulateTrappedAccess(GetParam().code, cpu, bus, why).has_value());
  EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
  EXPECT_TRUE(bus.seen.empty());
  EXPECT_EQ(cpu.rip, before.rip);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(cpu.gpr[i], before.gpr[i]);
}

INSTANTIATE_TEST_SUITE_P(
    Refused, TrapRefusal,
    ::testing::Values(
        Refusal{"Hlt", {0xF4}, "(hlt)"}, Refusal{"Wrmsr", {0x0F, 0x30}, "(wrmsr)"},
        Refusal{"StringCompare", {0xA6}, "string instruction the platform does not carry out on a device (cmpsb)"},
        Refusal{"PushFromWindow", {0xFF, 0x31}, "implicit memory operand (push)"},
        Refusal{"X87Load", {0xD9, 0x01}, "registers the platform does not carry (fld"},
        Refusal{"VectorWithoutState", {0x0F, 0x10, 0x01}, "without the vector registers' saved state"},
        Refusal{"CrossesWindowEnd", {0x8B, 0x81, 0xFE, 0x0F, 0x00, 0x00}, "crosses the end of a device window"},
        Refusal{"CrossesWindowStart", {0x8B, 0x41, 0xFE}, "crosses the start of a device window"},
        Refusal{"OutsideEveryWindow", {0x8B, 0x81, 0x00, 0x10, 0x00, 0x00}, "outside every device window"},
        Refusal{"FsRelative", {0x64, 0x8B, 0x01}, "FS/GS"}, Refusal{"Truncated", {0x8B}, "does not decode"},
        Refusal{"RegisterMove", {0x89, 0xC8}, "no memory operand"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
