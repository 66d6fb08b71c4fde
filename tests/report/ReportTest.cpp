// What a run leaves for people and tools: the report page (self-contained, the
// run's records intact inside it whatever they hold), the Chrome trace (the
// report's lanes, events that viewers can stack) and the dump of the tables.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ChromeTrace.h"
#include "Dump.h"
#include "Lanes.h"
#include "PlatformTest.h"
#include "Report.h"
#include "models/AcpiSupport.h"
#include "models/BootScriptSave.h"
#include "models/LegacyRegion.h"
#include "models/Smbios.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The text falls back to the kind, so a record built without text still has something to show. The
// fallback reads r.kind, not the parameter, because kind has already been moved from by then.
emu::TraceRecord rec(uint64_t seq, std::string image, std::string kind, std::string text = "",
                     json data = json::object(), uint32_t boot = 0) {
  emu::TraceRecord r;
  r.seq = seq;
  r.boot = boot;
  r.image = std::move(image);
  r.kind = std::move(kind);
  r.text = text.empty() ? r.kind : std::move(text);
  r.fields = std::move(data);
  return r;
}

// A small boot in the shape the platform records one: a step, an image's
// entry point with its calls, an SMBus start-up message, a notification, a
// fault and a violation, and a second boot.
std::vector<emu::TraceRecord> smallRun() {
  // The two SMBus payloads differ in depth: this one decodes to a message alone, while push also
  // carries a pet meaning. Labels are therefore tested both with and without the second part.
  json startup = {
      {"operation", "WriteBlock"}, {"command", 1}, {"status", "EFI_SUCCESS"}, {"decoded", {{"message", "start-up"}}}};
  json push = {
      {"operation", "WriteBlock"},
      {"command", 4},
      {"status", "EFI_SUCCESS"},
      {"decoded", {{"message", "Push Message"}, {"pet", {{"meaning", "firmware progress: memory initialization"}}}}}};
  // Tests address these records by position. In the first boot the index is seq - 1, so records[4]
  // is the start-up message with seq 5. The last two records restart at seq 1 under boot 1, so seq
  // alone does not identify a record. Adding or moving an entry shifts the indexes and counts used
  // below: 18 records, 3 of them steps.
  return {
      rec(1, "scenario", "scenario.step", "step 1: dispatch MgmtAlert",
          {{"step", 1}, {"action", "dispatch MgmtAlert"}}),
      rec(2, "platform", "image.load", "", {{"instance", "MgmtAlert"}, {"status", "EFI_SUCCESS"}}),
      rec(3, "platform", "image.start", "", {{"instance", "MgmtAlert"}, {"handle", 3}}),
      rec(4, "MgmtAlert", "protocol.locate", "", {{"status", "EFI_NOT_FOUND"}}),
      rec(5, "MgmtAlert", "smbus.execute", "SMBus 64h ...", startup),
      rec(6, "MgmtAlert", "event.create"),
      rec(7, "platform", "image.exit", "", {{"instance", "MgmtAlert"}, {"status", "EFI_SUCCESS"}}),
      rec(8, "scenario", "scenario.step", "step 2: signal ReadyToBoot",
          {{"step", 2}, {"action", "signal ReadyToBoot"}}),
      rec(9, "platform", "event.signal-group"),
      rec(10, "MgmtAlert", "event.notify", "", {{"tpl", 8}}),
      rec(11, "MgmtAlert", "smbus.execute", "SMBus 64h ...", push),
      rec(12, "platform", "fault.inject", "", {{"what", "AllocatePool 24 bytes"}}),
      rec(13, "MgmtAlert", "pool.allocate", "", {{"status", "EFI_OUT_OF_RESOURCES"}}),
      rec(14, "MgmtAlert", "violation", "", {{"violation", "pool.overrun"}, {"message", "8 bytes past the end"}}),
      rec(15, "MgmtAlert", "toaster.pop"),
      rec(16, "scenario", "scenario.step", "step 3: reboot", {{"step", 3}, {"action", "reboot"}}),
      rec(1, "platform", "config.install", "", json::object(), 1),
      rec(2, "PanelSwitch", "pwrbtn.set-enable", "", json::object(), 1),
  };
}

// ---------------------------------------------------------------------------
// Lanes

