// The trace: every observable effect of a boot, in order, attributed to the
// image that caused it. Rendered for people (one decoded line per effect) and
// for programs (JSON Lines, see docs/trace-format.md).
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "efi/EfiBase.h"
#include "emu/Text.h"

namespace emu {

// Bytes a record's data shows as a hex string (hexBytes), built when the data
// is read: variable records carry whole variables, and most are never read.
struct HexBytes {
  std::vector<uint8_t> bytes;
};

// A record's machine-readable fields. A boot emits hundreds of records and a
// quiet run reads the data of a handful, so the fields are kept as they were
// given (keys and plain values) and the JSON object is built the first time it
// is read. The object is the one nlohmann::json would build from the same
// braced list: a signed C++ integer is a JSON integer, an unsigned one an
// unsigned number, and a key given twice keeps its first value.
class TraceData {
 public:
  class Value {
   public:
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) Value(T n) {
      if constexpr (std::is_signed_v<T>) v_.emplace<int64_t>(n);
      else v_.emplace<uint64_t>(n);
    }
    Value(double d) : v_(d) {}
    Value(const char *s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(nlohmann::json j) : v_(std::move(j)) {}
    // A nested braced list, as nlohmann::json reads it ({{"key", value}, ...} is an object).
    Value(nlohmann::json::initializer_list_t init) : v_(nlohmann::json(init)) {}
    // Numbers kept as they are: the array is built when read.
    Value(std::vector<uint64_t> numbers) : v_(std::move(numbers)) {}
    Value(HexBytes bytes) : v_(std::move(bytes)) {}
    // A GUID, kept as its 16 bytes: its registry text (toString) is made when
    // read. An absent GUID (a null pointer, an empty optional) is null.
    Value(const EFI_GUID &g) : v_(g) {}
    Value(const EFI_GUID *g) {
      if (g != nullptr) v_ = *g;
    }
    Value(const std::optional<EFI_GUID> &g) {
      if (g) v_ = *g;
    }
    // Anything else nlohmann::json can hold (arrays of numbers, enums...).
    template <class T>
    requires(!std::is_arithmetic_v<std::remove_cvref_t<T>> && !std::is_convertible_v<const T &, std::string_view> &&
             !std::same_as<std::remove_cvref_t<T>, nlohmann::json> &&
             !std::same_as<std::remove_cvref_t<T>, std::vector<uint64_t>> &&
             !std::same_as<std::remove_cvref_t<T>, HexBytes> && !std::is_pointer_v<std::remove_cvref_t<T>> &&
             std::is_constructible_v<nlohmann::json, const T &>) Value(const T &v)
        : v_(nlohmann::json(v)) {}

    nlohmann::json json() const;

   private:
    std::variant<std::nullptr_t, bool, int64_t, uint64_t, double, std::string, std::vector<uint64_t>, HexBytes,
                 EFI_GUID, nlohmann::json>
        v_;
  };
  // `key` is a string literal (the record keeps the pointer).
  struct Field {
    const char *key = nullptr;
    Value value = nullptr;
  };

  TraceData() = default;
  TraceData(std::initializer_list<Field> fields) {
    for (const auto &f : fields) append(f);
  }
  TraceData(const TraceData &other);
  TraceData(TraceData &&other) noexcept;
  TraceData &operator=(const TraceData &other);
  TraceData &operator=(TraceData &&other) noexcept;
  ~TraceData() { destroyInline(); }
  // Built data: an object is kept as it is, any other value becomes {"value": it}.
  TraceData(nlohmann::json data);

  // Adds a field after the others (a key already given keeps its first value).
  TraceData &add(const char *key, Value value);
  // The same for a value made in place from `v` (no moves of the value): for
  // records made thousands of times a boot.
  template <class T>
  void emplace(const char *key, T &&v) {
    if (json_.is_null() && inlineCount_ < kInlineFields) {
      new (&inline_[inlineCount_].field) Field{key, Value(std::forward<T>(v))};
      ++inlineCount_;
    } else {
      add(key, Value(std::forward<T>(v)));
    }
  }

  // The fields as a JSON object, built at the first read.
  const nlohmann::json &json() const;

 private:
  // Nearly every record has a handful of fields (an I/O or MMIO access has
  // five, and a polled register is traced thousands of times a boot): they are
  // kept in the record itself, and only those past the first few take a heap
  // block of their own.
  // Only the slots in use hold a Field: moving or dropping a record touches
  // as many values as it has fields, not kInlineFields.
  static constexpr size_t kInlineFields = 6;
  union Slot {
    Slot() {}
    ~Slot() {}
    Field field;
  };

  template <class F>
  void append(F &&f) {
    if (inlineCount_ < kInlineFields) {
      new (&inline_[inlineCount_].field) Field(std::forward<F>(f));
      ++inlineCount_;
    } else {
      more_.push_back(std::forward<F>(f));
    }
  }
  void destroyInline() {
    for (size_t i = 0; i < inlineCount_; ++i) inline_[i].field.~Field();
    inlineCount_ = 0;
  }

  Slot inline_[kInlineFields];
  size_t inlineCount_ = 0;
  std::vector<Field> more_;      // the fields after the first kInlineFields, in order
  mutable nlohmann::json json_;  // null until built (a built record's data is always an object)
};

struct TraceRecord {
  uint64_t seq = 0;    // 1-based position in the boot
  uint32_t boot = 0;   // 0 for the first boot of a run, +1 per simulated reboot
  std::string image;   // image that caused the effect ("platform" or "test" otherwise)
  std::string kind;    // dotted category, e.g. "protocol.install", "smbus.execute", "io.write"
  std::string text;    // decoded one-line summary for people
  TraceData fields;    // machine-readable fields, documented per kind; read them as data()
  uint32_t depth = 0;  // > 0: a detail of an operation that has (or gets) a record of its own

