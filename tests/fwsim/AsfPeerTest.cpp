// The ASF controller model against real network tools: tshark decodes what
// it captured, snmptrapd receives its traps, ipmitool's presence ping gets a
// pong. Each tool is installed by scripts/setup.sh (the test packages); a
// test is skipped, saying so, only where its tool is not installed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "AsfRuns.h"
#include "Builtin.h"
#include "Json.h"
#include "Scenario.h"
#include "ScenarioRuns.h"

// Runs scenarios in this process and checks what separate command-line tools make of the resulting
// packets. The Push Messages among a run's own SMBus records give the expected traps, and the
// tools' text output is searched with regular expressions for the same traps. The order differs by
// tool: tshark reads a capture file once the run is over, snmptrapd must already be listening when
// the run starts, and ipmitool has to ping while the model serves on a second thread. Every test
// works in its own scratch directory and removes it once the text it needs is in memory.
extern char **environ;

namespace {

using fwsim_test::defaultBoot;
using fwsim_test::expectPetFromMessage;
using fwsim_test::records;
using fwsim_test::unhex;
using nlohmann::json;
namespace fs = std::filesystem;

// `command -v` is a shell builtin, so it needs the shell that std::system starts. The name goes
// into that command line as it stands and must be a plain word.
bool have(const std::string &tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

// A macro rather than a function because GTEST_SKIP returns from the function it stands in, which
// has to be the test body. Both arguments must be string literals, since they are joined to the
// text beside them.
#define NEED_TOOL(tool, package)                                                                             \
  if (!have(tool))                                                                                           \
  GTEST_SKIP() << tool " is not installed (scripts/setup.sh installs the test packages, among them " package \
                       "); this test needs it"

// Error output is merged in, so a tool's complaint appears in the failure message that prints this
// text. The exit status is dropped: callers judge by the text alone, which is empty if the command
// could not be started.
std::string output(const std::string &command) {
  std::string out;
  if (FILE *p = ::popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// A file that does not exist yet reads as an empty string, so a log can be polled before its
// writer has created it.
std::string readFile(const fs::path &p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A UDP port on 127.0.0.1 that nothing uses now.
uint16_t freePort() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The port field stays 0, which makes the kernel choose a free port at the bind; getsockname
  // then reads the choice back into `a`.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// UDP has no connection to try, so a bind that fails is the sign that a server holds the port. The
// probe's own socket is closed again at once to leave the port to that server.
bool portTaken(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool taken = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0;
  ::close(fd);
  return taken;
}

// Polls `ready` every 50 ms for at most 10 s (a bound, not a measurement).
bool waitFor(const std::function<bool()> &ready) {
  for (int i = 0; i < 200; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One more look after the last sleep, so a condition that came true during it still counts.
  return ready();
}

// The process id and the name keep parallel runs and tests apart. Anything left under the same
// name is deleted first, so a test never reads an older run's files.
fs::path scratch(const std::string &name) {
  auto d = fs::temp_directory_path() / ("asf-peer-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

fwsim_test::StableRun run(const json &scenario, const std::string &pcap = {}) {
  return fwsim_test::runJsonl(scenario, [&](fwsim::RunOptions &o) { o.outputs.pcapFile = pcap; });
}

// What a console must receive for the boot's Push Messages, in order: per
// accepted message its copies, each with the specific trap and the PET bytes
// that come from the message.
struct ExpectedTrap {
  // Sensor type, event type and event offset packed into one number: message bytes 2, 3 and 4 of
  // 0F 6F 02 give 0x0F6F02, which tools print as decimal 1011458.
  uint32_t specificTrap;
  std::vector<uint8_t> message;  // the Push Message's data bytes
};
std::vector<ExpectedTrap> expectedTraps(const fwsim_test::StableRun &r) {
  std::vector<ExpectedTrap> out;
  for (auto &p : fwsim_test::pushMessages(r)) {
    // Refused messages produce no trap. Eleven bytes is the least expectPetFromMessage accepts, as
    // it reads message bytes 5 to 10.
    if (!p.accepted() || p.bytes.size() < 11) continue;
    // A message's copies stand next to each other here: one retransmitted message followed by a
    // plain one gives four entries, the first three alike.
    for (int copy = 0; copy < (p.retransmit() ? 3 : 1); ++copy) out.push_back({p.specificTrap(), p.bytes});
  }
  return out;
}

TEST(AsfPeers, TsharkDecodesTheDefaultBootsCapture) {
  NEED_TOOL("tshark", "tshark");
  auto dir = scratch("tshark");
  auto pcap = dir / "boot.pcap";
  auto r = run(defaultBoot(), pcap.string());
  ASSERT_EQ(r.status, 0) << r.err;
  auto expected = expectedTraps(r);
  // Without this, a boot that sent nothing would pass the comparisons below with two empty lists.
  ASSERT_FALSE(expected.empty());
  auto text = output("tshark -r " + pcap.string() + " -V");
  fs::remove_all(dir);
  EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
  EXPECT_EQ(text.find("Expert Info"), std::string::npos) << text;
  // The enterprise pattern ends in a blank so that a longer OID beginning with the same numbers is
  // not counted.
  std::regex specific(R"(specific-trap: (\d+))"), enterprise(R"(enterprise: 1\.3\.6\.1\.4\.1\.3183\.1\.1 )"),
      value(R"(Value \(OctetString\): ([0-9a-f]+))");
  std::vector<uint32_t> specifics;
  for (std::sregex_iterator i(text.begin(), text.end(), specific), e; i != e; ++i)
    specifics.push_back(static_cast<uint32_t>(std::stoul((*i)[1])));
  ptrdiff_t enterprises = std::distance(std::sregex_iterator(text.begin(), text.end(), enterprise), {});
  ASSERT_EQ(specifics.size(), expected.size()) << text;
  EXPECT_EQ(enterprises, static_cast<ptrdiff_t>(expected.size()));
  // The capture is in time order: a trap's retransmitted copies come after the
  // first copies of traps sent at the same time, so the traps are compared as
  // a set of copies.
  std::vector<uint32_t> sent;
  for (auto &t : expected) sent.push_back(t.specificTrap);
  // Sorting keeps duplicates, so a trap sent three times must also be decoded three times.
  std::sort(sent.begin(), sent.end());
  std::sort(specifics.begin(), specifics.end());
  EXPECT_EQ(specifics, sent);
  // The console's requests and the controller's answers, decoded as ASF.
  for (const char *m :
       {"Presence Ping (0x80)", "Presence Pong (0x40)", "Capabilities Request (0x81)", "Capabilities Response (0x41)",
        "System State Request (0x82)", "System State Response (0x42)", "Alerting Specifications Forum (4542)"})
    EXPECT_NE(text.find(m), std::string::npos) << m;
}

TEST(AsfPeers, SnmptrapdReceivesTheDefaultBootsTraps) {
  NEED_TOOL("snmptrapd", "snmptrapd");
  auto dir = scratch("snmptrapd");
  const uint16_t port = freePort();
  // Without an access rule or this setting, snmptrapd discards the traps it receives.
  std::ofstream(dir / "snmptrapd.conf") << "disableAuthorization yes\n";
  auto log = dir / "traps.log";
  // -f keeps the daemon in the foreground, so the spawned pid is the one to stop. -C with -c keeps
  // the machine's own configuration out, and -On prints numeric OIDs. The -F format writes the
  // lines that `count` and the `trap` pattern look for, so all three change together.
  std::vector<std::string> args = {
      "snmptrapd", "-f",  "-n",         "-C", "-c",           (dir / "snmptrapd.conf").string(),      "-m", "",
      "-On",       "-Lf", log.string(), "-F", "TRAP %q %v\n", "udp:127.0.0.1:" + std::to_string(port)};
  // These pointers borrow the strings in `args`, which must stay unchanged until the spawn; the
  // list has to end in a null pointer.
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawnp(&pid, "snmptrapd", nullptr, nullptr, argv.data(), environ), 0);
  // Waiting for the exit reaps the child and means the log gets no more lines from it when it is
  // read for the last time.
  auto stop = [&] {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  };
  if (!waitFor([&] { return portTaken(port); })) {
    stop();
    FAIL() << "snmptrapd did not listen on 127.0.0.1:" << port << "\n" << readFile(log);
  }
  auto s = defaultBoot();
  s["platform"]["models"]["asf"]["console"] = "127.0.0.1:" + std::to_string(port);
  auto r = run(s);
  auto expected = expectedTraps(r);
  auto count = [&] {
    auto t = readFile(log);
    size_t n = 0;
    for (size_t at = 0; (at = t.find("TRAP ", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  // The result is not looked at: after a timeout the size check below fails and prints the log.
  waitFor([&] { return count() >= expected.size(); });
  // Stopped before the first ASSERT that follows, because a failed ASSERT returns and would leave
  // the daemon running.
  stop();
  auto text = readFile(log);
  fs::remove_all(dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // A long value may be wrapped over several log lines, so newlines are allowed between the byte
  // pairs; unhex drops them.
  std::regex trap(R"(TRAP \.(\d+) \.1\.3\.6\.1\.4\.1\.3183\.1\.1\.1 = Hex-STRING: ((?:[0-9A-F]{2}[ \n]+)+))");
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> got;
  for (std::sregex_iterator i(text.begin(), text.end(), trap), e; i != e; ++i)
    got.push_back({static_cast<uint32_t>(std::stoul((*i)[1])), unhex((*i)[2])});
  ASSERT_EQ(got.size(), expected.size()) << text;
  // Compared by position, unlike the sorted tshark check: the traps must arrive in the order of
  // expectedTraps.
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, expected[i].specificTrap) << "trap " << i;
    expectPetFromMessage(got[i].second, expected[i].message, "trap " + std::to_string(i));
  }
}

TEST(AsfPeers, IpmitoolPresencePingGetsAPongTsharkDecodes) {
  NEED_TOOL("ipmitool", "ipmitool");
  NEED_TOOL("tshark", "tshark");
  auto dir = scratch("ipmitool");
  auto pcap = dir / "ping.pcap";
  const uint16_t port = freePort();
  // The braces decide the JSON type: a list made only of key-value pairs becomes an object, any
  // other an array. The value of "hobs" is therefore [{"asfReady": {}}], and "steps" is an array
  // of two objects.
  json s = {{"name", "console-ping"},
            {"platform",
             {{"hobs", {{{"asfReady", json::object()}}}},
              {"models", {{"asf", {{"rmcp", {{"listen", "127.0.0.1:" + std::to_string(port)}}}}}}}}},
            {"steps", {{{"dispatch", "MgmtAlert"}}, {{"serveRmcp", {{"waitMs", 10000}, {"count", 1}}}}}}};
  fwsim_test::StableRun r;
  // The run blocks while it serves, so it gets its own thread. `r` belongs to that thread until
  // the join.
  std::thread machine([&] { r = run(s, pcap.string()); });
  bool listening = waitFor([&] { return portTaken(port); });
  std::string ipmitool;
  if (listening)
    ipmitool = output("timeout 20 ipmitool -I lan -H 127.0.0.1 -p " + std::to_string(port) +
                      " -U console -P console -N 1 -R 1 chassis status");
  // Joined before any ASSERT can return, since destroying a joinable thread ends the whole
  // process.
  machine.join();
  ASSERT_TRUE(listening) << "the model did not listen on 127.0.0.1:" << port;
  ASSERT_EQ(r.status, 0) << r.err;
  auto rmcp = records(r, "asf.rmcp");
  // ipmitool's own output is only shown as a hint; the verdict comes from the model's records and
  // the capture.
  ASSERT_GE(rmcp.size(), 2u) << ipmitool;
  EXPECT_EQ(rmcp[0]["data"]["typeName"], "Presence Ping");
  EXPECT_EQ(rmcp[1]["data"]["typeName"], "Presence Pong");
  // The port is a random one, so tshark has to be told to decode it as RMCP.
  auto text = output("tshark -r " + pcap.string() + " -d udp.port==" + std::to_string(port) + ",rmcp -V");
  fs::remove_all(dir);
  EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
  EXPECT_NE(text.find("Message Type: Presence Ping (0x80)"), std::string::npos) << text;
  EXPECT_NE(text.find("Message Type: Presence Pong (0x40)"), std::string::npos) << text;
  EXPECT_NE(text.find("IANA Enterprise Number: Alerting Specifications Forum (4542)"), std::string::npos) << text;
}

}  // namespace
