// The trace: records in order, rendered as aligned text or as JSON Lines.
#include "emu/Trace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "emu/Guid.h"

namespace emu {

// GUIDs and byte strings are held in their own types until this point, so the cost of turning them
// into text is paid when the JSON is built.
nlohmann::json TraceData::Value::json() const {
  return std::visit(
      [](const auto &v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, HexBytes>) return nlohmann::json(hexBytes(v.bytes));
        else if constexpr (std::is_same_v<T, EFI_GUID>) return nlohmann::json(toString(v));
        else return nlohmann::json(v);
      },
      v_);
}

TraceData::TraceData(nlohmann::json data) {
  // Wrapping anything that is not an object, even null, leaves `json_` an object. The other
  // methods can then take a null `json_` to mean that the fields have not been built yet.
  if (!data.is_object()) data = nlohmann::json{{"value", std::move(data)}};
  json_ = std::move(data);
}

TraceData::TraceData(const TraceData &other) : more_(other.more_), json_(other.json_) {
  for (size_t i = 0; i < other.inlineCount_; ++i) append(other.inline_[i].field);
}

TraceData::TraceData(TraceData &&other) noexcept : more_(std::move(other.more_)), json_(std::move(other.json_)) {
  for (size_t i = 0; i < other.inlineCount_; ++i) append(std::move(other.inline_[i].field));
  other.destroyInline();
}

TraceData &TraceData::operator=(const TraceData &other) {
  if (this != &other) {
    destroyInline();
    for (size_t i = 0; i < other.inlineCount_; ++i) append(other.inline_[i].field);
    more_ = other.more_;
    json_ = other.json_;
  }
  return *this;
}

TraceData &TraceData::operator=(TraceData &&other) noexcept {
  if (this != &other) {
    destroyInline();
    for (size_t i = 0; i < other.inlineCount_; ++i) append(std::move(other.inline_[i].field));
    other.destroyInline();
    more_ = std::move(other.more_);
    json_ = std::move(other.json_);
  }
  return *this;
}

TraceData &TraceData::add(const char *key, Value value) {
  if (json_.is_null()) append(Field{key, std::move(value)});
  else json_.emplace(key, value.json());  // already built (or given built)
  return *this;
}

const nlohmann::json &TraceData::json() const {
  if (json_.is_null()) {
    json_ = nlohmann::json::object();
    for (size_t i = 0; i < inlineCount_; ++i) json_.emplace(inline_[i].field.key, inline_[i].field.value.json());
    for (const auto &f : more_) json_.emplace(f.key, f.value.json());
  }
  return json_;
}

const TraceRecord &Trace::emit(std::string kind, std::string text, TraceData data, std::string image) {
  if (!admit(kind)) {
    dropped_.seq = seq_;
    dropped_.kind = std::move(kind);
    dropped_.depth = depth_;
    return dropped_;
  }
  ++seq_;
  if (!pending_.empty()) settle();
  // A boot keeps a few hundred records: room for them at once instead of
  // growing (and moving every record) ten times.
  if (records_.capacity() == 0) records_.reserve(512);
  if (image.empty()) image = currentImage ? std::string(currentImage()) : std::string("platform");
  // Filled in place: each move of a record is one more pass over its fields.
  TraceRecord &r = records_.emplace_back();
  r.seq = seq_;
  r.boot = boot;
  r.image = std::move(image);
  r.kind = std::move(kind);
  r.text = std::move(text);
  r.fields = std::move(data);
  r.depth = depth_;
  for (auto &l : listeners_) l(records_.back());
  return records_.back();
}

void Trace::emitAccess(const Access &a) {
  ++seq_;
  std::string_view image = currentImage ? currentImage() : std::string_view("platform");
  std::string_view device = a.device.value_or(std::string_view());
  if (!listeners_.empty() || image.size() > kNameRoom || device.size() > kNameRoom) {
    settle();
    appendAccess(seq_, boot, depth_, image, a);
    for (auto &l : listeners_) l(records_.back());
    return;
  }
  PendingAccess &p = pending_.emplace_back();
  p.seq = seq_;
  p.boot = boot;
  p.depth = depth_;
  p.access = a;
  p.deviceSize = static_cast<uint8_t>(device.size());
  p.imageSize = static_cast<uint8_t>(image.size());
  device.copy(p.device, device.size());
  image.copy(p.image, image.size());
}

