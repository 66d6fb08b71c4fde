// PE32+ images (the firmware build's .efi files) on the platform: page
// protections per section, a mapping that goes away with the platform, images
// the loader must refuse (each with its reason), image faults that stop the
// boot with a clear message, trapped port and MMIO accesses that leave the
// same records as the host backend's, and stores into a locked legacy-region
// block rejected when they are made.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "PlatformTest.h"
#include "emu/ImageCalls.h"
#include "emu/ImageTraps.h"
#include "emu/Trace.h"
#include "models/LegacyRegion.h"

namespace {
namespace fs = std::filesystem;

constexpr EFI_GUID kTestImageVariableGuid = {
    0x3D4A6E1B, 0x2C5F, 0x4B7A, {0x9E, 0x10, 0x6A, 0x2B, 0x44, 0x8C, 0x01, 0xF3}};

// With no argument the platform picks its own image directory and tells it through efiImageDir();
// the refusal tests pass a scratch directory that holds one altered file.
emu::PlatformOptions efiOptions(std::string dir = {}) {
  emu::PlatformOptions o;
  o.imageKind = emu::ImageKind::Efi;
  o.efiImageDir = std::move(dir);
  return o;
}

// One stretch of addresses, lo included and hi not, with its rights as three letters such as
// "r-x".
struct MapEntry {
  uint64_t lo, hi;
  std::string perms;
};

// Takes a fresh snapshot of the process's mappings at each call, so the moment of the call
// matters. Entries are cut to the range asked for: a mapping 0x1000-0x5000 seen through
// 0x4000-0x8000 comes back as 0x4000-0x5000. No overlap gives an empty list.
std::vector<MapEntry> mappingsIn(uint64_t lo, uint64_t hi) {
  std::vector<MapEntry> out;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream in(line);
    std::string range, perms;
    in >> range >> perms;
    uint64_t a = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    uint64_t b = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    // Two half-open ranges overlap when each starts before the other ends, so a mapping that
    // merely touches lo or hi is left out. The fourth letter, private or shared, is dropped.
    if (a < hi && b > lo) out.push_back({std::max(a, lo), std::min(b, hi), perms.substr(0, 3)});
  }
  return out;
}

// Keeps two cases apart: "---" is an address that is mapped with no rights, "unmapped" one that no
// entry covers.
std::string permsAt(const std::vector<MapEntry> &maps, uint64_t address) {
  for (const auto &m : maps)
    if (address >= m.lo && address < m.hi) return m.perms;
  return "unmapped";
}

class EfiImages : public PlatformTest {
 protected:
  EfiImages() : PlatformTest(efiOptions()) {}
};

TEST_F(EfiImages, EachSectionGetsTheProtectionItsCharacteristicsAsk) {
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(platform.dispatch("TestImage", &h), EFI_SUCCESS);
  const auto *img = platform.image(h);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->kind, emu::ImageKind::Efi);
  EXPECT_LT(img->base + img->size, 1ull << 32) << "placed below 4 GiB";
  // Taken after the image has run, so these are the protections its code ran under, not a state
  // passed through during loading.
  auto maps = mappingsIn(img->base, img->base + img->size);
  EXPECT_EQ(permsAt(maps, img->base), "r--") << "headers";
  EXPECT_EQ(permsAt(maps, reinterpret_cast<uintptr_t>(img->entry)), "r-x") << "code";
  auto *count = static_cast<uint32_t *>(platform.imageSymbol(h, "gTestImageEntryCount"));
  ASSERT_NE(count, nullptr) << "the test image exports its globals";
  EXPECT_EQ(permsAt(maps, reinterpret_cast<uintptr_t>(count)), "rw-") << "data";
  // Checks every mapping of the image, including sections that none of the addresses above fall
  // in: none may be writable and executable at once.
  for (const auto &m : maps) EXPECT_FALSE(m.perms[1] == 'w' && m.perms[2] == 'x') << std::hex << m.lo;
  // The page just below the image must be held with no rights. If it were simply free, the answer
  // would be "unmapped" and this would fail.
  EXPECT_EQ(permsAt(mappingsIn(img->base - 4096, img->base), img->base - 4096), "---") << "guard page";
}

