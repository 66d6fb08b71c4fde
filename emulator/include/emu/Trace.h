// The trace: every observable effect of a boot, in order, attributed to the
// image that caused it. Rendered for people (one decoded line per effect) and
// for programs (JSON Lines, see docs/trace-format.md).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "emu/Text.h"

namespace emu {

struct TraceRecord {
  uint64_t seq = 0;     // 1-based position in the boot
  uint32_t boot = 0;    // 0 for the first boot of a run, +1 per simulated reboot
  std::string image;    // image that caused the effect ("platform" or "test" otherwise)
  std::string kind;     // dotted category, e.g. "protocol.install", "smbus.execute", "io.write"
  std::string text;     // decoded one-line summary for people
  nlohmann::json data;  // machine-readable fields (object), documented per kind
  uint32_t depth = 0;   // > 0: a detail of an operation that has (or gets) a record of its own
};

class Trace {
 public:
  // Appends a record. `image` is filled by the platform from the current caller
  // when left empty; models normally leave it empty. A detail record that the
  // detail filter turns down is not kept (it still takes its sequence number,
  // so the records kept are numbered the same whether details are kept or not).
  const TraceRecord &emit(std::string kind, std::string text, nlohmann::json data = nlohmann::json::object(),
                          std::string image = {});

  // For places that emit many detail records: call right before emitting a
  // record of this kind. True: emit it. False: the detail filter turns it
  // down, and it is counted here as emitted and dropped (it still takes its
  // sequence number), so build no text or data for it and do not emit it.
  bool admit(std::string_view kind) {
    if (depth_ == 0 || !detailFilter || detailFilter(kind)) return true;
    ++seq_;
    return false;
  }

  // Which detail records (depth > 0) to keep, by kind; unset keeps them all.
  // The scenario runner keeps only those it shows or that an expectation may
  // match.
  std::function<bool(std::string_view kind)> detailFilter;

  const std::vector<TraceRecord> &records() const { return records_; }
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

  // Set by the platform: resolves the image to attribute an effect to.
  std::function<std::string()> currentImage;
  uint32_t boot = 0;

 private:
  std::vector<TraceRecord> records_;
  std::vector<Listener> listeners_;
  TraceRecord dropped_;  // what emit returns for a record it did not keep
  uint64_t seq_ = 0;     // records emitted so far, kept or not
  uint32_t depth_ = 0;
};

}  // namespace emu