void Trace::appendAccess(uint64_t seq, uint32_t boot, uint32_t depth, std::string_view image, const Access &a) const {
  if (records_.capacity() == 0) records_.reserve(512);
  TraceRecord &r = records_.emplace_back();
  r.seq = seq;
  r.boot = boot;
  r.image = image;
  r.kind = a.kind;
  // "port 0x0CF8 w4 <- 0x80000800 (pci-mechanism1)": the part before the
  // device's name is written into a buffer, then the text is made with one
  // allocation; a boot makes thousands of these.
  char head[64];
  char *p = head;
  auto put = [&p](std::string_view piece) {
    std::memcpy(p, piece.data(), piece.size());
    p += piece.size();
  };
  // As appendHex writes it: "0x", then at least `digits` upper-case digits.
  auto putHex = [&p](uint64_t value, unsigned digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    unsigned n = 1;
    while (n < 16 && (value >> (4 * n)) != 0) ++n;
    if (n < digits) n = digits;
    *p++ = '0';
    *p++ = 'x';
    for (unsigned i = n; i-- > 0;) *p++ = kDigits[(value >> (4 * i)) & 15];
  };
  if (a.port) put("port ");
  putHex(a.at, a.port ? 4 : 8);
  put(" w");
  *p++ = static_cast<char>('0' + a.width);
  put(a.write ? " <- " : " -> ");
  putHex(a.value, a.width * 2);
  put(" (");
  std::string_view device = a.device.value_or("unclaimed");
  size_t headSize = static_cast<size_t>(p - head);
  r.text.reserve(headSize + device.size() + 1);
  r.text.append(head, headSize).append(device).push_back(')');
  r.fields.emplace(a.key, a.at);
  r.fields.emplace("width", a.width);
  r.fields.emplace("value", a.value);
  if (a.device) r.fields.emplace("device", *a.device);
  else r.fields.emplace("device", nullptr);
  r.fields.emplace("claimed", a.device.has_value());
  r.depth = depth;
}

void Trace::settle() const {
  for (const PendingAccess &p : pending_) {
    Access a = p.access;
    if (a.device) a.device = std::string_view(p.device, p.deviceSize);
    appendAccess(p.seq, p.boot, p.depth, std::string_view(p.image, p.imageSize), a);
  }
  pending_.clear();
}

void Trace::clear() {
  records_.clear();
  pending_.clear();
  seq_ = 0;
}

std::vector<TraceRecord> Trace::takeRecords() {
  settle();
  std::vector<TraceRecord> out;
  out.swap(records_);
  return out;
}

std::vector<const TraceRecord *> Trace::ofKind(std::string_view kind) const {
  std::vector<const TraceRecord *> out;
  for (const auto &r : records())
    if (r.kind == kind) out.push_back(&r);
  return out;
}

std::vector<const TraceRecord *> Trace::withPrefix(std::string_view prefix) const {
  std::vector<const TraceRecord *> out;
  for (const auto &r : records()) {
    if (r.kind.size() > prefix.size() && r.kind.compare(0, prefix.size(), prefix) == 0 && r.kind[prefix.size()] == '.')
      out.push_back(&r);
  }
  return out;
}

namespace {
// ANSI colour of a record by its area (the part of the kind before the first dot).
const char *colourOf(const std::string &kind) {
  // Without a dot `find` returns npos, and the whole kind is taken as the area.
  std::string area = kind.substr(0, kind.find('.'));
  if (area == "violation") return "\x1b[1;31m";
  if (area == "fault") return "\x1b[35m";
  if (area == "image") return "\x1b[1;36m";
  if (area == "io" || area == "mmio" || area == "pci") return "\x1b[34m";
  if (area == "event" || area == "tpl") return "\x1b[32m";
  if (area == "protocol" || area == "config") return "\x1b[36m";
  if (area == "variable") return "\x1b[33m";
  if (area == "pool" || area == "pages") return "\x1b[2m";
  return "\x1b[0m";
}
}  // namespace

std::string Trace::renderTextLine(const TraceRecord &r, bool colour) {
  char head[96];
  // Padding keeps the columns aligned; a longer image name pushes the rest to the right, and
  // snprintf cuts the head at 95 characters.
  std::snprintf(head, sizeof head, "%6llu b%-2u %-16s ", static_cast<unsigned long long>(r.seq), r.boot,
                r.image.c_str());
  char kind[64];
  std::snprintf(kind, sizeof kind, "%-20s ", r.kind.c_str());
  // Details are indented under the operation they belong to.
  std::string indent(2 * std::min<uint32_t>(r.depth, 4), ' ');
  std::string line;
  if (colour) {
    // Each colour is reset before the next part, so the text itself appears in the terminal's
    // default colour.
    line = std::string("\x1b[2m") + head + "\x1b[0m" + colourOf(r.kind) + kind + "\x1b[0m" + indent + r.text;
  } else {
    line = std::string(head) + kind + indent + r.text;
  }
  return line;
}

std::string Trace::renderText(bool colour) const {
  std::string out;
  for (const auto &r : records()) {
    out += renderTextLine(r, colour);
    out += '\n';
  }
  return out;
}

nlohmann::json Trace::toJson(const TraceRecord &r) {
  nlohmann::json j{{"seq", r.seq},   {"boot", r.boot}, {"image", r.image},
                   {"kind", r.kind}, {"text", r.text}, {"data", r.data()}};
  // Depth is written for nested records alone; a reader should take a missing "depth" as 0.
  if (r.depth > 0) j["depth"] = r.depth;
  return j;
}

std::string Trace::renderJsonl() const {
  std::string out;
  for (const auto &r : records()) {
    out += toJson(r).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out += '\n';
  }
  return out;
}

}  // namespace emu