TEST(EfiImageLifetime, UnloadingTheBootFreesEveryMapping) {
  // Declared outside the block so that the addresses outlive the platform, whose destructor at the
  // end of the block does the freeing under test.
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  {
    emu::Platform platform(efiOptions());
    for (int i = 0; i < 2; ++i) {
      EFI_HANDLE h = nullptr;
      ASSERT_EQ(platform.dispatch("TestImage", &h), EFI_SUCCESS);
      // Widened by one page on each side, so that a guard page left behind would show up too.
      ranges.emplace_back(platform.image(h)->base - 4096, platform.image(h)->base + platform.image(h)->size + 4096);
    }
    EXPECT_NE(ranges[0].first, ranges[1].first);
  }
  for (auto [lo, hi] : ranges) EXPECT_TRUE(mappingsIn(lo, hi).empty()) << std::hex << lo;
}

// ---------------------------------------------------------------------------
// Images the loader refuses: the test image's bytes with one thing broken.

struct PeFields {
  // Offsets in the file, not in memory: the PE signature, the optional header and the first
  // section header.
  size_t pe, opt, sections;
  uint16_t sectionCount;
};

// Copies the bytes out because a field may sit at an unaligned offset. The file is little-endian
// like the x64 host, so no swapping is needed. The caller must keep off + sizeof(T) inside the
// buffer.
template <class T>
T get(const std::vector<uint8_t> &f, size_t off) {
  T v;
  std::memcpy(&v, f.data() + off, sizeof v);
  return v;
}
// T decides how many bytes are overwritten, so callers spell it out: a plain literal would be
// deduced as int and write four bytes into a two-byte field.
template <class T>
void put(std::vector<uint8_t> &f, size_t off, T v) {
  std::memcpy(f.data() + off, &v, sizeof v);
}

// The word at 0x3C gives the signature's offset. Four signature bytes and a 20-byte file header
// follow, hence 24; the section count is at 4 + 2 and the optional header's size at 4 + 16. With
// pe = 0x80 and a size of 0xF0, opt is 0x98 and the sections start at 0x188.
PeFields fieldsOf(const std::vector<uint8_t> &f) {
  PeFields p;
  p.pe = get<uint32_t>(f, 0x3C);
  p.opt = p.pe + 24;
  p.sectionCount = get<uint16_t>(f, p.pe + 6);
  p.sections = p.opt + get<uint16_t>(f, p.pe + 20);
  return p;
}

// File offset of an RVA (inside some section's raw data).
size_t fileOffset(const std::vector<uint8_t> &f, uint32_t rva) {
  PeFields p = fieldsOf(f);
  for (unsigned i = 0; i < p.sectionCount; ++i) {
    size_t h = p.sections + 40 * i;
    // In a 40-byte section header, 12 is the address in memory, 16 the size in the file and 20 the
    // offset in the file. For va 0x1000, raw 0x200 and ptr 0x400, RVA 0x1010 becomes 0x410.
    uint32_t va = get<uint32_t>(f, h + 12), raw = get<uint32_t>(f, h + 16), ptr = get<uint32_t>(f, h + 20);
    if (rva >= va && rva < va + raw) return ptr + (rva - va);
  }
  // Zero can stand for "in no section", because offset 0 is the file's own header and never
  // section data.
  return 0;
}

// breakIt is a plain function pointer, so its lambdas capture nothing and work only on the bytes
// they are given.
struct Broken {
  const char *name;
  const char *image;  // the image whose bytes are broken (one with fix-ups for the relocation case)
  void (*breakIt)(std::vector<uint8_t> &);
  const char *reason;  // part of the refusal
};