TEST(ReportLanes, EveryRecordShowsUnderItsImageAndUnderWhatItReached) {
  auto records = smallRun();
  auto lanes = fwsim::assignLanes(records);
  ASSERT_EQ(lanes.imageLane.size(), records.size());
  bool modelsStarted = false;
  // The flag flips at the first model lane, so an image lane found after that point fails.
  for (auto &l : lanes.lanes) {
    if (l.group == fwsim::Lane::Group::Model) modelsStarted = true;
    else EXPECT_FALSE(modelsStarted) << l.title << ": image lanes come before model lanes";
  }
  for (size_t i = 0; i < records.size(); ++i) {
    // A step belongs to no lane. It has to be skipped before the at() calls below, since kNone is
    // not the index of a lane.
    if (records[i].kind == "scenario.step") {
      EXPECT_EQ(lanes.imageLane[i], fwsim::LaneMap::kNone);
      EXPECT_EQ(lanes.modelLane[i], fwsim::LaneMap::kNone);
      continue;
    }
    auto &image = lanes.lanes.at(lanes.imageLane[i]);
    auto &model = lanes.lanes.at(lanes.modelLane[i]);
    EXPECT_EQ(image.group, fwsim::Lane::Group::Image);
    EXPECT_EQ(image.title, records[i].image);
    EXPECT_EQ(model.group, fwsim::Lane::Group::Model);
    EXPECT_EQ(model.title, fwsim::modelLaneTitle(records[i].kind));
  }
  // Lanes are listed once each, and no lane is empty.
  std::map<std::pair<int, std::string>, int> seen;
  // The key includes the group, so an image and a model may share a title without counting as a
  // duplicate. The pre-increment gives 1 at the first sighting and 2 at a repeat.
  for (auto &l : lanes.lanes) {
    auto key = std::make_pair(static_cast<int>(l.group), l.title);
    EXPECT_EQ(++seen[key], 1) << l.title;
  }
  EXPECT_EQ(fwsim::modelLaneTitle("toaster.pop"), "toaster") << "an area nobody named gets a lane of its own";
  EXPECT_EQ(fwsim::modelLaneTitle("smbus.execute"), fwsim::modelLaneTitle("smbus.host-notify"));
}

TEST(ReportLanes, SmbusLabelsCarryTheDecodedMessage) {
  auto records = smallRun();
  // The label is the decoded message, followed by the pet meaning after a colon when there is one.
  // A violation is labelled by its violation name, not by its longer message.
  EXPECT_EQ(fwsim::recordLabel(records[4]), "start-up");
  EXPECT_EQ(fwsim::recordLabel(records[10]), "Push Message: firmware progress: memory initialization");
  EXPECT_EQ(fwsim::recordLabel(records[13]), "pool.overrun");
  EXPECT_TRUE(fwsim::isFaultOrViolation(records[11]));
  EXPECT_TRUE(fwsim::isFaultOrViolation(records[13]));
  // A call that returned an error is not a fault in itself. The failed pool.allocate shows up
  // through failedStatus instead, which is empty for EFI_SUCCESS.
  EXPECT_FALSE(fwsim::isFaultOrViolation(records[12]));
  EXPECT_EQ(fwsim::failedStatus(records[12]), "EFI_OUT_OF_RESOURCES");
  EXPECT_EQ(fwsim::failedStatus(records[4]), "");
}

// ---------------------------------------------------------------------------
// Report page

std::string embeddedData(const std::string &page) {
  // The tag must match the page byte for byte, attribute order included. If it is absent the
  // result is empty, which is not valid JSON, so callers that parse it fail.
  const std::string open = "<script type=\"application/json\" id=\"boot-data\">";
  auto a = page.find(open);
  if (a == std::string::npos) return {};
  a += open.size();
  // This stops at the first end tag, as a browser would. A record whose text reached the page
  // unescaped would cut the JSON short here and the parse would fail.
  auto b = page.find("</script>", a);
  return page.substr(a, b - a);
}

