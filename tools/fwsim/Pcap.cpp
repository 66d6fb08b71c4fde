#include "Pcap.h"

#include "emu/Text.h"

#include <arpa/inet.h>

#include <algorithm>

#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>

namespace fwsim {

namespace {

constexpr uint32_t kPcapMagic = 0xA1B2C3D4;  // microsecond timestamps
constexpr uint32_t kLinkTypeRaw = 101;       // each packet starts with its IP header

// "127.0.0.2:623", as a datagram record writes its addresses.
struct Endpoint {
  uint32_t ip = 0;  // host order
  uint16_t port = 0;
};

std::optional<Endpoint> endpoint(const std::string &text) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  in_addr a{};
  if (::inet_pton(AF_INET, text.substr(0, colon).c_str(), &a) != 1) return std::nullopt;
  unsigned port = 0;
  auto tail = std::string_view(text).substr(colon + 1);
  auto [end, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), port);
  if (ec != std::errc() || end != tail.data() + tail.size() || port > 65535) return std::nullopt;
  return Endpoint{ntohl(a.s_addr), static_cast<uint16_t>(port)};
}

void le16(std::string &s, uint16_t v) { s.append(reinterpret_cast<const char *>(&v), 2); }
void le32(std::string &s, uint32_t v) { s.append(reinterpret_cast<const char *>(&v), 4); }
void be16(std::vector<uint8_t> &v, uint16_t x) { v.insert(v.end(), {uint8_t(x >> 8), uint8_t(x)}); }
void be32(std::vector<uint8_t> &v, uint32_t x) {
  v.insert(v.end(), {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)});
}

// IPv4 and UDP headers around the datagram. The UDP checksum is left 0
// (none), which IPv4 allows; the IP header's checksum is computed.
std::vector<uint8_t> ipPacket(const Endpoint &src, const Endpoint &dst, std::span<const uint8_t> d, uint16_t id) {
  std::vector<uint8_t> p;
  const uint16_t total = static_cast<uint16_t>(20 + 8 + d.size());
  p.insert(p.end(), {0x45, 0x00});
  be16(p, total);
  be16(p, id);
  p.insert(p.end(), {0x40, 0x00, 64, 17, 0, 0});  // don't fragment, TTL 64, UDP, checksum below
  be32(p, src.ip);
  be32(p, dst.ip);
  uint32_t sum = 0;
  for (size_t i = 0; i < 20; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  p[10] = static_cast<uint8_t>(~sum >> 8), p[11] = static_cast<uint8_t>(~sum);
  be16(p, src.port);
  be16(p, dst.port);
  be16(p, static_cast<uint16_t>(8 + d.size()));
  be16(p, 0);
  p.insert(p.end(), d.begin(), d.end());
  return p;
}

}  // namespace

std::string writePcap(const std::string &path, const std::vector<emu::TraceRecord> &records) {
  std::string out;
  le32(out, kPcapMagic);
  le16(out, 2), le16(out, 4);  // version 2.4
  le32(out, 0), le32(out, 0);  // GMT offset, accuracy
  le32(out, 65535);            // snapshot length
  le32(out, kLinkTypeRaw);
  // A capture is one timeline. Each boot's virtual clock starts at zero, and a
  // trap's retransmitted copies are recorded with the first one but stamped
  // later, so the frames are put in time order: every boot after the one
  // before it (a second apart), and within a boot by their own time, trace
  // order breaking ties.
  struct Frame {
    uint64_t us;
    std::vector<uint8_t> packet;
  };
  std::vector<Frame> frames;
  uint64_t bootStart = 0, bootEnd = 0;
  uint32_t boot = 0;
  uint16_t id = 0;
  for (const auto &r : records) {
    const auto &d = r.data();
    if (!d.contains("datagram") || !d.contains("src") || !d.contains("dst")) continue;
    auto src = endpoint(d["src"].get<std::string>());
    auto dst = endpoint(d["dst"].get<std::string>());
    if (!src || !dst) continue;
    if (r.boot != boot && !frames.empty()) bootStart = bootEnd + 1000000;
    boot = r.boot;
    const uint64_t us = bootStart + d.value("timeUs", uint64_t{0});
    bootEnd = std::max(bootEnd, us);
    std::vector<uint8_t> datagram;
    if (!emu::parseHexBytes(d["datagram"].get<std::string>(), datagram)) continue;
    frames.push_back({us, ipPacket(*src, *dst, datagram, ++id)});
  }
  std::stable_sort(frames.begin(), frames.end(), [](const Frame &a, const Frame &b) { return a.us < b.us; });
  for (const auto &[us, packet] : frames) {
    le32(out, static_cast<uint32_t>(us / 1000000));
    le32(out, static_cast<uint32_t>(us % 1000000));
    le32(out, static_cast<uint32_t>(packet.size()));
    le32(out, static_cast<uint32_t>(packet.size()));
    out.append(reinterpret_cast<const char *>(packet.data()), packet.size());
  }
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return "cannot write the capture file " + path;
  f.write(out.data(), static_cast<std::streamsize>(out.size()));
  if (!f) return "cannot write the capture file " + path;
  return {};
}

}  // namespace fwsim
