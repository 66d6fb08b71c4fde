// The ASF controller model's network side, through whole scenario runs: the
// traps it makes from the firmware's alerts, the console address it accepts,
// the watchdog's alert, RMCP answers and the capture file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "AsfRuns.h"
#include "Builtin.h"
#include "Json.h"
#include "Lanes.h"
#include "Scenario.h"
#include "ScenarioRuns.h"
#include "emu/Platform.h"
#include "models/AsfController.h"
#include "models/AsfRmcp.h"

namespace {

using fwsim_test::defaultBoot;
using fwsim_test::expectPetFromMessage;
using fwsim_test::records;
using fwsim_test::unhex;
using nlohmann::json;

// Every Push Message the controller accepted in the default boot has its
// traps, and each trap's fields are the message's.
TEST(AsfTraps, EachAcceptedPushMessageBecomesTrapsWithItsFields) {
  auto run = fwsim_test::runStable(defaultBoot(), false);
  ASSERT_EQ(run.status, 0) << run.err;
  auto traps = records(run, "asf.trap");
  size_t pushes = 0;
  std::set<uint64_t> sequences;
  for (auto &p : fwsim_test::pushMessages(run)) {
    std::vector<json> mine;
    for (auto &t : traps)
      if (t["data"]["smbusIndex"] == p.record["index"]) mine.push_back(t["data"]);
    if (!p.accepted()) {
      EXPECT_TRUE(mine.empty()) << "a refused Push Message made a trap: " << p.record.dump();
      continue;
    }
    ++pushes;
    ASSERT_EQ(mine.size(), p.retransmit() ? 3u : 1u) << p.record.dump();
    for (size_t i = 0; i < mine.size(); ++i) {
      const auto &t = mine[i];
      EXPECT_EQ(t["copy"], i + 1);
      EXPECT_EQ(t["sequence"], mine[0]["sequence"]) << "copies share the sequence number";
      EXPECT_EQ(t["specificTrap"], p.specificTrap());
      EXPECT_EQ(t["enterprise"], "1.3.6.1.4.1.3183.1.1");
      auto vb = unhex(t["varbind"].get<std::string>());
      ASSERT_EQ(vb.size(), 47u);
      expectPetFromMessage(vb, p.bytes, p.record.dump());
      EXPECT_EQ(vb[16] << 8 | vb[17], t["sequence"]);
      // The SNMP message carries the same octet string.
      EXPECT_NE(t["datagram"].get<std::string>().find(t["varbind"].get<std::string>()), std::string::npos);
    }
    EXPECT_TRUE(sequences.insert(mine[0]["sequence"].get<uint64_t>()).second) << "sequence numbers repeat";
  }
  EXPECT_GE(pushes, 3u);
}

TEST(AsfTraps, RetransmissionsAndGuidAreTheScenarios) {
  struct Case {
    unsigned retransmissions;
    size_t copies;
  } cases[] = {{0, 1}, {4, 5}};
  for (auto c : cases) {
    auto s = defaultBoot();
    s["platform"]["models"]["asf"]["pet"] = {{"retransmissions", c.retransmissions},
                                             {"systemGuid", "01020304-0506-0708-090A-0B0C0D0E0F10"},
                                             {"firstSequence", 7}};
    auto run = fwsim_test::runStable(s, false);
    ASSERT_EQ(run.status, 0) << run.err;
    auto traps = records(run, "asf.trap");
    ASSERT_FALSE(traps.empty());
    const auto &first = traps[0]["data"];
    EXPECT_EQ(first["copies"], c.copies) << "retransmissions " << c.retransmissions;
    EXPECT_EQ(first["sequence"], 7);
    // The GUID as its 16 bytes lie in memory.
    EXPECT_EQ(first["varbind"].get<std::string>().substr(0, 32), "0403020106050807090a0b0c0d0e0f10");
  }
}

// The controller alone on its bus, for what a scenario cannot provoke: an
// encoder that fails, a datagram longer than the controller reads.
struct Controller {
  emu::Platform platform;
  emu::SmbusHc &bus = platform.add<emu::SmbusHc>();
  emu::AsfController &asf = platform.add<emu::AsfController>(bus);