  // The fields as a JSON object (built at the first read).
  const nlohmann::json &data() const { return fields.json(); }
};

class Trace {
 public:
  // Appends a record. `image` is filled by the platform from the current caller
  // when left empty; models normally leave it empty. A detail record that the
  // detail filter turns down is not kept (it still takes its sequence number,
  // so the records kept are numbered the same whether details are kept or not).
  const TraceRecord &emit(std::string kind, std::string text, TraceData data = {}, std::string image = {});

  // One port or window access (io.read, io.write, mmio.read, mmio.write):
  // where it went (`key` names it, "port" or "address"), its width, direction
  // and value, and the device that answered (none: unclaimed). Its record
  // reads as any other; ask admit(kind) before emitting it.
  struct Access {
    const char *kind = nullptr;  // string literals, as record keys are
    const char *key = nullptr;
    uint64_t at = 0;
    unsigned width = 0;
    bool port = false;
    bool write = false;
    uint64_t value = 0;
    std::optional<std::string_view> device;
  };
  void emitAccess(const Access &a);

  // For places that emit many records: call right before emitting a record
  // of this kind. True: emit it. False: the trace would drop it (a detail
  // record the detail filter turns down, or any depth-0 record when
  // keepRecords is false); it is counted here as emitted and dropped (it still
  // takes its sequence number), so build no text or data for it and do not
  // emit it.
  bool admit(std::string_view kind) {
    if (keeps(kind)) return true;
    ++seq_;
    return false;
  }
  // Whether a record of this kind emitted now would be kept, counting
  // nothing: for a place that gathers what its record shows while it works,
  // and asks admit() when it is done.
  bool keeps(std::string_view kind) const { return depth_ == 0 ? keepRecords : !detailFilter || detailFilter(kind); }

  // Whether records of depth 0 are kept. A run that reads none of its records
  // (a quiet run with nothing to show, check or report, as a fuzz run is)
  // keeps none: each is still numbered, and a place that asks admit() first
  // builds nothing for it.
  bool keepRecords = true;

  // Which detail records (depth > 0) to keep, by kind; unset keeps them all.
  // The scenario runner keeps only those it shows or that an expectation may
  // match.
  std::function<bool(std::string_view kind)> detailFilter;

  const std::vector<TraceRecord> &records() const {
    if (!pending_.empty()) settle();
    return records_;
  }
  // Records emitted so far, kept or not (the next record's sequence number).
  uint64_t emitted() const { return seq_; }
  // Hands the records over (moved, not copied) and leaves the trace empty;
  // numbering goes on where it was.
  std::vector<TraceRecord> takeRecords();
  void clear();

  // All records of one kind (exact match), or whose kind starts with `prefix.`.
  std::vector<const TraceRecord *> ofKind(std::string_view kind) const;
  std::vector<const TraceRecord *> withPrefix(std::string_view prefix) const;

  // Rendering
  std::string renderText(bool colour = false) const;
  static std::string renderTextLine(const TraceRecord &r, bool colour = false);
  static nlohmann::json toJson(const TraceRecord &r);
  std::string renderJsonl() const;

  // Live listeners (the scenario runner streams records as they happen).
  using Listener = std::function<void(const TraceRecord &)>;
  void addListener(Listener l) { listeners_.push_back(std::move(l)); }

  // Marks the records emitted while it lives as details of one operation
  // (e.g. the bus cycles of a root-bridge Pci.Read, whose own record carries
  // the values): they get depth > 0, and readers may hide them.
  class Detail {
   public:
    explicit Detail(Trace &t) : t_(t) { ++t_.depth_; }
    ~Detail() { --t_.depth_; }
    Detail(const Detail &) = delete;
    Detail &operator=(const Detail &) = delete;

   private:
    Trace &t_;
  };

  // Set by the platform: resolves the image to attribute an effect to (the
  // name is read at once, before the caller changes).
  std::function<std::string_view()> currentImage;
  uint32_t boot = 0;

 private:
  // An access as it was emitted, made into its TraceRecord when the records
  // are next read or another record follows it (settle), in the order emitted.
  // A device window's access by a PE image is taken in a fault handler, and a
  // polled register is read thousands of times a boot: there the record is a
  // copy of a few words and two short names; its text and fields are built
  // later, many at a time. Names longer than kNameRoom, and any access while a
  // listener streams the records, are made into records at once.
  static constexpr size_t kNameRoom = 30;
  struct PendingAccess {
    uint64_t seq = 0;
    uint32_t boot = 0;
    uint32_t depth = 0;
    Access access;  // its device's name is the copy below, once made into a record
    uint8_t deviceSize = 0;
    uint8_t imageSize = 0;
    char device[kNameRoom];
    char image[kNameRoom];
  };
  void settle() const;
  void appendAccess(uint64_t seq, uint32_t boot, uint32_t depth, std::string_view image, const Access &a) const;

  mutable std::vector<TraceRecord> records_;
  mutable std::vector<PendingAccess> pending_;
  std::vector<Listener> listeners_;
  TraceRecord dropped_;  // what emit returns for a record it did not keep
  uint64_t seq_ = 0;     // records emitted so far, kept or not
  uint32_t depth_ = 0;
};

}  // namespace emu
