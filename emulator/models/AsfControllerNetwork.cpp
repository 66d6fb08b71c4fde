// The ASF controller's network side: Platform Event Traps from the alerts the
// firmware pushes, and the answers to a console's RMCP requests (see
// AsfController.h for what is modelled).
#include <cstdio>

#include "AsfController.h"
#include "AsfDecode.h"
#include "emu/Text.h"

namespace emu {

namespace {

constexpr uint16_t kTrapSourcePort = 49152;  // the device's own port for the traps it sends

}  // namespace

// A second call replaces the sender, and trapsSent() then reports the new sender's count.
void AsfController::sendTrapsTo(UdpEndpoint console) {
  console_ = console;
  sender_ = std::make_unique<LoopbackSender>(console, kSendLimit);
}

// Adds what both record kinds share, the addresses, time and raw bytes, to the caller's fields.
// timeUs is passed in because a retransmitted copy carries a time later than the present one.
void AsfController::emitFrame(const char *kind, std::string text, nlohmann::json fields, UdpEndpoint src,
                              UdpEndpoint dst, std::span<const uint8_t> datagram, uint64_t timeUs) {
  fields["src"] = src.text();
  fields["dst"] = dst.text();
  fields["timeUs"] = timeUs;
  fields["datagram"] = hexBytes(datagram);
  p_.trace().emit(kind, std::move(text), TraceData(std::move(fields)));
}

// Sends one alert as `copies` datagrams that share a sequence number, which marks them as the same
// event. All are produced in this call; only their computed times are spread out.
void AsfController::sendTrap(const PetAlert &alert, const char *cause, uint64_t smbusIndex, unsigned copies) {
  // The first number is read at the first alert, so petSettings() can change firstSequence until
  // then; later changes to it have no effect.
  if (!sequenceStarted_) sequence_ = pet_.firstSequence, sequenceStarted_ = true;
  const uint16_t sequence = sequence_++;
  const uint64_t now = p_.timeMicroseconds();
  const UdpEndpoint src{kManagedHostIp, kTrapSourcePort};
  // Without a console the default address only fills in the record, as there is no sender to use
  // it.
  const UdpEndpoint dst = console_ ? *console_ : UdpEndpoint{kDefaultConsoleIp, kSnmpTrapPort};
  std::string meaning;
  for (unsigned copy = 1; copy <= copies; ++copy) {
    ++trapRecords_;
    // A trap that goes to no console and into no kept record is seen by no
    // one (a fuzz run): encoding it and describing it was most of such a
    // boot's allocations. It still takes its sequence number and count.
    const bool recorded = p_.trace().admit("asf.trap");
    // A copy skipped here does not advance encodings_, so failTrapEncoding(n) counts only the
    // datagrams that reach the encoder.
    if (!recorded && !sender_) continue;
    if (meaning.empty())
      meaning = petMeaning(alert.sensorType, alert.eventType, alert.offset, alert.eventData[0], alert.eventData[1]);
    // Copies go out at the retransmission interval; the capture shows them
    // so, while the boot itself does not wait for them.
    const uint64_t at = now + uint64_t{copy - 1} * pet_.retransmitIntervalMs * 1000;
    // A base of 0 means no timestamp and stays 0 for every copy. Otherwise whole seconds of
    // platform time are added: base 1000 at 2500000 microseconds gives 1002.
    const uint32_t timestamp = pet_.timestampBase ? pet_.timestampBase + static_cast<uint32_t>(at / 1000000) : 0;
    // The last argument is the platform time in hundredths of a second, the unit of SNMP
    // TimeTicks: 1500000 microseconds gives 150.
    auto bytes = encodePetTrap(pet_, alert, sequence, timestamp, static_cast<uint32_t>(at / 10000));
    if (failEncodingAt_.count(++encodings_)) bytes.clear();
    if (bytes.empty()) {
      // Reached for a real encoder failure and an injected one alike. The remaining copies are
      // dropped. When a later copy fails the number stays used, because earlier copies already
      // carried it.
      p_.violation("asf.trap-encoding", "the SNMP library could not encode the trap of " + std::string(cause));
      // An alert that sent nothing gives its sequence number back to the next.
      if (copy == 1) sequence_ = sequence;
      return;
    }
    // Sending comes before the check on recording, so a console still gets traps that the trace
    // does not admit.
    const bool delivered = sender_ && sender_->send(bytes);
    if (!recorded) continue;
    char head[96];
    std::snprintf(head, sizeof head, "PET trap %06Xh seq %u", alert.specificTrap(), sequence);
    std::string text = std::string(head) +
                       (copies > 1 ? " (copy " + std::to_string(copy) + " of " + std::to_string(copies) + ")" : "") +
                       ": " + meaning + " (" + petSeverityName(alert.severity) + ") from " + cause + " -> " +
                       dst.text() +
                       (delivered ? ""
                        : sender_ ? " (not delivered)"
                                  : " (captured only)");
    nlohmann::json f = {
        {"cause", cause},
        {"smbusIndex", smbusIndex},
        {"enterprise", kPetEnterpriseOid},
        {"specificTrap", alert.specificTrap()},
        {"sequence", sequence},
        {"copy", copy},
        {"copies", copies},
        {"sensorType", alert.sensorType},
        {"eventType", alert.eventType},
        {"offset", alert.offset},
        {"sourceType", alert.sourceType},
        {"severityCode", alert.severity},
        {"sensorDevice", alert.sensorDevice},
        {"sensorNumber", alert.sensorNumber},
        {"entity", alert.entity},
        {"entityInstance", alert.entityInstance},
        {"eventData", hexBytes(alert.eventData)},
        {"meaning", meaning},
        {"timestamp", timestamp},
        {"varbind", hexBytes(petVarbind(pet_, alert, sequence, timestamp))},
        {"delivered", delivered},
    };
    emitFrame("asf.trap", std::move(text), std::move(f), src, dst, bytes, at);
  }
}

// Expiry is noticed only when this is called, and the trap carries the time of that call, not the
// deadline. A time equal to the deadline counts as expired.
void AsfController::checkWatchdog() {
  if (!watchdog_ || p_.timeMicroseconds() < watchdog_->deadlineUs) return;
  // The alert is copied out because reset() destroys the stored one. Resetting before sending
  // makes each start yield at most one trap.
  Watchdog w = *watchdog_;
  watchdog_.reset();
  sendTrap(w.alert, "watchdog expiry", w.smbusIndex, 1);
}

// Stores the options in the SMBus reply format, so the constructor can load the blob into reply_
// at the next boot without converting it. rmcpKept_ tells a later Clear Boot Options that there is
// a blob to empty.
void AsfController::keepBootOptions(const BootOptions &o) {
  reply_ = returnBootOptions(o);
  p_.nvBlob(kBootOptionsBlob) = reply_;
  rmcpKept_ = true;
}

// Parses the datagram, refuses it or acts on it, records the request, then builds the
// acknowledgement and the response in that order. A refused datagram is recorded but gets no
// answer at all, not even an acknowledgement.
std::vector<std::vector<uint8_t>> AsfController::receiveRmcp(std::span<const uint8_t> datagram, UdpEndpoint from,
                                                             size_t sentLength) {
  const uint64_t now = p_.timeMicroseconds();
  const UdpEndpoint self{listener_ ? listener_->at().ip : kManagedHostIp, listener_ ? listener_->at().port : kRmcpPort};
  std::string why;
  auto m = parseRmcp(datagram, why);
  nlohmann::json in = m ? describeRmcp(*m) : nlohmann::json{{"typeName", "not RMCP/ASF"}};
  in["direction"] = "in";
  auto refuse = [&](const std::string &reason) -> std::vector<std::vector<uint8_t>> {
    // `in` is captured by reference, so the record also holds the fields added before the refusal.
    in["refused"] = reason;
    emitFrame("asf.rmcp", "RMCP from " + from.text() + ": " + in["typeName"].get<std::string>() + " refused: " + reason,
              in, from, self, datagram, now);
    return {};
  };
  // Checked after parsing so that the record can still name the message type. The default
  // sentLength of 0 never triggers it; 2000 sent with 1500 read does.
  if (sentLength > datagram.size())
    return refuse("a datagram of " + std::to_string(sentLength) + " bytes, cut to the " +
                  std::to_string(datagram.size()) + " read");
  if (!m) return refuse(why);
  // Must come before the IANA check, since an RMCP acknowledgement is a bare header without that
  // number. It gets no answer, or two ends could acknowledge each other forever.
  if (m->isAck()) {
    emitFrame("asf.rmcp", "RMCP acknowledgement from " + from.text(), in, from, self, datagram, now);
    return {};
  }
  if (m->iana != kAsfIanaNumber) return refuse("IANA number " + std::to_string(m->iana) + " is not ASF's (4542)");

  // The request's sequence and tag are echoed so the console can match the response to its
  // request.
  RmcpMessage reply{.sequence = m->sequence, .type = 0, .tag = m->tag};
  bool hasReply = true;
  std::string note;
  switch (m->type) {
    case kRmcpPing:
      reply.type = kRmcpPong;
      appendBigEndian(reply.data, kAsfIanaNumber);
      appendBigEndian(reply.data, 0);
      reply.data.push_back(rmcp_.entities);
      reply.data.push_back(rmcp_.interactions);
      // Pads the pong data with zeros after the interactions byte, to 16 bytes in all.
      reply.data.resize(16, 0);
      break;
    case kRmcpCapabilitiesRequest:
      reply.type = kRmcpCapabilitiesResponse;
      appendBigEndian(reply.data, kAsfIanaNumber);
      appendBigEndian(reply.data, 0);
      // RMCP data is most significant byte first, unlike the SMBus parameter in
      // returnBootOptions(): 001Fh goes out as 00 1F.
      reply.data.push_back(static_cast<uint8_t>(rmcp_.specialCommands >> 8));
      reply.data.push_back(static_cast<uint8_t>(rmcp_.specialCommands));
      reply.data.push_back(rmcp_.systemCapabilities);
      appendBigEndian(reply.data, rmcp_.firmwareCapabilities);
      break;
    case kRmcpSystemStateRequest:
      reply.type = kRmcpSystemStateResponse;
      // The second byte is 1 while a watchdog is set and 0 otherwise.
      reply.data = {rmcp_.systemState, static_cast<uint8_t>(watchdog_ ? 0x01 : 0x00)};
      break;
    case kRmcpReset:
    case kRmcpPowerUp:
    case kRmcpPowerDown:
    case kRmcpPowerCycle:
      if (!rmcp_.remoteControl) return refuse("remote control is off (the scenario did not enable it)");
      // Power commands have no response message; the console gets at most the acknowledgement.
      // Nothing here resets or powers the platform: the only lasting effect is the kept boot
      // options.
      hasReply = false;
      if (m->type == kRmcpReset || m->type == kRmcpPowerUp) {
        // A Reset or Power-up without readable options is still accepted, and options kept earlier
        // stay as they were.
        if (auto o = BootOptions::readRmcp(m->data)) {
          keepBootOptions(*o);
          in["kept"] = true;
          note = ": boot options kept for the next boot";
        } else {
          note = ": no boot options";
        }
      }
      break;
    default: return refuse("not a request this controller answers");
  }
  char head[64];
  std::snprintf(head, sizeof head, " (tag %u, seq %u)", m->tag, m->sequence);
  // Recorded before the answers, so the trace shows the request first.
  emitFrame("asf.rmcp", "RMCP from " + from.text() + ": " + in["typeName"].get<std::string>() + head + note, in, from,
            self, datagram, now);

  std::vector<std::vector<uint8_t>> out;
  if (m->sequence != kRmcpNoAck) {
    // The RMCP acknowledgement of a message that asked for one.
    out.push_back(encodeRmcpAck(m->sequence));
    nlohmann::json f = {{"direction", "out"}, {"typeName", "acknowledgement"}, {"sequence", m->sequence}};
    emitFrame("asf.rmcp", "RMCP acknowledgement to " + from.text(), f, self, from, out.back(), now);
  }
  // Can be empty here: a Power-down whose sequence is kRmcpNoAck is accepted yet returns no
  // datagrams.
  if (!hasReply) return out;
  out.push_back(encodeRmcp(reply));
  nlohmann::json f = describeRmcp(reply);
  f["direction"] = "out";
  emitFrame("asf.rmcp", "RMCP to " + from.text() + ": " + f["typeName"].get<std::string>() + head, f, self, from,
            out.back(), now);
  return out;
}

const UdpEndpoint &AsfController::listenRmcp(UdpEndpoint at) {
  listener_ = std::make_unique<LoopbackListener>(at);
  // Read back from the listener rather than from `at`, because with port 0 only the listener knows
  // the port it got.
  return listener_->at();
}

size_t AsfController::serveRmcp(int waitMs, size_t count) {
  if (!listener_) return 0;
  size_t answered = 0, received = 0;
  // Bounded both ways: the wait is cut into slices and every datagram counts.
  for (int waited = 0; waited < waitMs && answered < count && received < kSendLimit; waited += 50) {
    // Every pass uses up one 50 ms slice whether or not a datagram came: waitMs 120 allows passes
    // at 0, 50 and 100, so at most three datagrams.
    auto d = listener_->receive(50);
    if (!d) continue;
    // Refused datagrams count as well, so a stream of junk cannot hold the loop beyond kSendLimit.
    ++received;
    auto replies = receiveRmcp(d->bytes, d->from, d->sentLength);
    for (auto &r : replies) listener_->reply(d->from, r);
    // Counts requests, not datagrams: an acknowledgement plus a response is one. A request that
    // produced no reply does not count towards `count`.
    if (!replies.empty()) ++answered;
  }
  return answered;
}

}  // namespace emu