// Offsets into the optional header are those of PE32+: the data directories start at 112 and take
// 8 bytes each, an address and then a size. The 64-bit values written there set both at once,
// address in the low half.
const Broken kBroken[] = {
    {"UnknownRelocationType", "MgmtAlert",
     [](std::vector<uint8_t> &f) {
       PeFields p = fieldsOf(f);
       // Directory 5 is the base relocation table. Its entry gives an RVA, which has to be turned
       // into a file offset before the block can be read.
       size_t block = fileOffset(f, get<uint32_t>(f, p.opt + 112 + 5 * 8));
       ASSERT_NE(block, 0u);
       // A relocation block is an 8-byte header, whose second word is the block's size with the
       // header counted, followed by two-byte entries. Only the first block is searched.
       for (size_t e = block + 8; e < block + get<uint32_t>(f, block + 4); e += 2) {
         uint16_t entry = get<uint16_t>(f, e);
         if ((entry >> 12) == 10) {
           // The top four bits are the type and the low twelve the offset in the page. Only the
           // type changes, from 10 to 4: 0xA123 becomes 0x4123.
           put<uint16_t>(f, e, static_cast<uint16_t>((4u << 12) | (entry & 0xFFF)));
           return;
         }
       }
       FAIL() << "no DIR64 relocation in the image";
     },
     "IMAGE_REL_BASED_HIGHADJ"},
    {"Imports", "TestImage",
     [](std::vector<uint8_t> &f) { put<uint64_t>(f, fieldsOf(f).opt + 112 + 1 * 8, 0x0000002800001000ull); },
     "import directory"},
    {"DelayImports", "TestImage",
     [](std::vector<uint8_t> &f) { put<uint64_t>(f, fieldsOf(f).opt + 112 + 13 * 8, 0x0000002000001000ull); },
     "delay imports"},
    {"NotX64", "TestImage", [](std::vector<uint8_t> &f) { put<uint16_t>(f, fieldsOf(f).pe + 4, 0x014C); }, "not x64"},
    {"Pe32", "TestImage", [](std::vector<uint8_t> &f) { put<uint16_t>(f, fieldsOf(f).opt, 0x010B); }, "not PE32+"},
    {"Application", "TestImage", [](std::vector<uint8_t> &f) { put<uint16_t>(f, fieldsOf(f).opt + 68, 10); },
     "subsystem 10"},
    {"SmallSectionAlignment", "TestImage", [](std::vector<uint8_t> &f) { put<uint32_t>(f, fieldsOf(f).opt + 32, 512); },
     "section alignment 512"},
    {"RelocationsStripped", "TestImage",
     [](std::vector<uint8_t> &f) { put<uint16_t>(f, fieldsOf(f).pe + 22, get<uint16_t>(f, fieldsOf(f).pe + 22) | 1); },
     "relocations stripped"},
    {"WritableCode", "TestImage",
     [](std::vector<uint8_t> &f) {
       PeFields p = fieldsOf(f);
       for (unsigned i = 0; i < p.sectionCount; ++i) {
         size_t c = p.sections + 40 * i + 36;
         // These are the execute and write bits of the section's characteristics, the last field
         // of its header. Code with 0x60000020 becomes 0xE0000020; sections without the execute
         // bit stay as they are.
         if (get<uint32_t>(f, c) & 0x20000000u) put<uint32_t>(f, c, get<uint32_t>(f, c) | 0x80000000u);
       }
     },
     "both writable and executable"},
    {"EntryOutsideCode", "TestImage", [](std::vector<uint8_t> &f) { put<uint32_t>(f, fieldsOf(f).opt + 16, 0x10); },
     "entry point"},
    {"NoPeSignature", "TestImage", [](std::vector<uint8_t> &f) { put<uint32_t>(f, fieldsOf(f).pe, 0); },
     "no PE signature"},
    {"SectionPastFile", "TestImage",
     [](std::vector<uint8_t> &f) { put<uint32_t>(f, fieldsOf(f).sections + 20, static_cast<uint32_t>(f.size())); },
     "outside the file"},
};