size_t occurrences(const std::string &text, const std::string &what) {
  size_t n = 0;
  // The search resumes one character further on, so overlapping matches count too: "aa" occurs
  // twice in "aaa". Matching is case-sensitive, so each spelling needs its own call.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ReportPage, RecordsComeThroughIntactWhateverTheyHold) {
  auto records = smallRun();
  records[5].text = "</script><script>alert(1)</script><!-- \"quoted\" & <b>";
  records[6].fields = {{"bytes", "</SCRIPT>"}, {"name", "\u00e9t\u00e9"}};
  fwsim::ReportInput in;
  in.title = "</title><script>x</script>";
  in.records = &records;
  in.expectations = {{"smbus.execute with \"start-up\"", ""}, {"no violation", "1 found"}};
  in.passed = false;
  auto page = fwsim::renderReport(in);

  // Only the page's own two script elements end.
  EXPECT_EQ(occurrences(page, "</script>"), 2u);
  // HTML matches end tags in any case, so the upper-case form from records[6] would close the data
  // block just as well. A comment opener inside a script also changes how the parser looks for its
  // end.
  EXPECT_EQ(occurrences(page, "</SCRIPT>"), 0u);
  EXPECT_EQ(occurrences(page, "<!--"), 0u);
  EXPECT_NE(page.find("<title>&lt;/title&gt;&lt;script&gt;"), std::string::npos);

  auto data = json::parse(embeddedData(page));
  ASSERT_EQ(data["records"].size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    // Each record is an array read by position: 0 boot, 1 seq, 4 kind, 6 text, 10 data. The kind
    // is an index into the shared kinds list, not a string. Reordering the columns in the page
    // means changing these numbers too.
    auto &r = data["records"][i];
    EXPECT_EQ(r[0], records[i].boot);
    EXPECT_EQ(r[1], records[i].seq);
    EXPECT_EQ(data["kinds"][r[4].get<size_t>()], records[i].kind);
    EXPECT_EQ(r[6], records[i].text);
    EXPECT_EQ(r[10], records[i].data());
  }
  EXPECT_EQ(data["expectations"][1]["failure"], "1 found");
  EXPECT_EQ(data["passed"], false);
}

TEST(ReportPage, NeedsNothingFromOutsideItself) {
  auto records = smallRun();
  fwsim::ReportInput in;
  in.records = &records;
  auto page = fwsim::renderReport(in);
  // The leading space limits src and href to whole attribute names, so something like data-src= is
  // not a hit. The search covers the embedded records as well, which is fine because smallRun
  // holds none of these strings.
  for (const char *outside : {" src=", " href=", "url(", "@import", "<link", "<iframe", "fetch(", "XMLHttpRequest"})
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  // The one URL is the SVG namespace name, which nothing loads.
  EXPECT_EQ(occurrences(page, "http://"), occurrences(page, "xmlns=\"http://www.w3.org/2000/svg\""));
  EXPECT_EQ(occurrences(page, "https://"), 0u);
}

TEST(ReportPage, BytesThatAreNotUtf8DoNotStopThePage) {
  auto records = smallRun();
  // Neither 0xFF nor 0xFE can occur in UTF-8, and the JSON library's default dump throws on such
  // bytes. The space after \xfe is needed: the b of "bytes" is a hex digit and would otherwise
  // join the escape.
  records[3].text = std::string("bad \xff\xfe bytes");
  fwsim::ReportInput in;
  in.records = &records;
  std::string page;
  EXPECT_NO_THROW(page = fwsim::renderReport(in));
  // accept returns false where parse would throw. If rendering threw, page is still empty and this
  // check fails as well.
  EXPECT_TRUE(json::accept(embeddedData(page)));
}

// ---------------------------------------------------------------------------
// Chrome trace

json chromeTrace(const std::vector<emu::TraceRecord> &records) {
  std::ostringstream out;
  fwsim::writeChromeTrace(out, records, "small run");
  return json::parse(out.str());
}