  // A Push Message (with or without retransmission) as the firmware writes it.
  void push(bool retransmit, uint64_t index) {
    emu::SmbusTransaction t{.index = index,
                            .address = asf.address(),
                            .command = emu::AsfController::kCmdMessaging,
                            .operation = EfiSmbusWriteBlock,
                            .written = {static_cast<uint8_t>(retransmit ? 0x15 : 0x16), 0x10, 0x0F, 0x6F, 0x01, 0x68,
                                        0x10, 0xFF, 0xFF, 0x22, 0x00}};
    ASSERT_TRUE(asf.transact(t));
  }
};

// An alert whose trap the encoder cannot build sends nothing and leaves its
// sequence number to the next alert; a copy after the first already used it.
TEST(AsfTraps, AnAlertThatCannotBeEncodedTakesNoSequenceNumber) {
  struct Case {
    const char *name;
    std::vector<bool> retransmit;  // per Push Message
    std::vector<uint64_t> failDatagrams;
    std::vector<uint16_t> sequences;  // of the traps sent, in order
  } cases[] = {
      {"NoneFails", {false, false, false}, {}, {7, 8, 9}}, {"FirstFails", {false, false, false}, {1}, {7, 8}},
      {"MiddleFails", {false, false, false}, {2}, {7, 8}}, {"SecondCopyFails", {true, false}, {2}, {7, 8}},
      {"AllCopies", {true, false}, {}, {7, 7, 7, 8}},
  };
  for (auto &c : cases) {
    Controller m;
    m.asf.petSettings().firstSequence = 7;
    for (auto n : c.failDatagrams) m.asf.failTrapEncoding(n);
    for (size_t i = 0; i < c.retransmit.size(); ++i) m.push(c.retransmit[i], i + 1);
    std::vector<uint16_t> sequences;
    for (auto *r : m.platform.trace().ofKind("asf.trap")) sequences.push_back(r->data()["sequence"]);
    EXPECT_EQ(sequences, c.sequences) << c.name;
    EXPECT_EQ(m.platform.takeViolations("asf.trap-encoding").size(), c.failDatagrams.size()) << c.name;
  }
}

TEST(AsfTraps, ConsoleAddressOnlyOnLoopback) {
  struct Case {
    const char *address;
    bool accepted;
  } cases[] = {{"127.0.0.1:16200", true},  {"127.3.2.1", true},    {"10.0.0.1:162", false},
               {"192.168.1.20", false},    {"8.8.8.8:162", false}, {"127.0.0.1:70000", false},
               {"console.example", false}, {"::1", false}};
  for (auto c : cases) {
    auto s = defaultBoot();
    s["platform"]["models"]["asf"]["console"] = c.address;
    if (c.accepted) {
      EXPECT_NO_THROW(fwsim::compileScenario(s)) << c.address;
      continue;
    }
    try {
      fwsim::compileScenario(s);
      ADD_FAILURE() << c.address << " was accepted";
    } catch (const fwsim::ScenarioError &e) {
      EXPECT_NE(std::string(e.what()).find("console"), std::string::npos) << e.what();
    }
  }
}

// The watchdog the firmware starts sends its alert only once the platform's
// time passes the timeout without a Stop Watchdog Timer.
TEST(AsfTraps, WatchdogAlertOnlyWhenTheTimeoutPasses) {
  struct Case {
    unsigned seconds;
    size_t traps;
  } cases[] = {{299, 0}, {301, 1}};
  for (auto c : cases) {
    json s = {{"name", "watchdog"},
              {"platform", {{"hobs", {{{"asfReady", json::object()}}}}}},
              {"steps", {{{"dispatch", "MgmtAlert"}}, {{"elapse", {{"seconds", c.seconds}}}}}}};
    auto run = fwsim_test::runStable(s, false);
    ASSERT_EQ(run.status, 0) << run.err;
    size_t expiries = 0;
    for (auto &t : records(run, "asf.trap"))
      if (t["data"]["cause"] == "watchdog expiry") {
        ++expiries;
        EXPECT_EQ(t["data"]["specificTrap"], 0x236F00) << "watchdog 2, timer expired";
      }
    EXPECT_EQ(expiries, c.traps) << c.seconds << " s";
  }
}

TEST(AsfTraps, CaptureFileHoldsEveryDatagram) {
  auto path = std::filesystem::temp_directory_path() / ("asf-capture-" + std::to_string(::getpid()) + ".pcap");
  auto run = fwsim_test::runJsonl(defaultBoot(), [&](fwsim::RunOptions &o) { o.outputs.pcapFile = path.string(); });
  ASSERT_EQ(run.status, 0) << run.err;
  size_t datagrams = 0;
  for (auto &line : run.lines())
    if (json::parse(line)["data"].contains("datagram")) ++datagrams;
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), {});
  std::filesystem::remove(path);
  ASSERT_GE(file.size(), 24u);
  EXPECT_EQ(file[0] | file[1] << 8 | file[2] << 16 | uint32_t{file[3]} << 24, 0xA1B2C3D4u);
  EXPECT_EQ(file[20], 101) << "link type RAW";
  size_t packets = 0;
  uint64_t lastUs = 0;
  auto le32 = [&](size_t at) {
    return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | uint32_t{file[at + 3]} << 24;
  };
  for (size_t at = 24; at + 16 <= file.size(); ++packets) {
    const uint64_t us = uint64_t{le32(at)} * 1000000 + le32(at + 4);
    EXPECT_GE(us, lastUs) << "packet " << packets << " is stamped before the one ahead of it";
    lastUs = us;
    uint32_t len = le32(at + 8);
    ASSERT_LE(at + 16 + len, file.size());
    EXPECT_EQ(file[at + 16], 0x45) << "an IPv4 header";
    at += 16 + len;
  }
  EXPECT_GT(datagrams, 0u);
  EXPECT_EQ(packets, datagrams);
}

