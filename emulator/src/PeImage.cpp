// PE32+ image mapping, written from the public PE/COFF and UEFI image rules:
// the platform accepts what a DXE core would (x64, PE32+, EFI driver
// subsystem, page-aligned sections, relocatable, nothing imported) and refuses
// anything else before a byte of it runs.
#include "PeImage.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "emu/Text.h"

namespace emu {

namespace {

// Checks a PE32+ file and lays it out in memory as a runnable image. mapPeImage first validates
// headers, directories and sections from the file bytes alone, then reserves low memory, copies,
// relocates, collects exports and finally sets page protections. Those steps depend on their
// order, since copying and relocating need the pages writable. Once memory is reserved, each
// refusal goes through unmapPeImage before it returns, and the caller releases a successful
// mapping with the same function.
constexpr size_t kPage = 4096;
constexpr size_t kMaxImage = 64u << 20;

// Header layout (offsets into the structures of the PE/COFF format).
constexpr uint16_t kDosMagic = 0x5A4D;         // "MZ"
constexpr size_t kDosLfanew = 0x3C;            // offset of the PE signature
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kPe32PlusMagic = 0x020B;
constexpr uint16_t kFileRelocsStripped = 0x0001;
constexpr size_t kCoffHeaderSize = 20;
// Offsets from the start of the optional header in its PE32+ form. kOptDirs is also the smallest
// optional header accepted, since the fixed fields end there.
constexpr size_t kOptEntry = 16, kOptImageBase = 24, kOptSectionAlign = 32, kOptFileAlign = 36, kOptSizeOfImage = 56,
                 kOptSizeOfHeaders = 60, kOptSubsystem = 68, kOptNumberOfDirs = 108, kOptDirs = 112;
constexpr size_t kSectionHeaderSize = 40;
constexpr uint32_t kScnUninitialised = 0x00000080, kScnExecute = 0x20000000, kScnRead = 0x40000000,
                   kScnWrite = 0x80000000;

// Indexes into the data directories, 8 bytes each: the import entry lies at 112 + 8 * 1 = 120 in
// the optional header.
enum Directory : unsigned {
  kDirExport = 0,
  kDirImport = 1,
  kDirBaseReloc = 5,
  kDirBoundImport = 11,
  kDirImportAddress = 12,
  kDirDelayImport = 13
};

// Base relocation types; only the ones an x64 image may carry are applied.
constexpr uint16_t kRelAbsolute = 0, kRelHighLow = 3, kRelDir64 = 10;
// Used for the refusal message; a name's position in the table is its type number.
const char *relocationTypeName(unsigned t) {
  static constexpr const char *kNames[] = {
      "ABSOLUTE", "HIGH",        "LOW",          "HIGHLOW",        "HIGHADJ", "MIPS_JMPADDR/ARM_MOV32",
      "RESERVED", "THUMB_MOV32", "RISCV_LOW12S", "MIPS_JMPADDR16", "DIR64"};
  return t < std::size(kNames) ? kNames[t] : "unknown";
}

// Bounds-checked little-endian reads of the file.
struct Reader {
  std::span<const uint8_t> bytes;
  // Sticky: a failed read clears it and nothing sets it again, so a run of reads can be checked
  // once at its end. Failed reads return zero until then.
  bool ok = true;
  template <class T>
  T at(size_t off) {
    T v{};
    // Comparing with the space left avoids off + sizeof(T), which could wrap for a huge offset.
    // The first test keeps the subtraction from going below zero.
    if (off > bytes.size() || sizeof(T) > bytes.size() - off) {
      ok = false;
      return v;
    }
    // File offsets need not be aligned for T, so the value is copied instead of read through a
    // cast pointer.
    std::memcpy(&v, bytes.data() + off, sizeof v);
    return v;
  }
};

struct Section {
  std::string name;
  uint32_t virtualAddress = 0, virtualSize = 0, rawSize = 0, rawOffset = 0, characteristics = 0;
};

bool isPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }
// Works for any non-zero a: 5000 with 4096 gives 8192, and 4096 stays 4096.
size_t roundUp(size_t v, size_t a) { return (v + a - 1) / a * a; }

int protectionOf(uint32_t characteristics) {
  int prot = 0;
  // Write or execute implies read, because x86 page tables have no write-only pages. A section
  // with none of the three flags becomes inaccessible.
  if (characteristics & (kScnRead | kScnExecute | kScnWrite)) prot |= PROT_READ;
  if (characteristics & kScnWrite) prot |= PROT_WRITE;
  if (characteristics & kScnExecute) prot |= PROT_EXEC;
  return prot;
}

}  // namespace

