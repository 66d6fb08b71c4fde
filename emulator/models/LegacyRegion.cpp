#include "LegacyRegion.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "emu/Guid.h"
#include "emu/ImageCalls.h"
#include "emu/Text.h"
#include "emu/UnsupportedMember.h"

namespace emu {

namespace {

// Bytes shown in a trace line; the record's data carries them all.
constexpr size_t kShownBytes = 16;

// The widest gap between stores of one rejected write (four 64-byte vectors).
constexpr uint64_t kWriteGap = 256;

std::string bytesText(std::span<const uint8_t> b) {
  // Each byte is formatted as a one-byte span so that spaces can go between them; an empty span
  // gives an empty string.
  std::string s;
  for (size_t i = 0; i < b.size() && i < kShownBytes; ++i) {
    if (i) s += ' ';
    s += hexBytes(b.subspan(i, 1));
  }
  if (b.size() > kShownBytes) s += " ...";
  return s;
}

// The first index at or after `from` where `a` and `b` differ, or `size`.
// Whole blocks are compared with memcmp, which is many times faster than a byte
// loop: 16 KiB ones first, then 256-byte ones inside the one that differs
// (under the sanitizers each memcmp call also pays for their interceptor, and
// a check point usually finds the whole region unchanged); only the block that
// differs is walked byte by byte.
uint32_t firstDifference(const uint8_t *a, const uint8_t *b, uint32_t from, uint32_t size) {
  uint32_t i = from;
  for (uint32_t block : {0x4000u, 0x100u}) {
    while (i < size) {
      uint32_t n = std::min(block, size - i);
      if (std::memcmp(a + i, b + i, n) != 0) break;
      i += n;
    }
  }
  while (i < size && a[i] == b[i]) ++i;
  return i;
}

// The baseline's storage, handed from one model to the next: a boot per fuzz
// input would otherwise take and give back 128 KiB, which under the
// sanitizers is a fresh mapping and its page faults every time. Its contents
// are always copied from memory before use.
std::vector<uint8_t> &spareBaseline() {
  static std::vector<uint8_t> spare;
  return spare;
}

// The segment follows the start address alone, so a range that begins below 0xF0000 is given
// relative to 0xE000 even if it runs past that boundary. For example, 0xF1234 gives segment
// 0xF000, offset 0x1234.
TraceData where(uint32_t address, size_t length) {
  uint32_t seg = address >= 0xF0000 ? 0xF000 : 0xE000;
  return {{"address", address}, {"segment", seg}, {"offset", address - seg * 16}, {"length", length}};
}

}  // namespace

LegacyRegion::LegacyRegion(Platform &p, bool locked) : p_(p) {
  using P = EFI_LEGACY_REGION_PROTOCOL;
  iface_.proto = P{.Decode = unsupportedMember<decltype(P::Decode), "EFI_LEGACY_REGION_PROTOCOL.Decode">(),
                   .Lock = hostEntry(Lock),
                   .BootLock = unsupportedMember<decltype(P::BootLock), "EFI_LEGACY_REGION_PROTOCOL.BootLock">(),
                   .UnLock = hostEntry(UnLock)};
  iface_.model = this;
  std::fill(std::begin(locked_), std::end(locked_), locked);
  baseline_.swap(spareBaseline());
  baseline_.assign(memory(), memory() + kSize);
  p_.installProtocol(&handle_, gEfiLegacyRegionProtocolGuid, &iface_.proto);
  guardStores(p_, kBase, kSize, *this);
  // The platform hands the region over writable at every boot: only a locked
  // block needs a call to the kernel now.
  if (std::any_of(std::begin(locked_), std::end(locked_), [](bool l) { return l; })) protect();
  else protecting_ = true;
}

LegacyRegion::~LegacyRegion() {
  scan();
  unguardStores(*this);
  if (readOnlyOnce_) protectStores(kBase, kSize, false);
  if (spareBaseline().capacity() < baseline_.capacity()) spareBaseline().swap(baseline_);
}

void LegacyRegion::protect() {
  bool ok = true;
  for (uint32_t b = 0, e; b < kBlocks; b = e) {
    for (e = b + 1; e < kBlocks && locked_[e] == locked_[b];) ++e;
    ok = protectStores(kBase + b * kGranularity, (e - b) * kGranularity, locked_[b]) && ok;
    readOnlyOnce_ = readOnlyOnce_ || locked_[b];
  }
  protecting_ = ok;
}

// Makes the whole region writable for the lifetime of the object. With nothing locked and the
// protection known to be in place, there is nothing to lift and both ends do nothing.
LegacyRegion::Opened::Opened(LegacyRegion &region)
    : r(region),
      reopened(!r.protecting_ || std::any_of(std::begin(r.locked_), std::end(r.locked_), [](bool l) { return l; })) {
  if (reopened) protectStores(kBase, kSize, false);
}
LegacyRegion::Opened::~Opened() {
  // Protection is rebuilt from the current flags, which also refreshes protecting_.
  if (reopened) r.protect();
}

uint8_t *LegacyRegion::memory() const { return p_.legacyRegion(); }

bool LegacyRegion::inside(uint64_t address, uint64_t length) {
  // Subtracting from kEnd, instead of adding length to address, cannot overflow. A zero length at
  // kEnd itself passes, so callers that need bytes test for empty input separately.
  return address >= kBase && address <= kEnd && length <= kEnd - address;
}

std::string LegacyRegion::segOff(uint32_t address) {
  uint32_t seg = address >= 0xF0000 ? 0xF000 : 0xE000;
  // substr(2) drops the prefix hex() puts before the digits; 0xE8010 becomes E000:8010.
  return hex(seg, 4).substr(2) + ":" + hex(address - seg * 16, 4).substr(2);
}

bool LegacyRegion::locked(uint32_t address) const {
  // An address outside the region counts as unlocked, and the inside test also keeps the index in
  // range.
  return inside(address, 1) && locked_[(address - kBase) / kGranularity];
}

void LegacyRegion::setLocked(bool locked) {
  std::fill(std::begin(locked_), std::end(locked_), locked);
  protect();
}

void LegacyRegion::watch(uint32_t first, uint32_t length, Watch w) {
  // A range that is empty or outside is ignored, which lets scan index the baseline with it
  // unchecked.
  if (length == 0 || !inside(first, length)) return;
  watchers_.push_back({first, length, std::move(w)});
}

// ---------------------------------------------------------------------------
// Check point

// A store rejected by the protection (emu/StoreGuard.h): memory is unchanged.
void LegacyRegion::storeRejected(const RejectedStore &store) {
  if (store.bytes.empty()) return;
  uint64_t first = store.address, end = store.address + store.bytes.size();
  if (rejectedOpen_ && !lost_.empty() && store.image == rejectedImage_ && store.stack == rejectedStack_) {
    // The next bytes of the same copy or fill extend it: stores made with the
    // same stack pointer (one call of a copy routine, or one loop) that touch
    // it or leave a gap of at most kWriteGap bytes (a copy routine stores its
    // head and tail apart from its main loop). Bytes of a gap that no store
    // reaches keep what memory holds.
    LostWrite &w = lost_.back();
    uint64_t wEnd = w.address + w.bytes.size();
    // Both directions are tested, since a copy may run downwards. With 64 bytes kept at 0xF0000,
    // wEnd is 0xF0040: a store at 0xF0140 still joins, one at 0xF0141 starts a new write.
    if (first <= wEnd + kWriteGap && end + kWriteGap >= w.address) {
      uint64_t lo = std::min<uint64_t>(first, w.address), hi = std::max(end, wEnd);
      // Memory fills the gaps first, then the older bytes, then the new store, so the latest bytes
      // win where they overlap.
      std::vector<uint8_t> merged(memory() + (lo - kBase), memory() + (hi - kBase));
      std::copy(w.bytes.begin(), w.bytes.end(), merged.begin() + (w.address - lo));
      std::copy(store.bytes.begin(), store.bytes.end(), merged.begin() + (first - lo));
      w.address = static_cast<uint32_t>(lo);
      w.bytes = std::move(merged);
      return;
    }
  }
  // Must run before the push_back below, because it traces lost_.back() as the write being closed.
  endRejectedWrite();
  lost_.push_back({static_cast<uint32_t>(first), {store.bytes.begin(), store.bytes.end()}});
  rejectedOpen_ = true;
  rejectedImage_ = store.image;
  rejectedStack_ = store.stack;
  // Counted once here; stores merged later add nothing.
  ++lostSinceCheck_;
  std::optional<Platform::CallerScope> scope;
  if (!store.image.empty()) scope.emplace(p_, store.image);
  // Raised at the first store, so it shows only that store's bytes; the trace from
  // endRejectedWrite has the merged write.
  p_.violation("legacy-region.write-while-locked",
               "legacy region " + segOff(static_cast<uint32_t>(first)) + " written while locked (" +
                   std::to_string(store.bytes.size()) + " bytes [" + bytesText(store.bytes) + "]) by " +
                   store.instruction + "; the write was rejected, memory is unchanged");
}

// The last rejected write can grow no more: traced with all its bytes.
void LegacyRegion::endRejectedWrite() {
  // Does nothing when no write is open, so it can be called at each check point.
  if (!rejectedOpen_) return;
  rejectedOpen_ = false;
  const LostWrite &w = lost_.back();
  TraceData data = where(w.address, w.bytes.size());
  data.add("bytes", HexBytes{w.bytes});
  // The range end is inclusive, and each end gets its own segment: 32 bytes at 0xEFFF0 read
  // E000:FFF0-F000:000F.
  std::string range = segOff(w.address) + "-" + segOff(w.address + static_cast<uint32_t>(w.bytes.size()) - 1);
  std::optional<Platform::CallerScope> scope;
  if (!rejectedImage_.empty()) scope.emplace(p_, rejectedImage_);
  p_.trace().emit("legacy.write-lost",
                  range + " " + std::to_string(w.bytes.size()) + " bytes [" + bytesText(w.bytes) +
                      "] written while locked: rejected",
                  std::move(data));
}

// Returns the number of writes lost since the previous scan: those rejected by the protection plus
// the locked runs found by comparison.
size_t LegacyRegion::scan() {
  endRejectedWrite();
  size_t lostNow = lostSinceCheck_;
  lostSinceCheck_ = 0;
  uint8_t *mem = memory();
  if (mem == nullptr) return lostNow;
  // Watched bytes are saved now because the loop below moves the baseline forward.
  std::vector<std::vector<uint8_t>> before;
  for (const auto &w : watchers_) {
    uint32_t at = w.first - kBase;
    before.emplace_back(baseline_.begin() + at, baseline_.begin() + at + w.length);
  }

  for (uint32_t i = firstDifference(mem, baseline_.data(), 0, kSize); i < kSize;
       i = firstDifference(mem, baseline_.data(), i, kSize)) {
    // A run ends where the bytes match again or the lock state changes, so one store across a
    // locked and an unlocked block is reported as two runs.
    bool lockedRun = locked_[i / kGranularity];
    uint32_t j = i;
    while (j < kSize && mem[j] != baseline_[j] && locked_[j / kGranularity] == lockedRun) ++j;
    uint32_t address = kBase + i;
    std::span<const uint8_t> written(mem + i, j - i);
    TraceData data = where(address, j - i);
    data.add("bytes", HexBytes{{written.begin(), written.end()}});
    std::string range = segOff(address) + "-" + segOff(address + (j - i) - 1);
    if (lockedRun) {
      lost_.push_back({address, {written.begin(), written.end()}});
      p_.trace().emit(
          "legacy.write-lost",
          range + " " + std::to_string(j - i) + " bytes [" + bytesText(written) + "] written while locked: discarded",
          std::move(data));
      p_.violation("legacy-region.write-while-locked",
                   "legacy region " + range + " (" + std::to_string(j - i) +
                       " bytes) written while locked; the write did not reach memory");
      {
        // The restore itself writes to locked blocks, so they have to be opened for it. Without
        // the restore, the next scan would find and report the same difference again.
        Opened open(*this);
        std::memcpy(mem + i, baseline_.data() + i, j - i);
      }
      ++lostNow;
    } else {
      p_.trace().emit("legacy.write", range + " " + std::to_string(j - i) + " bytes [" + bytesText(written) + "]",
                      std::move(data));
      // Accepting the bytes into the baseline makes each write appear once.
      std::memcpy(baseline_.data() + i, mem + i, j - i);
    }
    i = j;
  }

  // Watchers run after all runs are settled and compare baselines, so a discarded write does not
  // trigger them and several runs in one range give one call. before[k] belongs to watchers_[k],
  // so the list must not change during the calls.
  for (size_t k = 0; k < watchers_.size(); ++k) {
    const auto &w = watchers_[k];
    std::span<const uint8_t> after(baseline_.data() + (w.first - kBase), w.length);
    if (!std::equal(after.begin(), after.end(), before[k].begin())) w.fn(w.first, before[k], after);
  }
  return lostNow;
}

size_t LegacyRegion::check() { return scan(); }

// ---------------------------------------------------------------------------
// Writes by the platform and the test

void LegacyRegion::csmWrite(uint32_t address, std::span<const uint8_t> bytes) {
  // An empty write changes nothing (and its data pointer may be null).
  if (bytes.empty() || !inside(address, bytes.size())) return;
  Opened open(*this);
  std::memcpy(memory() + (address - kBase), bytes.data(), bytes.size());
  // Without this copy, scan would take the platform's write for a direct store and, in a locked
  // block, undo it.
  std::memcpy(baseline_.data() + (address - kBase), bytes.data(), bytes.size());
}

void LegacyRegion::poke(uint32_t address, std::span<const uint8_t> bytes) { csmWrite(address, bytes); }

void LegacyRegion::busWrite(uint32_t address, std::span<const uint8_t> bytes) {
  if (!inside(address, bytes.size()) || bytes.empty()) return;
  size_t dropped = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    uint32_t at = address + static_cast<uint32_t>(i) - kBase;
    // The lock is tested per byte. With the first block unlocked and the second locked, 4 bytes at
    // 0xE3FFE store two and drop two.
    if (locked_[at / kGranularity]) {
      ++dropped;
      continue;
    }
    memory()[at] = bytes[i];
    baseline_[at] = bytes[i];
  }
  TraceData data = where(address, bytes.size());
  data.add("bytes", HexBytes{{bytes.begin(), bytes.end()}}).add("dropped", dropped);
  p_.trace().emit("legacy.write-16bit",
                  segOff(address) + " " + std::to_string(bytes.size()) + " bytes [" + bytesText(bytes) + "]" +
                      (dropped ? ", " + std::to_string(dropped) + " dropped (locked)" : std::string()),
                  std::move(data), "legacy16");
}