class BrokenEfiImage : public ::testing::TestWithParam<Broken> {
 protected:
  void SetUp() override {
    // The process id and the case name keep test processes that run at the same time out of each
    // other's directories.
    dir_ = fs::temp_directory_path() / ("pe-broken-" + std::to_string(getpid()) + "-" + GetParam().name);
    fs::create_directories(dir_);
  }
  // Runs after a failed assertion or an early return as well, so the altered image does not stay
  // on disk.
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_P(BrokenEfiImage, IsRefusedWithItsReason) {
  std::vector<uint8_t> file;
  {
    // This platform only tells where the good images are. It has its own block because a second
    // live platform is refused, and the test needs another one further down.
    emu::Platform probe(efiOptions());
    std::ifstream in(probe.efiImageDir() + "/" + GetParam().image + ".efi", std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in), {});
  }
  // A file that could not be opened reads as empty. Stopping here keeps the header offsets used by
  // breakIt from reaching outside the buffer.
  ASSERT_GT(file.size(), 1024u);
  GetParam().breakIt(file);
  // A fatal assertion inside breakIt returns only from the lambda, so the test has to ask for it
  // and stop by itself.
  if (HasFatalFailure()) return;
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // platform opens the file.
  std::ofstream(dir_ / (std::string(GetParam().image) + ".efi"), std::ios::binary)
      .write(reinterpret_cast<const char *>(file.data()), file.size());

  emu::Platform platform(efiOptions(dir_.string()));
  EFI_HANDLE h = platform.loadImage(GetParam().image);
  EXPECT_EQ(h, nullptr);
  auto loads = platform.trace().ofKind("image.load");
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0]->data()["status"], "EFI_LOAD_ERROR");
  // A record without a reason gives an empty string here, so the next line fails as a normal check
  // and no exception is thrown.
  std::string reason = loads[0]->data().value("reason", "");
  EXPECT_NE(reason.find(GetParam().reason), std::string::npos) << reason;
  // A refused image must leave nothing behind in the list of loaded ones.
  EXPECT_TRUE(platform.loadedImages().empty());
}