std::optional<PeMapping> mapPeImage(std::span<const uint8_t> file, std::string &error) {
  Reader r{file};
  auto refuse = [&](std::string why) -> std::optional<PeMapping> {
    error = std::move(why);
    return std::nullopt;
  };
  if (r.at<uint16_t>(0) != kDosMagic || !r.ok) return refuse("not a PE image (no MZ header)");
  uint32_t pe = r.at<uint32_t>(kDosLfanew);
  // A header offset outside the file makes this read fail, which r.ok reports.
  if (r.at<uint32_t>(pe) != kPeSignature || !r.ok) return refuse("not a PE image (no PE signature)");
  size_t coff = pe + 4;
  uint16_t machine = r.at<uint16_t>(coff);
  uint16_t sectionCount = r.at<uint16_t>(coff + 2);
  uint16_t optSize = r.at<uint16_t>(coff + 16);
  uint16_t fileFlags = r.at<uint16_t>(coff + 18);
  size_t opt = coff + kCoffHeaderSize;
  if (!r.ok) return refuse("truncated COFF header");
  if (machine != kMachineAmd64) return refuse("machine " + hex(machine, 4) + " is not x64 (0x8664)");
  if (optSize < kOptDirs || r.at<uint16_t>(opt) != kPe32PlusMagic || !r.ok)
    return refuse("optional header is not PE32+ (magic 0x20B)");
  uint32_t entryRva = r.at<uint32_t>(opt + kOptEntry);
  uint64_t imageBase = r.at<uint64_t>(opt + kOptImageBase);
  uint32_t sectionAlign = r.at<uint32_t>(opt + kOptSectionAlign);
  uint32_t fileAlign = r.at<uint32_t>(opt + kOptFileAlign);
  uint32_t sizeOfImage = r.at<uint32_t>(opt + kOptSizeOfImage);
  uint32_t sizeOfHeaders = r.at<uint32_t>(opt + kOptSizeOfHeaders);
  uint16_t subsystem = r.at<uint16_t>(opt + kOptSubsystem);
  uint32_t dirCount = r.at<uint32_t>(opt + kOptNumberOfDirs);
  if (!r.ok) return refuse("truncated optional header");
  if (subsystem != kPeSubsystemBootServiceDriver && subsystem != kPeSubsystemRuntimeDriver)
    return refuse("subsystem " + std::to_string(subsystem) + " is not an EFI boot-service (11) or runtime (12) driver");
  if (!isPowerOfTwo(sectionAlign) || sectionAlign < kPage)
    return refuse("section alignment " + std::to_string(sectionAlign) +
                  " is not a power of two of at least 4096 (per-section page protection needs whole pages)");
  // Firmware images are commonly packed tighter in the file than the 512 bytes
  // the format recommends; only the memory layout matters here.
  if (!isPowerOfTwo(fileAlign) || fileAlign > 65536 || fileAlign > sectionAlign)
    return refuse("file alignment " + std::to_string(fileAlign) +
                  " is not a power of two up to 65536 and the section alignment");
  if (sizeOfImage == 0 || sizeOfImage > kMaxImage)
    return refuse("SizeOfImage " + std::to_string(sizeOfImage) + " out of range");
  // This many bytes are later copied from the file to the start of the image, so the size has to
  // fit both.
  if (sizeOfHeaders == 0 || sizeOfHeaders > file.size() || sizeOfHeaders > sizeOfImage)
    return refuse("SizeOfHeaders " + std::to_string(sizeOfHeaders) + " out of range");
  if (fileFlags & kFileRelocsStripped) return refuse("relocations stripped: the image cannot be placed");
  // The header's count is not taken beyond what the optional header has room for: 240 bytes hold
  // (240 - 112) / 8 = 16 entries.
  dirCount = std::min<uint32_t>(dirCount, (optSize - kOptDirs) / 8);
  auto dir = [&](unsigned index) -> std::pair<uint32_t, uint32_t> {
    // A directory the header does not have looks like an empty one.
    if (index >= dirCount) return {0, 0};
    return {r.at<uint32_t>(opt + kOptDirs + 8 * index), r.at<uint32_t>(opt + kOptDirs + 8 * index + 4)};
  };
  for (auto [index, what] : {std::pair{kDirImport, "an import directory"},
                             {kDirBoundImport, "bound imports"},
                             {kDirImportAddress, "an import address table"},
                             {kDirDelayImport, "delay imports"}}) {
    if (dir(index).second != 0) return refuse("the image has " + std::string(what) + ": a UEFI driver imports nothing");
  }

  // Sections: inside the image, in order, page-aligned, never writable and executable.
  std::vector<Section> sections;
  size_t sectionTable = opt + optSize;
  // The lowest address the next section may start at. Headers of 0x400 bytes with an alignment of
  // 0x1000 put the first section at 0x1000 or later.
  uint32_t previousEnd = static_cast<uint32_t>(roundUp(sizeOfHeaders, sectionAlign));
  for (unsigned i = 0; i < sectionCount; ++i) {
    size_t h = sectionTable + i * kSectionHeaderSize;
    Section s;
    // A name may fill all eight bytes without a terminator; the ninth byte supplies it.
    char name[9] = {};
    for (int k = 0; k < 8; ++k) name[k] = static_cast<char>(r.at<uint8_t>(h + k));
    s.name = name;
    s.virtualSize = r.at<uint32_t>(h + 8);
    s.virtualAddress = r.at<uint32_t>(h + 12);
    s.rawSize = r.at<uint32_t>(h + 16);
    s.rawOffset = r.at<uint32_t>(h + 20);
    s.characteristics = r.at<uint32_t>(h + 36);
    if (!r.ok) return refuse("truncated section table");
    std::string what = "section " + std::to_string(i) + " (" + s.name + ")";
    // Either size can be the larger one, as raw data is padded to the file alignment: virtual
    // 0x1234 with raw 0x1400 counts as 0x1400.
    uint32_t span = std::max(s.virtualSize, s.rawSize);
    if (s.virtualAddress % sectionAlign != 0) return refuse(what + " is not aligned to the section alignment");
    if (s.virtualAddress < previousEnd) return refuse(what + " overlaps the headers or the previous section");
    // Summed at 64 bits, since two 32-bit values could wrap and pass.
    if (uint64_t{s.virtualAddress} + span > sizeOfImage) return refuse(what + " extends past SizeOfImage");
    // Uninitialised sections are exempt because their raw data is not read.
    if (!(s.characteristics & kScnUninitialised) && s.rawSize != 0 &&
        (s.rawOffset > file.size() || s.rawSize > file.size() - s.rawOffset))
      return refuse(what + " raw data lies outside the file");
    if ((s.characteristics & kScnWrite) && (s.characteristics & kScnExecute))
      return refuse(what + " is both writable and executable");
    // An empty section still takes up one alignment unit, so no two sections share a page and each
    // can have its own protection. With alignment 0x1000, address 0x2000 and span 0x1001 give
    // 0x4000.
    previousEnd =
        static_cast<uint32_t>(roundUp(uint64_t{s.virtualAddress} + std::max<uint32_t>(span, 1), sectionAlign));
    sections.push_back(std::move(s));
  }
  // The whole range has to lie in a single section; one that runs across a boundary gives null.
  auto sectionAt = [&](uint32_t rva, uint32_t bytes) -> const Section * {
    for (const auto &s : sections) {
      uint32_t span = std::max(s.virtualSize, s.rawSize);
      if (rva >= s.virtualAddress && uint64_t{rva} + bytes <= uint64_t{s.virtualAddress} + span) return &s;
    }
    return nullptr;
  };
  const Section *entrySection = sectionAt(entryRva, 1);
  if (entrySection == nullptr || !(entrySection->characteristics & kScnExecute))
    return refuse("entry point " + hex(entryRva, 8) + " is not inside an executable section");

  // Reserve the image plus a guard page either side, below 4 GiB, with no access.
  PeMapping m;
  m.size = roundUp(sizeOfImage, kPage);
  // The image starts one page into the reservation: 0x5000 bytes of image take 0x7000, and an
  // access just before or after it faults.
  m.reservationSize = m.size + 2 * kPage;
  m.subsystem = subsystem;
  void *res =
      mmap(nullptr, m.reservationSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT | MAP_NORESERVE, -1, 0);
  if (res == MAP_FAILED) return refuse(std::string("cannot reserve memory below 4 GiB: ") + std::strerror(errno));
  m.reservation = res;
  m.base = reinterpret_cast<uintptr_t>(res) + kPage;
  // The 32-bit relocations below rely on addresses that fit in 32 bits.
  if (m.base + m.size > (1ull << 32)) {
    unmapPeImage(m);
    return refuse("the kernel placed the image above 4 GiB");
  }
  auto *base = reinterpret_cast<uint8_t *>(m.base);
  // The whole image is writable while it is filled and relocated; no page is executable until the
  // protections are set at the end.
  if (mprotect(base, m.size, PROT_READ | PROT_WRITE) != 0) {
    unmapPeImage(m);
    return refuse(std::string("mprotect: ") + std::strerror(errno));
  }
  std::memcpy(base, file.data(), sizeOfHeaders);
  for (const auto &s : sections) {
    if (s.characteristics & kScnUninitialised) continue;
    // A virtual size of 0 means the raw size counts. Otherwise the smaller one is copied: virtual
    // 0x300 with raw 0x200 copies 0x200, and the other 0x100 bytes stay zero, as fresh anonymous
    // memory is.
    uint32_t bytes = s.virtualSize != 0 ? std::min(s.rawSize, s.virtualSize) : s.rawSize;
    if (bytes != 0) std::memcpy(base + s.virtualAddress, file.data() + s.rawOffset, bytes);
  }

  // Base relocations: the image is linked for ImageBase and runs at m.base.
  uint64_t delta = m.base - imageBase;
  auto [relocRva, relocSize] = dir(kDirBaseReloc);
  if (relocRva != 0 && relocSize != 0) {
    if (uint64_t{relocRva} + relocSize > m.size) {
      unmapPeImage(m);
      return refuse("the base relocation directory lies outside the image");
    }
    Reader rr{std::span<const uint8_t>(base, m.size)};
    // A block is a page RVA and a block size, 4 bytes each, followed by 2-byte entries. Fewer than
    // 8 bytes left over at the end are ignored.
    for (uint32_t at = relocRva; at + 8 <= relocRva + relocSize;) {
      uint32_t page = rr.at<uint32_t>(at), blockSize = rr.at<uint32_t>(at + 4);
      // A size below 8 cannot cover the block's own header, and a size of 0 would keep the loop in
      // place.
      if (blockSize < 8 || blockSize % 2 != 0 || at + blockSize > relocRva + relocSize) {
        unmapPeImage(m);
        return refuse("malformed base relocation block at " + hex(at, 8));
      }
      for (uint32_t e = at + 8; e + 2 <= at + blockSize; e += 2) {
        uint16_t entry = rr.at<uint16_t>(e);
        // The top 4 bits are the type, the low 12 the offset in the page: entry 0xA123 in page
        // 0x2000 is type 10 at 0x2123.
        unsigned type = entry >> 12;
        uint64_t target = uint64_t{page} + (entry & 0xFFF);
        unsigned width = type == kRelDir64 ? 8 : type == kRelHighLow ? 4 : 0;
        // ABSOLUTE entries are padding. They have width 0 too, so they must be skipped before the
        // refusal below.
        if (type == kRelAbsolute) continue;
        if (width == 0) {
          unmapPeImage(m);
          return refuse("base relocation type " + std::to_string(type) + " (IMAGE_REL_BASED_" +
                        relocationTypeName(type) + ") at " + hex(target, 8) + " is not one an x64 image may carry");
        }
        if (target + width > m.size) {
          unmapPeImage(m);
          return refuse("base relocation at " + hex(target, 8) + " lies outside the image");
        }
        if (width == 8) {
          uint64_t v;
          std::memcpy(&v, base + target, 8);
          // The sum is modulo 2^64, so moving down works as well: 0x180001234 linked for
          // 0x180000000 becomes 0x40002234 at base 0x40001000.
          v += delta;
          std::memcpy(base + target, &v, 8);
        } else {
          uint32_t v;
          std::memcpy(&v, base + target, 4);
          v = static_cast<uint32_t>(v + delta);  // the image lies below 4 GiB, so 32-bit addresses hold
          std::memcpy(base + target, &v, 4);
        }
      }
      at += blockSize;
    }
  }
  // No relocation directory with relocations not stripped: the image has no
  // absolute addresses to fix and runs anywhere.

  // Named exports (test images may export their globals); the table is read
  // from the mapped image, bounds-checked.
  if (auto [expRva, expSize] = dir(kDirExport); expRva != 0 && expSize >= 40 && uint64_t{expRva} + 40 <= m.size) {
    Reader er{std::span<const uint8_t>(base, m.size)};
    uint32_t nFunctions = er.at<uint32_t>(expRva + 20), nNames = er.at<uint32_t>(expRva + 24);
    uint32_t functions = er.at<uint32_t>(expRva + 28), names = er.at<uint32_t>(expRva + 32),
             ordinals = er.at<uint32_t>(expRva + 36);
    // Exports serve symbol lookup alone, so a bad table ends the loop and keeps the names found so
    // far instead of refusing the image. The limit of 4096 bounds the work.
    for (uint32_t i = 0; i < nNames && i < 4096 && er.ok; ++i) {
      uint32_t nameRva = er.at<uint32_t>(names + 4 * i);
      // Names and ordinals run in parallel: entry i of the ordinals is the index into the function
      // table for name i.
      uint16_t ordinal = er.at<uint16_t>(ordinals + 2 * i);
      if (!er.ok || ordinal >= nFunctions || nameRva >= m.size) break;
      uint32_t rva = er.at<uint32_t>(functions + 4 * ordinal);
      const char *n = reinterpret_cast<const char *>(base + nameRva);
      // The search for the terminator stops at the end of the image, so an unterminated name does
      // not run into the guard page.
      size_t len = strnlen(n, m.size - nameRva);
      if (er.ok && rva < m.size) m.exports.push_back({std::string(n, len), rva});
    }
  }

  // Page protections: headers read-only, each section as its characteristics
  // ask, the gaps between sections inaccessible.
  if (mprotect(base, m.size, PROT_NONE) != 0 || mprotect(base, roundUp(sizeOfHeaders, kPage), PROT_READ) != 0) {
    unmapPeImage(m);
    return refuse(std::string("mprotect: ") + std::strerror(errno));
  }
  for (const auto &s : sections) {
    // Rounding to pages stays clear of the next section, because sections start at multiples of an
    // alignment of at least one page. An empty section still gets one page.
    size_t bytes = roundUp(std::max<uint32_t>(std::max(s.virtualSize, s.rawSize), 1), kPage);
    if (mprotect(base + s.virtualAddress, bytes, protectionOf(s.characteristics)) != 0) {
      unmapPeImage(m);
      return refuse("mprotect of section " + s.name + ": " + std::strerror(errno));
    }
  }
  m.entry = m.base + entryRva;
  return m;
}

// Removes the guard pages along with the image. The cleared reservation turns a second call into a
// no-op; size, entry and exports keep their old values.
void unmapPeImage(PeMapping &m) {
  if (m.reservation != nullptr) munmap(m.reservation, m.reservationSize);
  m.reservation = nullptr;
  m.base = 0;
}

}  // namespace emu
