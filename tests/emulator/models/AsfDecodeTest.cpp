// The decoded ASF trace and the SMBus model's PEC: what an engineer reads for
// each message, independent of the driver.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "TestBytes.h"
#include "models/AsfDecode.h"
#include "models/SmbusHc.h"

namespace {

TEST(SmbusPec, Crc8CheckValue) {
  // CRC-8 (polynomial 07h, initial 0): the catalogued check value of "123456789" is F4h.
  constexpr std::string_view kCheck = "123456789";
  // The view's length leaves out the literal's terminating NUL, so exactly nine bytes, 31h to 39h,
  // reach the PEC; a tenth would change the result.
  std::vector<uint8_t> bytes(kCheck.begin(), kCheck.end());
  EXPECT_EQ(emu::smbusPec(bytes), 0xF4);
  // With no bytes to fold in, the result is the initial value 0.
  EXPECT_EQ(emu::smbusPec({}), 0x00);
}

struct DecodeCase {
  const char *name;
  // Chooses the decoder: true for decodeAsfRead, false for decodeAsfWrite.
  bool read;
  uint8_t command;
  // Hex bytes starting at the sub-command; the command byte is passed separately.
  const char *data;
  const char *text;
};

// googletest finds this by argument-dependent lookup and prints the case's name on failure instead
// of the struct's raw bytes.
void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.name; }

// A sub-command has meaning only together with its command: 15h is Clear Boot Options under 03h,
// Push Message under 04h and unknown under 01h. Multi-byte values differ in order: timeout 2C 01
// is 012Ch = 300 s, low byte first, but IANA 00 00 11 BE is 11BEh = 4542, high byte first.
const DecodeCase kDecodeCases[] = {
    {"StartUp", false, 0x22, "01 10", "start-up message"},
    {"SetSystemState", false, 0x01, "18 10 00", "Set System State 0 (S0/G0 working)"},
    {"StartWatchdogBios", false, 0x02, "13 10 78 00 23 6F 00 00 10 C8 00 07 01 54 02 6D 65 4F",
     "Start Watchdog Timer BIOS/POST, timeout 120 s (on expiry: watchdog 2: timer expired)"},
    {"StartWatchdogOs", false, 0x02, "13 10 2C 01 23 6F 00 48 10 C8 00 07 01 54 04 6D 65 4F",
     "Start Watchdog Timer OS, timeout 300 s (on expiry: watchdog 2: timer expired)"},
    {"StopWatchdog", false, 0x02, "14 10", "Stop Watchdog Timer"},
    {"ClearBootOptions", false, 0x03, "15 11", "Clear Boot Options (version 11h)"},
    {"PushNoUsableMemory", false, 0x04, "15 10 0F 6F 00 68 10 FF 00 20 00 40 02 00 00 00",
     "Push Message: firmware error: no usable system memory (critical, ASF 1.0)"},
    {"PushProgressDeassertion", false, 0x04, "15 10 0F 6F 82 68 01 FF 00 20 00 40 01",
     "Push Message: firmware progress: memory initialization, deassertion (monitor, ASF 1.0)"},
    {"PushWithoutEventData", false, 0x04, "15 10 29 6F 00 68 08 FF 00 28 00",
     "Push Message: battery low (non-critical, ASF 1.0)"},
    {"SameSubCommandOtherCommand", false, 0x01, "15 10", "unknown ASF message (command 01h)"},
    {"NoBootOptions", true, 0x03, "17 10", "Get Boot Options -> No Boot Options"},
    {"ReturnBootOptions", true, 0x03, "16 10 00 00 11 BE 01 02 00 02 70 00 00",
     "Get Boot Options -> Return Boot Options v10h, IANA 4542 (ASF), force PXE boot (parameter 2), options [lock "
     "power button, force progress events], verbosity screen blank"},
    {"ShortReturnBootOptions", true, 0x03, "16 10", "Get Boot Options -> short Return Boot Options (2 of 13 bytes)"},
};

class AsfDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(AsfDecode, ReadsAtAGlance) {
  const DecodeCase &c = GetParam();
  std::vector<uint8_t> data = bytesOf(c.data);
  emu::AsfDecoded d = c.read ? emu::decodeAsfRead(c.command, data) : emu::decodeAsfWrite(c.command, data);
  EXPECT_EQ(d.text, c.text);
  // Holds for every case, so unknown and short messages must fill in this field too.
  EXPECT_TRUE(d.fields.contains("message"));
}

// The names become part of the test names, so each must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Messages, AsfDecode, ::testing::ValuesIn(kDecodeCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Checks the structured fields, with a parameter whose two bytes differ (34 12), so that a swapped
// byte order would show.
TEST(AsfDecodeFields, ReturnBootOptionsFields) {
  emu::AsfDecoded d = emu::decodeAsfRead(0x03, bytesOf("16 10 00 00 11 BE 05 34 12 02 10 AA BB"));
  EXPECT_EQ(d.fields["iana"], 4542);
  EXPECT_EQ(d.fields["specialCommandName"], "force CD/DVD boot");
  EXPECT_EQ(d.fields["specialCommandParameter"], 0x1234);  // little-endian, as the firmware reads it
  EXPECT_EQ(d.fields["lockPowerButton"], true);
  EXPECT_EQ(d.fields["forceProgressEvents"], true);
  EXPECT_EQ(d.fields["oemParameters"], "AA BB");
}

}  // namespace
