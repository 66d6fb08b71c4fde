/*
 * Rewrites trace records so that addresses, which differ from run to run, become names that depend
 * on the order of events, such as "pool#3+0x10". Each record passes through `apply`, which learns
 * new addresses from it, renames the numbers in its fields and text, and then drops regions it
 * freed. The maps are built up as records go by, so one StableAddresses object must see the
 * records in trace order. The two render functions do this for a whole list and produce text or
 * JSON Lines.
 */
#include "emu/StableTrace.h"

#include <cctype>

#include "emu/Guid.h"

namespace emu {

namespace {

// Host addresses of the emulator process (heap, libraries, stacks) are above
// 4 GiB and below the top of the x86-64 user half; platform-fixed addresses
// (the legacy region, the TCG log) are below 4 GiB and stay as they are.
bool looksLikeHostAddress(uint64_t v) { return v >= (1ull << 32) && v < (1ull << 47); }

std::string withOffset(const std::string &base, uint64_t offset) {
  if (offset == 0) return base;
  char buf[24];
  std::snprintf(buf, sizeof buf, "+0x%llX", static_cast<unsigned long long>(offset));
  return base + buf;
}

// A non-negative integer (JSON keeps small ones signed).
bool isCount(const nlohmann::json &v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
}

uint64_t u64(const nlohmann::json &data, const char *key) {
  auto it = data.find(key);
  return it != data.end() && isCount(*it) ? it->get<uint64_t>() : 0;
}

std::string str(const nlohmann::json &data, const char *key) {
  auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string guidText(const std::string &registry) {
  if (auto g = parseGuid(registry)) return guidName(*g);
  return registry;
}

// A record without a status counts as successful, so kinds that do not report one are still
// learned from.
bool isOk(const nlohmann::json &data) {
  auto s = str(data, "status");
  return s.empty() || s == "EFI_SUCCESS";
}

}  // namespace

// Counters advance even when a record carries no address, so the numbering follows the order of
// events. Regions are assigned, so a reused address takes its new name; exact names are emplaced,
// so the first one stays.
void StableAddresses::learn(const TraceRecord &r) {
  const auto &d = r.data();
  if (r.kind == "image.load" && isOk(d)) {
    if (auto base = u64(d, "base"))
      regions_[base] = {base + u64(d, "size"), str(d, "instance").empty() ? str(d, "name") : str(d, "instance")};
  } else if (r.kind == "pool.allocate" && isOk(d)) {
    ++pools_;
    if (auto a = u64(d, "address"))
      regions_[a] = {a + std::max<uint64_t>(u64(d, "size"), 1), "pool#" + std::to_string(pools_)};
  } else if (r.kind == "pages.allocate" && isOk(d)) {
    ++pages_;
    // The end is exclusive: 3 pages at 0x10000 give the region 0x10000 to 0x13000. A count of zero
    // still covers one page, so the start address itself can be named.
    if (auto a = u64(d, "address"))
      regions_[a] = {a + 4096 * std::max<uint64_t>(u64(d, "pages"), 1), "pages#" + std::to_string(pages_)};
  } else if (r.kind == "hob.add") {
    ++hobs_;
    if (auto a = u64(d, "address")) exact_.emplace(a, "hob#" + std::to_string(hobs_));
  } else if ((r.kind == "protocol.install" || r.kind == "protocol.reinstall") && isOk(d)) {
    auto iface = u64(d, "interface");
    auto h = d.find("handle");
    // An interface inside a known region keeps the region's name plus offset. One outside gets its
    // GUID's name and the handle number, as in "name@h#5".
    if (iface && !known(iface) && h != d.end() && h->is_number())
      exact_.emplace(iface, guidText(str(d, "guid")) + "@h#" + std::to_string(h->get<uint64_t>()));
  } else if (r.kind == "config.install" && isOk(d)) {
    if (auto t = u64(d, "table"); t && !known(t)) exact_.emplace(t, guidText(str(d, "guid")) + ".table");
  }
}

void StableAddresses::forget(const TraceRecord &r) {
  if ((r.kind == "pool.free" || r.kind == "pages.free") && isOk(r.data())) regions_.erase(u64(r.data(), "address"));
}

bool StableAddresses::known(uint64_t v) const {
  if (exact_.count(v)) return true;
  // `upper_bound` finds the first region starting above `v`, so the one before it is the sole
  // candidate; `begin()` means no region starts at or below `v`.
  auto it = regions_.upper_bound(v);
  return it != regions_.begin() && v < std::prev(it)->second.end;
}

// Tries exact names first, then regions, then a running number for whatever else looks like a host
// address. With pool#3 at 0x1000 and size 0x20, 0x1010 becomes "pool#3+0x10", while 0x1020 lies
// outside. Zero and unknown low values give nullopt and stay numbers.
std::optional<std::string> StableAddresses::name(uint64_t v) {
  if (v == 0) return std::nullopt;
  if (auto it = exact_.find(v); it != exact_.end()) return it->second;
  auto it = regions_.upper_bound(v);
  if (it != regions_.begin()) {
    --it;
    if (v < it->second.end) return withOffset(it->second.name, v - it->first);
  }
  if (!looksLikeHostAddress(v)) return std::nullopt;
  // The size is read after the insertion, so the first such address is "addr#1". Later sightings
  // find the same entry and repeat its name.
  auto [n, added] = numbered_.emplace(v, "");
  if (added) n->second = "addr#" + std::to_string(numbered_.size());
  return n->second;
}

nlohmann::json StableAddresses::rename(const nlohmann::json &v, const std::string &key) {
  if (v.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = rename(*it, it.key());
    return out;
  }
  if (v.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (auto &e : v) out.push_back(rename(e, key));
    return out;
  }
  if (isCount(v)) {
    if (auto n = name(v.get<uint64_t>())) return *n;
  }
  // Strings under the key "text" are copied as they are. Array elements inherit their array's key,
  // so the exception covers them too.
  if (v.is_string() && key != "text") return nlohmann::json(renameText(v.get<std::string>()));
  return v;
}

// Hex numbers in text ("0x7F3A12C0", as emu::hex writes them) that name an address.
std::string StableAddresses::renameText(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // The prefix must not continue a word: the "0x" in "a0x10" does not start a number.
    bool start = text.compare(i, 2, "0x") == 0 && (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1])));
    if (start) {
      size_t j = i + 2;
      while (j < text.size() && std::isxdigit(static_cast<unsigned char>(text[j]))) ++j;
      bool whole = j == text.size() || !std::isalnum(static_cast<unsigned char>(text[j]));
      // At least one digit and at most 16 keep `stoull` from throwing on empty or too large input.
      // A run followed by another letter, as in "0x12G", is no number and is copied unchanged
      // below.
      if (j > i + 2 && j - i - 2 <= 16 && whole) {
        auto v = std::stoull(text.substr(i + 2, j - i - 2), nullptr, 16);
        if (auto n = name(v)) {
          out += *n;
          i = j;
          continue;
        }
      }
      out.append(text, i, j - i);
      i = j;
      continue;
    }
    out += text[i++];
  }
  return out;
}

TraceRecord StableAddresses::apply(const TraceRecord &r) {
  if (r.boot != boot_) {
    // A reboot is a new platform: new mappings, new pool, new handles.
    regions_.clear();
    exact_.clear();
    boot_ = r.boot;
    pools_ = pages_ = hobs_ = 0;
  }
  // Learning comes before renaming so that an allocation's own record shows the new name;
  // forgetting comes last so that the record of a free still does.
  learn(r);
  TraceRecord out = r;
  out.fields = rename(r.data(), "");
  out.text = renameText(r.text);
  forget(r);
  return out;
}

std::string renderStableText(const std::vector<TraceRecord> &records) {
  StableAddresses names;
  std::string out;
  for (auto &r : records) out += Trace::renderTextLine(names.apply(r)) + '\n';
  return out;
}

std::string renderStableJsonl(const std::vector<TraceRecord> &records) {
  StableAddresses names;
  std::string out;
  for (auto &r : records)
    out += Trace::toJson(names.apply(r)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
  return out;
}

}  // namespace emu