// ---------------------------------------------------------------------------
// Protocol

EFI_STATUS LegacyRegion::setLock(const char *what, UINT32 Start, UINT32 Length, UINT32 *Granularity, bool lock,
                                 FaultPoint &fault) {
  // Earlier writes must be judged by the lock state they were made under, so they are settled
  // before the flags change.
  scan();
  // Added in 64 bits: 0xFFFFF000 + 0x2000 would wrap to 0x1000 in 32 bits and pass the end test.
  uint64_t end = uint64_t{Start} + Length;
  EFI_STATUS st = EFI_SUCCESS;
  unsigned blocks = 0;
  if (Length == 0 || Start < kProtocolBase || end > kEnd) {
    st = EFI_INVALID_PARAMETER;
  } else if (auto f = fault.check(
                 [&] { return std::string("LegacyRegion.") + what + " " + hex(Start, 5) + "+" + hex(Length); })) {
    st = *f;
  } else {
    for (uint32_t b = 0; b < kBlocks; ++b) {
      uint64_t first = kBase + uint64_t{b} * kGranularity, last = first + kGranularity;
      // Any overlap selects the whole block: 0xE3000+0x2000 touches the first two blocks and
      // changes both.
      if (first < end && last > Start) {
        locked_[b] = lock;
        ++blocks;
      }
    }
    if (Granularity) *Granularity = kGranularity;
    protect();
  }
  // Failed calls are traced too, with blocks 0 and the lock flags unchanged.
  p_.trace().emit(std::string("legacy-region.") + (lock ? "lock" : "unlock"),
                  std::string(what) + " " + hex(Start, 5) + "+" + hex(Length) + " -> " + statusName(st) +
                      (st == EFI_SUCCESS ? ", " + std::to_string(blocks) + " blocks of 16 KiB" : std::string()),
                  {{"start", Start}, {"length", Length}, {"status", statusName(st)}, {"blocks", blocks}});
  return st;
}

EFI_STATUS EFIAPI LegacyRegion::Lock(EFI_LEGACY_REGION_PROTOCOL *This, UINT32 Start, UINT32 Length,
                                     UINT32 *Granularity) {
  LegacyRegion &m = Iface::of(This);
  // The return address must be read here in the entry point; inside setLock it would point back
  // into this function, not at the calling image.
  Platform::CallerScope scope(m.p_, __builtin_return_address(0));
  return m.setLock("Lock", Start, Length, Granularity, true, m.lockFault_);
}

EFI_STATUS EFIAPI LegacyRegion::UnLock(EFI_LEGACY_REGION_PROTOCOL *This, UINT32 Start, UINT32 Length,
                                       UINT32 *Granularity) {
  LegacyRegion &m = Iface::of(This);
  Platform::CallerScope scope(m.p_, __builtin_return_address(0));
  return m.setLock("UnLock", Start, Length, Granularity, false, m.unlockFault_);
}

}  // namespace emu
