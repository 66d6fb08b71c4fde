// The SMBus record of a driver transaction carries the PEC of the wire bytes
// and the decoded message.
#include "MgmtAlertFixture.h"
#include "emu/Trace.h"

namespace mgmt_alert_test {
namespace {

using SmbusExecuteTrace = MgmtAlertTest;

TEST_F(SmbusExecuteTrace, RecordCarriesPecAndDecoding) {
  setSetup({});
  emu::asf::addReadyHob(platform);
  ASSERT_EQ(boot(), EFI_SUCCESS);
  auto records = platform.trace().ofKind("smbus.execute");
  ASSERT_GE(records.size(), 2u);
  const std::vector<uint8_t> wire = {0xC8, 0x22, 0x02, 0x01, 0x10};  // address|W, command, count, data
  EXPECT_EQ(records[0]->data()["pecByte"], emu::smbusPec(wire));
  EXPECT_EQ(records[0]->data()["operation"], "WriteBlock");
  EXPECT_EQ(records[0]->data()["decoded"]["message"], "start-up");
  EXPECT_EQ(records[0]->image, "MgmtAlert");

  const std::vector<uint8_t> readWire = {0xC8, 0x03, 0xC9, 0x02, 0x17, 0x10};  // ... address|R, No Boot Options
  EXPECT_EQ(records[1]->data()["pecByte"], emu::smbusPec(readWire));
  EXPECT_EQ(records[1]->data()["decoded"]["message"], "No Boot Options");
}

}  // namespace
}  // namespace mgmt_alert_test