// A console's requests, each in a boot of its own after MgmtAlert started.
json consoleBoot(std::vector<json> steps, json asf = json::object()) {
  json all = {{{"dispatch", "MgmtAlert"}}};
  for (auto &st : steps) all.push_back(st);
  return {{"name", "console"},
          {"platform", {{"hobs", {{{"asfReady", json::object()}}}}, {"models", {{"asf", asf}}}}},
          {"steps", all}};
}

TEST(AsfRmcp, AnswersEachRequestAsTheControllerDoes) {
  struct Case {
    json request;
    json asf;
    std::vector<std::string> answers;  // typeName of each "out" record
    json expectIn;                     // fields of the request's record
    json expectOut;                    // fields of the last answer's
  } cases[] = {
      {{{"message", "presencePing"}, {"tag", 9}},
       json::object(),
       {"Presence Pong"},
       {{"tag", 9}},
       {{"tag", 9}, {"entities", 1}, {"interactions", 0}, {"sequence", 255}}},
      {{{"message", "presencePing"}},
       {{"rmcp", {{"entities", "0x81"}}}},
       {"Presence Pong"},
       json::object(),
       {{"entities", 0x81}}},
      {{{"message", "capabilities"}, {"sequence", 3}},
       json::object(),
       {"acknowledgement", "Capabilities Response"},
       {{"sequence", 3}},
       {{"specialCommands", 0x1F}, {"systemCapabilities", 0x0F}, {"sequence", 3}}},
      {{{"message", "systemState"}},
       json::object(),
       {"System State Response"},
       json::object(),
       {{"systemState", 0}, {"watchdogRunning", true}}},
      {{{"message", "reset"}, {"bootOptions", {{"specialCommand", "forcePxe"}}}},
       json::object(),
       {},
       {{"refused", "remote control is off (the scenario did not enable it)"}},
       nullptr},
      {{{"message", "reset"}, {"sequence", 4}, {"bootOptions", {{"specialCommand", "forcePxe"}}}},
       {{"rmcp", {{"remoteControl", true}}}},
       {"acknowledgement"},
       {{"kept", true}, {"specialCommand", 1}},
       {{"sequence", 4}}},
      {{{"message", "powerUp"}}, {{"rmcp", {{"remoteControl", true}}}}, {}, {{"typeName", "Power-up"}}, nullptr},
  };
  for (auto &c : cases) {
    auto run = fwsim_test::runStable(consoleBoot({{{"rmcp", c.request}}}, c.asf), false);
    ASSERT_EQ(run.status, 0) << run.err;
    auto rmcp = records(run, "asf.rmcp");
    ASSERT_FALSE(rmcp.empty()) << c.request.dump();
    const auto &in = rmcp[0]["data"];
    EXPECT_EQ(in["direction"], "in");
    for (auto &[k, v] : c.expectIn.items()) EXPECT_EQ(in[k], v) << c.request.dump() << " request field " << k;
    std::vector<std::string> answers;
    for (size_t i = 1; i < rmcp.size(); ++i) {
      EXPECT_EQ(rmcp[i]["data"]["direction"], "out");
      answers.push_back(rmcp[i]["data"]["typeName"]);
    }
    EXPECT_EQ(answers, c.answers) << c.request.dump();
    if (!c.expectOut.is_null() && !answers.empty())
      for (auto &[k, v] : c.expectOut.items())
        EXPECT_EQ(rmcp.back()["data"][k], v) << c.request.dump() << " answer field " << k;
  }
}

