// The ASF controller's traps whether or not the trace keeps its records: a
// run that keeps none (a fuzz run) skips describing and, with no console,
// encoding them, but a console still gets every datagram, byte for byte, and
// the count and sequence numbers go on as in a run that keeps them.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "emu/Platform.h"
#include "models/AsfController.h"
#include "models/AsfFrames.h"
#include "models/SmbusHc.h"

namespace {

struct Pushes {
  std::vector<std::vector<uint8_t>> datagrams;  // what the console received
  uint64_t traps = 0;                           // the controller's count
  size_t records = 0;                           // asf.trap records kept
};

// Three Push Messages (the second with retransmission: three copies), then
// one more after the first three were sent unseen or seen.
Pushes push(bool keepRecords, bool console) {
  emu::PlatformOptions o;
  o.keepRecords = keepRecords;
  emu::Platform p(o);
  auto &smbus = p.add<emu::SmbusHc>();
  auto &asf = p.add<emu::AsfController>(smbus);
  std::optional<emu::LoopbackListener> listener;
  if (console) {
    listener.emplace(emu::UdpEndpoint{emu::kDefaultConsoleIp, 0});
    asf.sendTrapsTo(listener->at());
  }
  uint64_t index = 0;
  for (uint8_t sub : {emu::AsfController::kSubPushOnce, emu::AsfController::kSubPushRetransmit,
                      emu::AsfController::kSubPushOnce, emu::AsfController::kSubPushOnce}) {
    emu::SmbusTransaction t;
    t.index = ++index;
    t.address = asf.address();
    t.command = emu::AsfController::kCmdMessaging;
    t.operation = EfiSmbusWriteBlock;
    // Subcommand, version, then the alert: sensor type, event type, offset,
    // source type, severity, sensor device and number, entity and instance,
    // event data.
    t.written = {sub, 0x10, 0x0F, 0x6F, 0x00, 0x68, 0x10, 0xFF, 0xFF, 0x22, 0x00, 0x40, static_cast<uint8_t>(index)};
    EXPECT_TRUE(asf.transact(t));
    p.advanceTime(1000000);
  }
  Pushes out;
  out.traps = asf.trapCount();
  out.records = p.trace().ofKind("asf.trap").size();
  if (listener) {
    // Bounded: at most one datagram more than were sent, each waited for a short while.
    for (size_t i = 0; i <= out.traps; ++i)
      if (auto d = listener->receive(i < out.traps ? 1000 : 50)) out.datagrams.push_back(d->bytes);
  }
  return out;
}

TEST(AsfTrapRecords, AConsoleGetsTheSameTrapsWhetherRecordsAreKeptOrNot) {
  struct Case {
    const char *name;
    bool console;
  } cases[] = {{"to a console", true}, {"captured only", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Pushes kept = push(true, c.console), unkept = push(false, c.console);
    EXPECT_EQ(kept.traps, 6u);
    EXPECT_EQ(unkept.traps, kept.traps);
    EXPECT_EQ(kept.records, kept.traps);
    EXPECT_EQ(unkept.records, 0u);
    EXPECT_EQ(kept.datagrams.size(), c.console ? kept.traps : 0u);
    // Same bytes: the sequence numbers and time stamps went on while nothing
    // was recorded.
    EXPECT_EQ(unkept.datagrams, kept.datagrams);
  }
}

}  // namespace