TEST(ChromeTrace, ThreadsAreTheReportsLanes) {
  auto records = smallRun();
  auto trace = chromeTrace(records);
  auto lanes = fwsim::assignLanes(records);
  std::map<int, std::string> threads;
  for (auto &e : trace["traceEvents"])
    if (e["ph"] == "M" && e["name"] == "thread_name") threads[e["tid"]] = e["args"]["name"];
  ASSERT_EQ(threads.size(), lanes.lanes.size());
  for (size_t k = 0; k < lanes.lanes.size(); ++k) {
    // Lane k is thread k + 1. Indexing the map with a missing tid inserts an empty name, so the
    // find below fails the check rather than the test crashing.
    auto &name = threads[static_cast<int>(k) + 1];
    EXPECT_NE(name.find(lanes.lanes[k].title), std::string::npos) << name;
  }

  // Every record is one event on its model lane with the record in its args;
  // steps and the second boot are global instants.
  size_t onModelLanes = 0, steps = 0, boots = 0;
  for (auto &e : trace["traceEvents"]) {
    if (e["ph"] == "X" && e["args"].contains("kind")) {
      // The timestamp is the record's index in the list, not its seq, which restarts at each boot:
      // the first record of the second boot has seq 1 but ts 16.
      size_t i = e["ts"];
      EXPECT_EQ(e["tid"], lanes.modelLane[i] + 1);
      EXPECT_EQ(e["args"]["text"], records[i].text);
      EXPECT_EQ(e["name"], fwsim::recordLabel(records[i]));
      ++onModelLanes;
    }
    if (e["ph"] == "i") (e["cat"] == "scenario" ? steps : boots) += 1;
  }
  // 18 records less 3 steps leaves 15. Entry-point spans are complete events too, so they must
  // carry no kind in their args or this count would be too high.
  EXPECT_EQ(onModelLanes, records.size() - 3);
  EXPECT_EQ(steps, 3u);
  // Only the change to boot 1 is marked; the first boot gets no instant of its own.
  EXPECT_EQ(boots, 1u);
}

TEST(ChromeTrace, EventsOnALaneNestOrFollowEachOther) {
  // Viewers stack complete events of one thread; one that starts inside
  // another and ends after it is drawn wrong or dropped.
  auto records = smallRun();
  auto trace = chromeTrace(records);
  std::map<int, std::vector<std::pair<uint64_t, uint64_t>>> spans;
  bool entryPoint = false;
  for (auto &e : trace["traceEvents"]) {
    if (e["ph"] != "X") continue;
    uint64_t ts = e["ts"], dur = e["dur"];
    EXPECT_GE(dur, 1u);
    spans[e["tid"]].push_back({ts, ts + dur});
    // image.start is at index 2 and image.exit at index 6. The span includes the exit, so dur is 6
    // - 2 + 1 = 5.
    entryPoint |= e["name"] == "MgmtAlert entry point" && ts == 2 && dur == 5;
  }
  EXPECT_TRUE(entryPoint) << "the entry point spans image.start to image.exit";
  for (auto &[tid, list] : spans)
    for (auto &a : list)
      for (auto &b : list) {
        // Spans are half-open: [2,7) and [7,8) are disjoint, [2,7) and [3,4) nest, while [2,5) and
        // [4,7) would fail. Each span is also compared with itself, which passes as nested.
        bool disjoint = a.second <= b.first || b.second <= a.first;
        bool nested = (a.first <= b.first && b.second <= a.second) || (b.first <= a.first && a.second <= b.second);
        EXPECT_TRUE(disjoint || nested) << "tid " << tid << ": [" << a.first << "," << a.second << ") and [" << b.first
                                        << "," << b.second << ")";
      }
}

// ---------------------------------------------------------------------------
// Dump