// The Reset's boot options are what Get Boot Options returns at the next
// boot, and only until the firmware clears them.
TEST(AsfRmcp, ResetBootOptionsReachTheNextBootOnly) {
  auto s = consoleBoot(
      {{{"rmcp",
         {{"message", "reset"}, {"bootOptions", {{"specialCommand", "forcePxe"}, {"specialCommandParameter", 2}}}}}},
       {{"reboot", json::object()}},
       {{"dispatch", "MgmtAlert"}},
       {{"reboot", json::object()}},
       {{"dispatch", "MgmtAlert"}}},
      {{"rmcp", {{"remoteControl", true}}}});
  auto run = fwsim_test::runStable(s, false);
  ASSERT_EQ(run.status, 0) << run.err;
  std::map<int, std::vector<json>> replies;  // boot -> Get Boot Options replies
  for (auto &m : records(run, "smbus.execute"))
    if (m["data"]["operation"] == "ReadBlock" && m["data"]["command"] == 3)
      replies[m["boot"].get<int>()].push_back(m["data"]["decoded"]);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].at(0)["message"], "No Boot Options") << "the Reset came after this boot's read";
  EXPECT_EQ(replies[1].at(0)["message"], "Return Boot Options");
  EXPECT_EQ(replies[1].at(0)["specialCommand"], 1);
  EXPECT_EQ(replies[1].at(0)["specialCommandParameter"], 2);
  EXPECT_EQ(replies[1].at(0)["iana"], 4542);
  EXPECT_EQ(replies[2].at(0)["message"], "No Boot Options") << "boot 1 cleared them";
}

// The same across two runs that share an --nvram file.
TEST(AsfRmcp, BootOptionsSurviveInTheNvramFile) {
  auto nv = std::filesystem::temp_directory_path() / ("asf-nv-" + std::to_string(::getpid()) + ".json");
  std::filesystem::remove(nv);
  auto runWith = [&](const json &s) {
    return fwsim_test::runJsonl(s, [&](fwsim::RunOptions &o) { o.nvramFile = nv.string(); });
  };
  auto first =
      runWith(consoleBoot({{{"rmcp", {{"message", "powerUp"}, {"bootOptions", {{"specialCommand", "forceCdDvd"}}}}}}},
                          {{"rmcp", {{"remoteControl", true}}}}));
  ASSERT_EQ(first.status, 0) << first.err;
  auto second = runWith(consoleBoot({}));
  std::filesystem::remove(nv);
  ASSERT_EQ(second.status, 0) << second.err;
  bool read = false;
  for (auto &m : records(second, "smbus.execute"))
    if (m["data"]["operation"] == "ReadBlock" && m["data"]["command"] == 3) {
      read = true;
      EXPECT_EQ(m["data"]["decoded"]["specialCommand"], 5) << m.dump();
    }
  EXPECT_TRUE(read);
}