INSTANTIATE_TEST_SUITE_P(Loader, BrokenEfiImage, ::testing::ValuesIn(kBroken),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Faults the platform cannot handle stop the boot, whichever kind ran them.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEST_UNDER_ASAN 1
#endif
#endif
#ifndef TEST_UNDER_ASAN
// Always defined, as 0 or 1, so that a plain #if can use it. The two tests above are nested
// because a compiler without __has_feature could not parse the inner one.
#define TEST_UNDER_ASAN 0
#endif

// One fatal run: how the platform is set up, which mode the image runs in, and how the process
// must end. The trailing defaults suit most cases; the sanitizer's own reports end with status 1
// instead.
struct FatalCase {
  const char *name;
  emu::ImageKind kind;
  uint8_t mode;                                        // TestImageMode (tests/fixtures/test_image/TestImage.cpp)
  const char *message;                                 // regular expression on stderr
  std::optional<emu::PoolGuard> guard = std::nullopt;  // default: the platform's choice for the kind
  int exitStatus = emu::kImageFaultExitStatus;
  uint16_t stackKiB = 0;  // TestImageStackKiB, for mode 12
};

// GoogleTest finds this by overload and prints the case's name; otherwise it would dump the
// structure's bytes.
void PrintTo(const FatalCase &c, std::ostream *os) { *os << c.name; }

class ImageFault : public ::testing::TestWithParam<FatalCase> {};

TEST_P(ImageFault, StopsTheBootNamingImageOffsetAndInstruction) {
  // The child process starts the test program afresh instead of carrying on from a fork of this
  // one, whose other threads would be missing.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const FatalCase &c = GetParam();
  // The platform is built inside the statement, so it lives only in the child. If dispatch
  // returns, the child has not exited as expected and the test fails. The stack size is passed low
  // byte first: 200 becomes {0xC8, 0x00}.
  EXPECT_EXIT(
      {
        emu::PlatformOptions o;
        o.imageKind = c.kind;
        o.poolGuard = c.guard;
        emu::Platform platform(o);
        platform.variables().set(u"TestImageMode", kTestImageVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, {c.mode});
        platform.variables().set(u"TestImageStackKiB", kTestImageVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                 {static_cast<uint8_t>(c.stackKiB), static_cast<uint8_t>(c.stackKiB >> 8)});
        platform.dispatch("TestImage");
      },
      ::testing::ExitedWithCode(c.exitStatus), c.message);
}

// The pool block the test image reads outside of, as a fault report names it.
#define TEST_IMAGE_BLOCK "pool block 0x[0-9A-F]+ \\(8 bytes, EfiBootServicesData, allocated by TestImage"

// In the stack case, 200 KiB of recursion meets a stack of 131072 bytes. The first store beyond it
// lies a little more than that below the top, which the pattern accepts as 130000 to 199999.
INSTANTIATE_TEST_SUITE_P(
    Loader, ImageFault,
    ::testing::Values(
        FatalCase{"PrivilegedInstructionEfi", emu::ImageKind::Efi, 5,
                  "image fault in TestImage \\(TestImage\\.efi\\) at offset 0x[0-9A-F]+: bytes f4 \\(hlt\\): "
                  "general-protection fault.*\\(hlt\\)"},
        FatalCase{"PrivilegedInstructionSo", emu::ImageKind::So, 5,
                  "image fault in TestImage \\(TestImage\\.so\\) at offset 0x[0-9A-F]+: bytes f4 \\(hlt\\)"},
        FatalCase{"UnmappedAddressEfi", emu::ImageKind::Efi, 6,
                  "TestImage\\.efi\\) at offset 0x[0-9A-F]+: bytes [0-9a-f]+ \\(mov.*: page fault at 0x00000010: an "
                  "access to 0x00000010 \\(width 1\\) outside every device window"},
        FatalCase{"UnmappedAddressSo", emu::ImageKind::So, 6,
                  "TestImage\\.so\\) at offset 0x[0-9A-F]+: .*page fault at 0x00000010"},
        // Reads outside a pool block: reported at the read, not missed. The
        // .efi images get page guards by default; either kind can have them.
        FatalCase{"ReadPastBlockEfi", emu::ImageKind::Efi, 9,
                  "TestImage\\.efi\\) at offset 0x[0-9A-F]+: .*page fault at 0x[0-9A-F]+ \\(the guard page "
                  "after " TEST_IMAGE_BLOCK "\\)\\)"},
        FatalCase{"ReadBeforeBlockEfi", emu::ImageKind::Efi, 10,
                  "page fault at 0x[0-9A-F]+ \\(the guard page before " TEST_IMAGE_BLOCK "\\)\\)",
                  emu::PoolGuard::PageBefore},
        FatalCase{"ReadAfterFreeEfi", emu::ImageKind::Efi, 11,
                  "page fault at 0x[0-9A-F]+ \\(inside " TEST_IMAGE_BLOCK ", freed\\): a use after free\\)"},
        FatalCase{"ReadPastBlockSo", emu::ImageKind::So, 9,
                  "TestImage\\.so\\) at offset 0x[0-9A-F]+: .*\\(the guard page after " TEST_IMAGE_BLOCK,
                  emu::PoolGuard::PageAfter},
        // Deeper than the 128 KiB a DXE core gives: the store that reaches
        // the guard below the image stack stops the boot.
        FatalCase{"StackOverflowEfi", emu::ImageKind::Efi, 12,
                  "image fault in TestImage \\(TestImage\\.efi\\) at offset 0x[0-9A-F]+: bytes [0-9a-f]+ \\(.*\\): "
                  "page fault at 0x[0-9A-F]+ \\(the guard below the 128 KiB image stack, 1[3-9][0-9]{4} bytes below "
                  "its top: a stack overflow\\)",
                  std::nullopt, emu::kImageFaultExitStatus, 200}
#if TEST_UNDER_ASAN
        ,
        // Host images under AddressSanitizer: the pool outside live blocks is poisoned.
        FatalCase{"ReadPastBlockSoSanitizer", emu::ImageKind::So, 9, "AddressSanitizer: use-after-poison",
                  emu::PoolGuard::Sanitizer, 1},
        FatalCase{"ReadAfterFreeSoSanitizer", emu::ImageKind::So, 11, "AddressSanitizer: use-after-poison",
                  emu::PoolGuard::Sanitizer, 1}
#endif
        ),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The trapped path and the host backend leave the same records.

class Port80 : public emu::IoDevice {
 public:
  uint32_t ioRead(uint16_t, unsigned width) override {
    // Keeps the low bytes that were asked for: width 1 gives 0x40, width 2 gives 0x3040. Width 4
    // is a case of its own because shifting a 32-bit value by 32 is undefined.
    return 0x10203040u & (width == 4 ? ~0u : (1u << (8 * width)) - 1);
  }
  void ioWrite(uint16_t, unsigned, uint32_t) override {}
};
class Register : public emu::MmioDevice {
 public:
  // Address and width are ignored: a read returns the value last written anywhere in the window,
  // or 0 before the first write.
  uint64_t mmioRead(uint64_t, unsigned) override { return value; }
  void mmioWrite(uint64_t, unsigned, uint64_t v) override { value = v; }
  uint64_t value = 0;
};

// Each call has its own platform, gone on return, so the two kinds can be run one after the other.
// The records are copied into JSON values because the trace goes away with the platform.
std::vector<nlohmann::json> busRecords(emu::ImageKind kind) {
  emu::PlatformOptions o;
  o.imageKind = kind;
  emu::Platform platform(o);
  Port80 port;
  Register reg;
  platform.io().map(0x80, 4, &port, "port80");
  platform.mmio().map(0xFED40000, 0x1000, &reg, "register");
  platform.variables().set(u"TestImageMode", kTestImageVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, {7});
  EXPECT_EQ(platform.dispatch("TestImage"), EFI_SUCCESS);
  std::vector<nlohmann::json> out;
  for (const auto &r : platform.trace().records()) {
    // rfind with position 0 matches only at the start, so this keeps the kinds that begin with
    // "io." or "mmio." and drops all others.
    if (r.kind.rfind("io.", 0) != 0 && r.kind.rfind("mmio.", 0) != 0) continue;
    out.push_back({{"kind", r.kind}, {"image", r.image}, {"text", r.text}, {"data", r.data()}});
  }
  // The devices were declared after the platform and are destroyed before it, so they are taken
  // off the buses while they still exist.
  platform.mmio().unmap(&reg);
  platform.io().unmap(&port);
  return out;
}

TEST(TrappedAccess, LeavesTheRecordsOfTheHostBackend) {
  auto so = busRecords(emu::ImageKind::So);
  auto efi = busRecords(emu::ImageKind::Efi);
  ASSERT_EQ(so.size(), 8u) << "three port writes, three reads, one MMIO write and read";
  // Asserted, not expected, because the loop indexes both lists by the first one's size.
  ASSERT_EQ(efi.size(), so.size());
  for (size_t i = 0; i < so.size(); ++i) EXPECT_EQ(efi[i], so[i]) << i;
}

// A trapped access is the image's whose code made it, whoever the platform
// was working for when that code was called: here the second instance's read
// is called while the platform works for the first.
TEST(TrappedAccess, IsAttributedToTheImageWhoseCodeMadeIt) {
  for (auto kind : {emu::ImageKind::So, emu::ImageKind::Efi}) {
    emu::PlatformOptions o;
    o.imageKind = kind;
    emu::Platform platform(o);
    Port80 port;
    platform.io().map(0x80, 4, &port, "port80");
    EFI_HANDLE first = nullptr, second = nullptr;
    ASSERT_EQ(platform.dispatch("TestImage", &first), EFI_SUCCESS);
    ASSERT_EQ(platform.dispatch("TestImage", &second), EFI_SUCCESS);
    auto read = reinterpret_cast<UINT8(EFIAPI *)(UINT16)>(platform.imageSymbol(second, "TestImageReadPort"));
    ASSERT_NE(read, nullptr);
    // Drops what the two dispatches recorded, so that the single read below is the only one
    // counted.
    platform.trace().clear();
    {
      // Makes the first instance the one the platform works for, while the code called on the next
      // line belongs to the second. Attribution by the current caller would name the wrong image.
      emu::Platform::CallerScope scope(platform, platform.image(first)->instance);
      // 0x40 is the low byte of the device's 0x10203040, which shows that the read reached the
      // device and its answer came back to the image.
      EXPECT_EQ(emu::callImage(read, UINT16{0x80}), 0x40);
    }
    auto reads = platform.trace().ofKind("io.read");
    ASSERT_EQ(reads.size(), 1u) << emu::imageKindName(kind);
    EXPECT_EQ(reads[0]->image, platform.image(second)->instance) << emu::imageKindName(kind);
    EXPECT_EQ(reads[0]->image, "TestImage#2") << emu::imageKindName(kind);
    platform.io().unmap(&port);
  }
}

// ---------------------------------------------------------------------------
// A locked legacy-region block rejects an image's stores when they are made,
// whichever code makes them: the image's own store, its fill (a loop in the
// image or the C library's memset it calls), a boot service working for it.

class LockedLegacyRegion : public PlatformTest {};

TEST_F(LockedLegacyRegion, RejectsEachStoreOfAnImageAtOnceNamingTheInstruction) {
  auto &region = platform.add<emu::LegacyRegion>();  // locked
  // The test depends on the region being locked from the start; an open one would take the stores
  // and nothing below would hold.
  ASSERT_TRUE(region.protecting());
  platform.variables().set(u"TestImageMode", kTestImageVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, {8});
  ASSERT_EQ(platform.dispatch("TestImage"), EFI_SUCCESS);

  // No check point has run: the violations were recorded as the stores were
  // made, before the image's next call (its pool allocation).
  size_t firstAllocation = 0, lastViolation = 0;
  // Index 0 doubles as "not found". With no allocation in the trace, firstAllocation stays 0 and
  // the comparison fails; with no violation, the count checked further down fails.
  const auto &records = platform.trace().records();
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].kind == "violation") lastViolation = i;
    if (records[i].kind == "pool.allocate" && records[i].image == "TestImage" && firstAllocation == 0)
      firstAllocation = i;
  }
  EXPECT_LT(lastViolation, firstAllocation);

  std::string file = platform.imageKind() == emu::ImageKind::Efi ? "TestImage\\.efi" : "TestImage\\.so";
  // In the order the image makes its stores: one byte directly, a 64-byte fill, and 16 bytes
  // written by a boot service. The fill has two accepted forms, since the instruction may be in
  // the image or in a library function it called; the service's message must name the calling
  // image.
  struct {
    uint32_t address;
    size_t length;
    uint8_t value;
    std::string by;  // regular expression on the violation's message
  } cases[] = {
      {0xE1000, 1, 0xAB, "by TestImage \\(" + file + "\\) at offset 0x[0-9A-F]+: bytes [0-9a-f ]+ \\(mov byte ptr "},
      {0xE2000, 0x40, 0xCC,
       "by (TestImage \\(" + file + "\\) at offset 0x[0-9A-F]+: bytes [0-9a-f ]+ \\(.*\\);|" +
           ".*: bytes [0-9a-f ]+ \\(.*\\), called from TestImage \\(" + file + "\\) at offset 0x[0-9A-F]+;)"},
      {0xE3000, 0x10, 0x5A,
       "by .*: bytes [0-9a-f ]+ \\(.*\\), called from TestImage \\(" + file + "\\) at offset 0x[0-9A-F]+;"},
  };
  auto violations = platform.takeViolations("legacy-region.write-while-locked");
  // The loop indexes the violations and the lost writes alongside the cases, so all three must
  // have the same length.
  ASSERT_EQ(violations.size(), std::size(cases));
  ASSERT_EQ(region.lostWrites().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto &c = cases[i];
    SCOPED_TRACE(violations[i].message);
    EXPECT_EQ(violations[i].image, "TestImage");
    // A search, not a full match: the pattern may start anywhere in the message.
    EXPECT_TRUE(std::regex_search(violations[i].message, std::regex(c.by)));
    EXPECT_EQ(region.lostWrites()[i].address, c.address);
    EXPECT_EQ(region.lostWrites()[i].bytes, std::vector<uint8_t>(c.length, c.value));
    const auto *memory = reinterpret_cast<const uint8_t *>(uintptr_t{c.address});
    // The lost write holds the bytes the image tried to store, while memory at the same address
    // must still read as zeros. For the second case that is 0x40 bytes of 0xCC against 0x40 zeros.
    EXPECT_EQ(std::vector<uint8_t>(memory, memory + c.length), std::vector<uint8_t>(c.length, 0)) << "memory changed";
  }
  // The rejected stores are still counted at the next check point, three here, though each was
  // already reported when it was made.
  EXPECT_EQ(region.check(), std::size(cases)) << "rejected since the last check point";
  EXPECT_EQ(platform.trace().ofKind("legacy.write-lost").size(), std::size(cases));
}

}  // namespace
