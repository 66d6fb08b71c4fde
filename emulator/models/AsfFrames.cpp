#include "AsfFrames.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace emu {

namespace {

sockaddr_in toSockaddr(const UdpEndpoint &e) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(e.port);
  a.sin_addr.s_addr = htonl(e.ip);
  return a;
}

int openUdpSocket() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  return fd;
}

}  // namespace

std::string UdpEndpoint::text() const {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." + std::to_string((ip >> 8) & 0xFF) +
         "." + std::to_string(ip & 0xFF) + ":" + std::to_string(port);
}

std::optional<UdpEndpoint> parseLoopbackEndpoint(const std::string &text, uint16_t defaultPort, std::string &why) {
  std::string host = text, port;
  if (auto colon = text.rfind(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  in_addr addr{};
  if (host == "localhost") host = "127.0.0.1";
  if (::inet_pton(AF_INET, host.c_str(), &addr) != 1) {
    why = "\"" + text + "\" is not an IPv4 address with an optional port (e.g. \"127.0.0.1:16200\")";
    return std::nullopt;
  }
  UdpEndpoint e{ntohl(addr.s_addr), defaultPort};
  if ((e.ip >> 24) != 127) {
    why = "\"" + text + "\" is not on the loopback range 127.0.0.0/8: the ASF model sends only to this machine";
    return std::nullopt;
  }
  if (!port.empty()) {
    unsigned v = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
    if (ec != std::errc() || end != port.data() + port.size() || v > 65535) {
      why = "\"" + text + "\": the port is not a number from 0 to 65535";
      return std::nullopt;
    }
    e.port = static_cast<uint16_t>(v);
  }
  return e;
}

LoopbackSender::LoopbackSender(UdpEndpoint to, size_t limit) : to_(to), limit_(limit), fd_(openUdpSocket()) {}

LoopbackSender::~LoopbackSender() {
  if (fd_ >= 0) ::close(fd_);
}

bool LoopbackSender::send(std::span<const uint8_t> datagram) {
  if (fd_ < 0 || sent_ >= limit_) {
    ++dropped_;
    return false;
  }
  auto a = toSockaddr(to_);
  ssize_t n = ::sendto(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&a), sizeof a);
  if (n != static_cast<ssize_t>(datagram.size())) {
    ++dropped_;
    return false;
  }
  ++sent_;
  return true;
}

LoopbackListener::LoopbackListener(UdpEndpoint at) : at_(at), fd_(openUdpSocket()) {
  if (fd_ < 0) throw std::runtime_error(std::string("cannot open a UDP socket: ") + std::strerror(errno));
  auto a = toSockaddr(at_);
  if (::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    std::string why = std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("cannot listen on " + at_.text() + ": " + why);
  }
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
  at_.port = ntohs(a.sin_port);
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<LoopbackListener::Datagram> LoopbackListener::receive(int waitMs) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, waitMs) <= 0) return std::nullopt;
  Datagram d;
  d.bytes.resize(kReadLimit);
  sockaddr_in from{};
  socklen_t len = sizeof from;
  // MSG_TRUNC: the length returned is the datagram's own, even when the
  // buffer took only its start.
  ssize_t n = ::recvfrom(fd_, d.bytes.data(), d.bytes.size(), MSG_DONTWAIT | MSG_TRUNC,
                         reinterpret_cast<sockaddr *>(&from), &len);
  if (n < 0) return std::nullopt;
  d.sentLength = static_cast<size_t>(n);
  d.bytes.resize(std::min(d.sentLength, kReadLimit));
  d.from = {ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
  return d;
}

bool LoopbackListener::reply(const UdpEndpoint &to, std::span<const uint8_t> datagram) {
  auto a = toSockaddr(to);
  return ::sendto(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&a), sizeof a) ==
         static_cast<ssize_t>(datagram.size());
}

}  // namespace emu