// Over loopback UDP: a real socket on each side, the request from the
// console's own port.
TEST(AsfRmcp, PresencePingOverLoopback) {
  auto run =
      fwsim_test::runStable(consoleBoot({{{"rmcp", {{"message", "presencePing"}, {"over", "loopback"}}}}}), false);
  ASSERT_EQ(run.status, 0) << run.err;
  auto rmcp = records(run, "asf.rmcp");
  ASSERT_EQ(rmcp.size(), 2u);
  EXPECT_EQ(rmcp[1]["data"]["typeName"], "Presence Pong");
  EXPECT_EQ(rmcp[1]["data"]["dst"], rmcp[0]["data"]["src"]);
  EXPECT_EQ(rmcp[1]["data"]["src"], rmcp[0]["data"]["dst"]);
  EXPECT_NE(rmcp[0]["data"]["src"], "127.0.0.1:623") << "the console's socket has a port of its own";
}

// A console's datagram longer than the controller reads (an Ethernet
// payload, 1500 bytes) is recorded and refused, not answered from its start.
TEST(AsfRmcp, DatagramLongerThanTheControllerReadsIsRefused) {
  struct Case {
    size_t length;  // a Presence Ping, padded
    const char *refused;
  } cases[] = {{12, nullptr},
               {1500, nullptr},
               {1501, "a datagram of 1501 bytes, cut to the 1500 read"},
               {4000, "a datagram of 4000 bytes, cut to the 1500 read"}};
  for (auto &c : cases) {
    Controller m;
    m.asf.listenRmcp({emu::kDefaultConsoleIp, 0});
    auto ping = emu::encodeRmcp({});
    ping.resize(c.length, 0);
    emu::LoopbackListener console({emu::kDefaultConsoleIp, 0});
    ASSERT_TRUE(console.reply(m.asf.rmcpListener()->at(), ping));
    // At most a second of real time: a refused request has no answer.
    EXPECT_EQ(m.asf.serveRmcp(1000, 1), c.refused ? 0u : 1u) << c.length;
    auto rmcp = m.platform.trace().ofKind("asf.rmcp");
    ASSERT_FALSE(rmcp.empty()) << c.length;
    const auto &in = rmcp[0]->data();
    if (c.refused) {
      EXPECT_EQ(in.value("refused", ""), std::string(c.refused));
      EXPECT_EQ(rmcp.size(), 1u) << "no answer";
      EXPECT_EQ(unhex(in["datagram"].get<std::string>()).size(), 1500u) << "the bytes read";
    } else {
      EXPECT_FALSE(in.contains("refused")) << in.dump();
      ASSERT_EQ(rmcp.size(), 2u) << c.length;
      EXPECT_EQ(rmcp[1]->data()["typeName"], "Presence Pong");
    }
  }
}

