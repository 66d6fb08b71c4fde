/*
 * Prepares the emulated platform for the MgmtAlert tests and reduces what the driver did to values
 * they can compare. Inputs, such as the "Setup" image and the boot-options reply, must be in place
 * before the driver reads them. Results come from two logs: the controller's writes, cut at mark_
 * and rendered as bus bytes, and the platform trace, condensed to step tags. The model pointers
 * and mark_ belong to one boot, so addModels renews them together.
 */
#include "MgmtAlertFixture.h"

#include "emu/Guid.h"
#include "emu/SetupVariable.h"
#include "emu/Trace.h"
#include "emu/Variables.h"

namespace mgmt_alert_test {

std::vector<uint8_t> setupBytes(const SetupFields &f) {
  using namespace emu::setup;
  return emu::SetupImage(f.size)
      .u8(kAsfEnable, f.asfEnable)
      .u8(kWatchdogEnable, f.watchdogEnable)
      .u16(kBiosWatchdogTimeout, f.biosTimeout)
      .u16(kOsWatchdogTimeout, f.osTimeout)
      .bytes();
}

std::vector<uint8_t> busBytes(const emu::AsfController::Message &m) {
  // The count is a single byte: command 04 with 16 data bytes starts "04 10".
  std::vector<uint8_t> out{m.command, static_cast<uint8_t>(m.data.size())};
  out.insert(out.end(), m.data.begin(), m.data.end());
  return out;
}

// Shifts out the low byte first whatever the host's byte order: 61 becomes 3D 00 00 00.
std::vector<uint8_t> u32s(std::initializer_list<uint32_t> ids) {
  std::vector<uint8_t> out;
  for (uint32_t id : ids)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(id >> (8 * i)));
  return out;
}

// The host controller comes first because the ASF controller is constructed on it. mark_ returns
// to 0 with the new controller, as an index into the old write log would hide new writes.
void MgmtAlertTest::addModels() {
  smbus = &platform.add<emu::SmbusHc>();
  asf = &platform.add<emu::AsfController>(*smbus);
  status = &platform.add<emu::StatusCode>();
  mark_ = 0;
}

void MgmtAlertTest::setSetup(const SetupFields &f) { emu::setSetupVariable(platform, setupBytes(f)); }

void MgmtAlertTest::rebootWithModels() {
  reboot();
  addModels();
}

void MgmtAlertTest::forceProgressEvents() {
  emu::AsfController::BootOptions o;
  o.bootOptions[1] = 0x10;
  asf->replyToGetBootOptions(emu::AsfController::returnBootOptions(o));
}

std::vector<std::vector<uint8_t>> MgmtAlertTest::writesSinceMark(int command) const {
  std::vector<std::vector<uint8_t>> out;
  const auto &w = asf->writes();
  // mark_ indexes the raw log, refused writes included, so filtering happens only here. A negative
  // command matches any.
  for (size_t i = mark_; i < w.size(); ++i)
    if (w[i].accepted && (command < 0 || w[i].command == command)) out.push_back(busBytes(w[i]));
  return out;
}

std::optional<std::vector<uint8_t>> MgmtAlertTest::persisted() const {
  const emu::StoredVariable *v = platform.variables().find(u"AsfForcePushErrorPET", gAsfForcePushErrorPetVariableGuid);
  if (v == nullptr) return std::nullopt;
  return v->data;
}

void MgmtAlertTest::setPersisted(const std::vector<uint8_t> &bytes) {
  platform.variables().set(u"AsfForcePushErrorPET", gAsfForcePushErrorPetVariableGuid, 7, bytes);
}

std::vector<std::string> MgmtAlertTest::driverSteps() const {
  std::vector<std::string> steps;
  auto guidOf = [](const nlohmann::json &j) {
    auto g = j.is_string() ? emu::parseGuid(j.get<std::string>()) : std::nullopt;
    return g ? emu::guidName(*g) : std::string("?");
  };
  for (const emu::TraceRecord &r : platform.trace().records()) {
    // The trace is shared by all images; only the driver's own records count as steps.
    if (r.image != "MgmtAlert") continue;
    const nlohmann::json &d = r.data();
    if (r.kind == "variable.get") steps.push_back("get " + d.value("name", ""));
    else if (r.kind == "variable.set") steps.push_back("set " + d.value("name", ""));
    else if (r.kind == "protocol.locate") steps.push_back("locate " + guidOf(d["guid"]));
    else if (r.kind == "protocol.install") steps.push_back("install " + guidOf(d["guid"]));
    else if (r.kind == "smbus.notify-register") steps.push_back("notify-register");
    else if (r.kind == "smbus.execute" && d.contains("decoded")) {
      const nlohmann::json &m = d["decoded"];
      // A record with a "request" is named by it, otherwise by its message. Transactions without a
      // decoding give no step.
      steps.push_back("smbus " + (m.contains("request") ? m.value("request", "") : m.value("message", "")));
    } else if (r.kind == "event.create" && d["group"].is_string() &&
               emu::parseGuid(d["group"].get<std::string>()) == gEfiEventReadyToBootGuid) {
      // The TPL is printed in decimal, so TPL_CALLBACK reads 8 and TPL_NOTIFY 16;
      // readyToBootEvents compares against the same text.
      steps.push_back("ReadyToBoot event at " + std::to_string(d.value("tpl", 0)));
    }
  }
  return steps;
}

size_t MgmtAlertTest::readyToBootEvents(EFI_TPL tpl) const {
  size_t n = 0;
  for (const std::string &s : driverSteps())
    if (s == "ReadyToBoot event at " + std::to_string(tpl)) ++n;
  return n;
}

::testing::AssertionResult InOrder(const std::vector<std::string> &steps, const std::vector<std::string> &expected) {
  // `at` only moves forward, and steps past each match, so a tag expected twice needs two separate
  // steps: {a, b, a} satisfies {a, a}, but {a, b} does not.
  size_t at = 0;
  for (const std::string &e : expected) {
    while (at < steps.size() && steps[at] != e) ++at;
    if (at == steps.size()) {
      std::string all;
      for (const auto &s : steps) all += "\n  " + s;
      return ::testing::AssertionFailure() << "\"" << e << "\" missing or out of order in:" << all;
    }
    ++at;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace mgmt_alert_test
