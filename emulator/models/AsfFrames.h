// The ASF controller's network side as UDP datagrams. Every datagram the
// controller sends or receives is a trace record carrying its bytes and
// addresses (see AsfController.h), so that a capture file of a run (fwsim
// --pcap) is made from the trace alone. Nothing leaves the process unless a
// scenario names a console address, and that address must be on the loopback
// range: the model never talks to another machine.
//
//   UdpEndpoint                   an IPv4 address and port ("127.0.0.1:162")
//   parseLoopbackEndpoint(text)   accepts 127.0.0.0/8 only; anything else is an error with the reason
//   LoopbackSender                sends datagrams to one loopback endpoint, bounded in count, never blocking
//   LoopbackListener              a non-blocking UDP socket bound to a loopback port, polled for requests
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace emu {

// Network byte order, as every field of a trap or an RMCP message is sent:
// the low `bytes` bytes of `value`, most significant first.
inline void appendBigEndian(std::vector<uint8_t> &out, uint32_t value, int bytes = 4) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

struct UdpEndpoint {
  uint32_t ip = 0;  // host order: 127.0.0.1 is 0x7F000001
  uint16_t port = 0;
  std::string text() const;  // "127.0.0.1:162"
  bool operator==(const UdpEndpoint &) const = default;
};

// The model's own addresses in the frames it records: the managed machine is
// 127.0.0.2, a console that the scenario does not name is 127.0.0.1.
inline constexpr uint32_t kManagedHostIp = 0x7F000002;
inline constexpr uint32_t kDefaultConsoleIp = 0x7F000001;
inline constexpr uint16_t kSnmpTrapPort = 162;
inline constexpr uint16_t kRmcpPort = 623;
inline constexpr uint16_t kRmcpSecurePort = 664;

// "127.0.0.1:1162" (the port may be left out: `defaultPort`). Returns nothing
// and sets `why` for a malformed text or an address off the loopback range.
std::optional<UdpEndpoint> parseLoopbackEndpoint(const std::string &text, uint16_t defaultPort, std::string &why);

// Sends datagrams to a loopback endpoint. Each send is one non-blocking
// sendto(); at most `limit` datagrams go out over the sender's life, the rest
// are counted as dropped. A send that the kernel refuses is counted, never
// retried, so a boot never waits on the network.
class LoopbackSender {
 public:
  LoopbackSender(UdpEndpoint to, size_t limit);
  ~LoopbackSender();
  LoopbackSender(const LoopbackSender &) = delete;
  LoopbackSender &operator=(const LoopbackSender &) = delete;

  // True when the datagram was handed to the kernel.
  bool send(std::span<const uint8_t> datagram);
  const UdpEndpoint &to() const { return to_; }
  size_t sent() const { return sent_; }
  size_t dropped() const { return dropped_; }

 private:
  UdpEndpoint to_;
  size_t limit_;
  int fd_ = -1;
  size_t sent_ = 0, dropped_ = 0;
};

// A UDP socket bound to a loopback endpoint (port 0: any free port), read
// without blocking. Replies go out through the same socket to the sender.
class LoopbackListener {
 public:
  // Throws std::runtime_error when the socket cannot be bound.
  explicit LoopbackListener(UdpEndpoint at);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener &) = delete;
  LoopbackListener &operator=(const LoopbackListener &) = delete;

  const UdpEndpoint &at() const { return at_; }
  // The most of a datagram that is read: an Ethernet frame's payload. The
  // rest of a longer one is lost, and the datagram says so.
  static constexpr size_t kReadLimit = 1500;
  struct Datagram {
    UdpEndpoint from;
    std::vector<uint8_t> bytes;  // at most kReadLimit
    size_t sentLength = 0;       // as the sender sent it: more than bytes.size() when cut
    bool truncated() const { return sentLength > bytes.size(); }
  };
  // A datagram waiting on the socket, after waiting at most `waitMs` for one.
  std::optional<Datagram> receive(int waitMs);
  bool reply(const UdpEndpoint &to, std::span<const uint8_t> datagram);

 private:
  UdpEndpoint at_;
  int fd_ = -1;
};

}  // namespace emu