// A port that cannot be bound is named where the scenario sets it: the first
// machine's or a later boot's.
TEST(AsfRmcp, ListenFailureNamesWhereThePortIsSet) {
  emu::LoopbackListener taken({emu::kDefaultConsoleIp, 0});
  const json asf = {{"rmcp", {{"listen", taken.at().text()}}}};
  const json ready = {{{"asfReady", json::object()}}};
  struct Case {
    json scenario;
    const char *path;
  } cases[] = {
      {{{"name", "first"},
        {"platform", {{"hobs", ready}, {"models", {{"asf", asf}}}}},
        {"steps", {{{"dispatch", "MgmtAlert"}}}}},
       "$.platform.models.asf.rmcp.listen"},
      {{{"name", "reboot"},
        {"platform", {{"hobs", ready}}},
        {"steps",
         {{{"dispatch", "MgmtAlert"}},
          {{"reboot", {{"platform", {{"hobs", ready}, {"models", {{"asf", asf}}}}}}}},
          {{"dispatch", "MgmtAlert"}}}}},
       "$.steps[1].reboot.platform.models.asf.rmcp.listen"},
  };
  for (auto &c : cases) {
    try {
      fwsim_test::runStable(c.scenario, false);
      ADD_FAILURE() << c.path << ": a taken port was bound";
    } catch (const fwsim::ScenarioError &e) {
      EXPECT_EQ(e.path(), c.path);
      EXPECT_NE(std::string(e.what()).find("cannot listen on " + taken.at().text()), std::string::npos) << e.what();
    }
  }
}

TEST(AsfRmcp, MalformedDatagramsAreRefused) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char *why;
  } cases[] = {
      {{0x06, 0x00}, "shorter than an RMCP header"},
      {{0x05, 0x00, 0xFF, 0x06, 0, 0, 0x11, 0xBE, 0x80, 0, 0, 0}, "RMCP version is not 06h"},
      {{0x06, 0x00, 0xFF, 0x07, 0, 0, 0x11, 0xBE, 0x80, 0, 0, 0}, "RMCP class is not ASF (06h)"},
      {{0x06, 0x00, 0xFF, 0x06, 0, 0, 0x11, 0xBE, 0x80, 0, 0, 4, 1}, "data length beyond the datagram"},
  };
  for (auto &c : cases) {
    std::string why;
    auto m = emu::parseRmcp(c.bytes, why);
    EXPECT_FALSE(m) << c.why;
    EXPECT_EQ(why, c.why);
  }
  // Another enterprise's number is a well-formed message: the parser keeps
  // it, and the controller is what refuses it as not ASF's.
  std::string why;
  auto foreign = emu::parseRmcp(std::vector<uint8_t>{0x06, 0x00, 0xFF, 0x06, 0, 0, 0x11, 0xBF, 0x80, 0, 0, 0}, why);
  ASSERT_TRUE(foreign) << why;
  EXPECT_EQ(foreign->iana, 4543u);
}

// On the report's timeline the traps have the lane under the SMBus lane, and
// each stands just before the Push Message that caused it, named by its meaning.
TEST(AsfTraps, ReportShowsEachTrapBesideItsPushMessage) {
  auto run = fwsim_test::runStable(defaultBoot(), false);
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<emu::TraceRecord> recs;
  for (auto &line : run.lines()) {
    auto j = json::parse(line);
    recs.push_back({j["seq"], j["boot"], j["image"], j["kind"], j["text"], emu::TraceData(j["data"]), 0});
  }
  auto lanes = fwsim::assignLanes(recs);
  size_t traps = 0;
  for (size_t i = 0; i < recs.size(); ++i) {
    if (recs[i].kind != "asf.trap") continue;
    ++traps;
    const auto &t = recs[i].data();
    // The SMBus record of the message: after the trap's remaining copies.
    size_t message = i + (t["copies"].get<size_t>() - t["copy"].get<size_t>()) + 1;
    ASSERT_LT(message, recs.size());
    ASSERT_EQ(recs[message].kind, "smbus.execute") << recs[i].text;
    EXPECT_EQ(recs[message].data()["index"], t["smbusIndex"]);
    EXPECT_EQ(fwsim::recordLabel(recs[i]),
              "PET trap: " + recs[message].data()["decoded"]["pet"]["meaning"].get<std::string>());
    EXPECT_EQ(lanes.modelLane[i], lanes.modelLane[message] + 1) << "the lane under the SMBus lane";
  }
  EXPECT_GE(traps, 9u);
}

}  // namespace