class DumpTest : public PlatformTest {
 protected:
  // The process id keeps test processes running in parallel apart. Tests within one process share
  // the path, so TearDown has to clear it, whether it holds a directory, a plain file or nothing.
  fs::path dir = fs::temp_directory_path() / ("fwsim-dump-test-" + std::to_string(getpid()));
  void TearDown() override {
    fs::remove_all(dir);
    PlatformTest::TearDown();
  }
  // A file that cannot be opened reads as empty, so a missing dump file shows up as a failed
  // comparison.
  static std::vector<uint8_t> read(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
  // Bytes 0 to 3 are the signature and 4 to 7 the little-endian length, of which only the low 16
  // bits are set. The rest is fill, checksum byte included. The length must be at least 8.
  static std::vector<uint8_t> table(const char *signature, size_t length, uint8_t fill) {
    std::vector<uint8_t> t(length, fill);
    std::memcpy(t.data(), signature, 4);
    t[4] = static_cast<uint8_t>(length), t[5] = static_cast<uint8_t>(length >> 8), t[6] = 0, t[7] = 0;
    return t;
  }
};

TEST_F(DumpTest, WritesWhatTheModelsHoldAsTheToolsReadIt) {
  auto &acpi = platform.add<emu::AcpiSupport>();
  auto &smbios = platform.add<emu::Smbios>();
  platform.add<emu::BootScriptSave>();
  auto &legacy = platform.add<emu::LegacyRegion>(false);

  // Two tables of one signature and one whose signature is no file name.
  for (auto t : {table("ASF!", 40, 0x11), table("ASF!", 48, 0x22), table("A/B ", 36, 0x33)}) {
    UINTN handle = 0;
    ASSERT_EQ(acpi.protocol()->SetAcpiTable(acpi.protocol(), t.data(), TRUE, EFI_ACPI_TABLE_VERSION_2_0, &handle),
              EFI_SUCCESS);
  }
  // Length 5 covers the type, the length, the two handle bytes and one data byte. The string "x"
  // follows with its terminator, and the last zero ends the string set.
  uint8_t structure[] = {129, 5, 0, 0, 7, 'x', 0, 0};
  auto *sp = static_cast<SMBIOS_STRUCTURE_PROTOCOL *>(platform.locateProtocol(gSmbiosStructureProtocolGuid));
  ASSERT_NE(sp, nullptr);
  ASSERT_EQ(sp->AddStructure(structure, sizeof structure), EFI_SUCCESS);
  const uint8_t code[] = {0xEA, 0x5B, 0xE0, 0x00, 0xF0};
  legacy.poke(0xFFFF0, code);
  legacy.setLocked(true);
  platform.variables().set(u"Kept", EFI_GUID{1, 2, 3, {4}}, 7, {0xAB});

  auto files = fwsim::writeDump(platform, dir);

  // Each model's files in the order the models are attached, then the memory and the store.
  std::vector<std::string> want = {"acpi/ASF_.dat",     "acpi/ASF_2.dat",    "acpi/A_B_.dat",
                                   "smbios.bin",        "legacy-region.txt", "s3-boot-script.txt",
                                   "legacy-region.bin", "nvstore.json",      "README.txt"};
  EXPECT_EQ(files, want);
  // The first three names line up with the tables in the order they were installed. Characters
  // unfit for a file name become underscores, and the second ASF! table gets a 2.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(read(dir / want[i]), acpi.tables()[i].bytes) << want[i];
  // The table as built does not sum to zero: 0xFB for the signature, 0x28 for the length and 32
  // times 0x11 make 0x343. This passes only if the checksum was set on the way to the file.
  EXPECT_TRUE(emu::AcpiSupport::checksumOk(read(dir / "acpi/ASF_.dat")));
  EXPECT_EQ(read(dir / "smbios.bin"), smbios.dump());

  auto region = read(dir / "legacy-region.bin");
  // This has to stop the test on a mismatch, since the memcmp below reads at offset 0x1FFF0 of the
  // region.
  ASSERT_EQ(region.size(), emu::Platform::kLegacySize);
  EXPECT_EQ(std::memcmp(region.data() + (0xFFFF0 - 0xE0000), code, sizeof code), 0);
  std::ifstream locks(dir / "legacy-region.txt");
  std::string text((std::istreambuf_iterator<char>(locks)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("FC000-FFFFF  locked"), std::string::npos) << text;

  auto nv = emu::NvStore::loadFile((dir / "nvstore.json").string());
  ASSERT_EQ(nv.variables.size(), 1u);
  EXPECT_EQ(nv.variables[0].name, u"Kept");

  std::ifstream readme(dir / "README.txt");
  std::string r((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
  for (auto &f : want)
    if (f != "README.txt") EXPECT_NE(r.find(f), std::string::npos) << f << " is not described";
}

TEST_F(DumpTest, WithoutTheModelsOnlyMemoryAndTheStoreAreWritten) {
  auto files = fwsim::writeDump(platform, dir);
  EXPECT_EQ(files, (std::vector<std::string>{"legacy-region.bin", "nvstore.json", "README.txt"}));
}

TEST_F(DumpTest, AnUnwritableDirectoryIsAnErrorNamingIt) {
  // The temporary stream closes at the end of this statement, so the file exists before writeDump
  // tries to use its path as a directory.
  std::ofstream(dir.string()) << "a file where the directory should be";
  try {
    fwsim::writeDump(platform, dir);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error &e) {
    // Filesystem errors derive from runtime_error and land here too, so whichever error is thrown
    // must carry the path in its message.
    EXPECT_NE(std::string(e.what()).find(dir.string()), std::string::npos) << e.what();
  }
}

}  // namespace
