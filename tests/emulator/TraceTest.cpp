// The trace as people and programs read it: one aligned line per record, and
// JSON Lines that parse back into the same records.
#include <sstream>

#include "PlatformTest.h"

namespace {

// Expected in its digit form, unlike the global variable GUID, which the text shows by name. The
// first two bytes of the array form the fourth group, 8000, and the other six form the last,
// 000000000055.
constexpr EFI_GUID kVendor = {0x7A7A7A7A, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x55}};

class TraceRendering : public PlatformTest {
 protected:
  // Clears whatever starting the platform traced, then makes exactly three records in a fixed
  // order: a variable set, a failed variable get and a port write. The tests below rely on that
  // count, on the order and on numbering that starts at 1.
  void SetUp() override {
    platform.trace().clear();
    UINT8 v[2] = {0xAB, 0x01};
    platform.runtimeServices()->SetVariable(u"Traced", &kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, 2, v);
    UINTN size = 0;
    // The variable does not exist, so a zero size and no buffer are enough, and the record carries
    // a failing status to render.
    platform.runtimeServices()->GetVariable(u"Absent", &gEfiGlobalVariableGuid, nullptr, &size, nullptr);
    platform.io().write(0x80, 1, 0x5A);
  }
};

TEST_F(TraceRendering, TextHasOneDecodedLinePerRecord) {
  std::string text = platform.trace().renderText();
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // Stops the test on a mismatch because lines[0] to lines[2] are indexed below. Together the two
  // checks also rule out a record that spreads over several lines.
  ASSERT_EQ(lines.size(), platform.trace().records().size());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("variable.set"), std::string::npos);
  EXPECT_NE(lines[0].find("\"Traced\""), std::string::npos);
  // The bytes appear in memory order, 0xAB then 0x01, not as a little-endian 16-bit number, which
  // would read 01ab.
  EXPECT_NE(lines[0].find("ab01"), std::string::npos) << "data bytes in hex";
  EXPECT_NE(lines[1].find("EfiGlobalVariable"), std::string::npos) << "GUID shown by name";
  EXPECT_NE(lines[1].find("EFI_NOT_FOUND"), std::string::npos) << "status shown by name";
  EXPECT_NE(lines[2].find("0x0080"), std::string::npos);
  // Aligned: the kind column starts at the same offset on every line.
  EXPECT_EQ(lines[0].find("variable.set"), lines[2].find("io.write"));
  // The escape character starts a terminal colour sequence, so its absence means plain text;
  // passing true turns the colours on.
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << "no colour unless asked";
  EXPECT_NE(platform.trace().renderText(true).find('\x1b'), std::string::npos);
}

TEST_F(TraceRendering, JsonLinesParseBackToTheRecords) {
  std::istringstream in(platform.trace().renderJsonl());
  size_t i = 0;
  for (std::string line; std::getline(in, line); ++i) {
    SCOPED_TRACE(line);
    nlohmann::json j = nlohmann::json::parse(line);
    // at() throws if there are more lines than records, and the count after the loop catches too
    // few.
    const auto &r = platform.trace().records().at(i);
    EXPECT_EQ(j, emu::Trace::toJson(r));
    // Sequence numbers start at 1 while i starts at 0.
    EXPECT_EQ(j["seq"], i + 1);
    EXPECT_EQ(j["boot"], 0);
    // The calls come straight from test code, with no loaded image running, so they are attributed
    // to the platform.
    EXPECT_EQ(j["image"], "platform");
    EXPECT_TRUE(j["data"].is_object());
  }
  EXPECT_EQ(i, 3u);
  const auto &set = platform.trace().records()[0].data();
  EXPECT_EQ(set["name"], "Traced");
  EXPECT_EQ(set["guid"], emu::toString(kVendor));
  EXPECT_EQ(set["attributes"], EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(set["size"], 2);
  EXPECT_EQ(set["status"], "EFI_SUCCESS");
  EXPECT_EQ(set["data"], "ab01");
}

TEST_F(TraceRendering, KindQueriesAndListeners) {
  std::vector<std::string> seen;
  // Registered after SetUp has made its three records, so the listener hears only the read that
  // follows; earlier records are not replayed.
  platform.trace().addListener([&](const emu::TraceRecord &r) { seen.push_back(r.kind); });
  platform.io().read(0x80, 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"io.read"}));
  EXPECT_EQ(platform.trace().withPrefix("variable").size(), 2u);
  // One is the write from SetUp, the other the read above. ofKind compares the whole kind, so
  // plain "io" matches neither of them.
  EXPECT_EQ(platform.trace().withPrefix("io").size(), 2u);
  EXPECT_EQ(platform.trace().ofKind("io").size(), 0u);
}

// A record keeps its fields as given and builds the JSON object when read: the
// object must be the one nlohmann::json builds from the same braced list, value
// types included (a signed number stays signed, an unsigned one unsigned).
TEST(TraceData, ReadsAsTheJsonBuiltFromTheSameList) {
  enum Colour : uint16_t { Red = 3 };
  const std::string name = "MgmtAlert";
  const std::string_view view = "view";
  // A null GUID pointer and an empty optional must both read as JSON null.
  const EFI_GUID *absentGuid = nullptr;
  struct Case {
    const char *what;
    emu::TraceData data;
    // Mostly the same braces as data, handed to nlohmann::json. They differ where TraceData has
    // rules of its own: GUIDs become text, an empty list is an object and not null, and a value
    // that is not an object is wrapped, so 5u reads as {"value": 5}. For repeated keys the first
    // value wins, so "many" has nine fields but eight keys.
    nlohmann::json expected;
  };
  // clang-format off
  const Case cases[] = {
      {"booleans",  {{"t", true}, {"f", false}},                                          {{"t", true}, {"f", false}}},
      {"signed",    {{"i8", int8_t{-5}}, {"i", -1}, {"i64", INT64_MIN}, {"c", 'A'}},      {{"i8", int8_t{-5}}, {"i", -1}, {"i64", INT64_MIN}, {"c", 'A'}}},
      {"unsigned",  {{"u8", uint8_t{200}}, {"u", 7u}, {"u64", UINT64_MAX}},               {{"u8", uint8_t{200}}, {"u", 7u}, {"u64", UINT64_MAX}}},
      {"floating",  {{"d", 0.25}, {"f", 1.5f}},                                           {{"d", 0.25}, {"f", 1.5f}}},
      {"strings",   {{"lit", "a\"b"}, {"str", name}, {"view", view}, {"empty", ""}},      {{"lit", "a\"b"}, {"str", name}, {"view", view}, {"empty", ""}}},
      {"null",      {{"n", nullptr}},                                                     {{"n", nullptr}}},
      {"nested",    {{"o", {{"a", 1}, {"b", "x"}}}, {"a", {1, 2, 3}}},                    {{"o", {{"a", 1}, {"b", "x"}}}, {"a", {1, 2, 3}}}},
      {"numbers",   {{"v", std::vector<uint64_t>{1, UINT64_MAX}}, {"e", std::vector<uint64_t>{}}},
                    {{"v", std::vector<uint64_t>{1, UINT64_MAX}}, {"e", std::vector<uint64_t>{}}}},
      {"enum",      {{"colour", Red}},                                                    {{"colour", Red}}},
      {"json",      {{"j", nlohmann::json::array({"x", 2})}},                             {{"j", nlohmann::json::array({"x", 2})}}},
      {"guids",     {{"g", kVendor}, {"p", &kVendor}, {"none", absentGuid}, {"unset", std::optional<EFI_GUID>()}},
                    {{"g", "7A7A7A7A-0002-4000-8000-000000000055"}, {"p", "7A7A7A7A-0002-4000-8000-000000000055"},
                     {"none", nullptr}, {"unset", nullptr}}},
      {"twice",     {{"k", 1}, {"k", 2}},                                                 {{"k", 1}, {"k", 2}}},
      {"many",      {{"f1", 1}, {"f2", "two"}, {"f3", 3u}, {"f4", name}, {"f5", nullptr}, {"f6", true},
                     {"f7", "seven, a string longer than a short one"}, {"f1", 8}, {"f9", -9}},
                    {{"f1", 1}, {"f2", "two"}, {"f3", 3u}, {"f4", name}, {"f5", nullptr}, {"f6", true},
                     {"f7", "seven, a string longer than a short one"}, {"f9", -9}}},
      {"empty",     {},                                                                   nlohmann::json::object()},
      {"built",     nlohmann::json{{"x", -2}},                                            {{"x", -2}}},
      {"not object", nlohmann::json(5u),                                                  {{"value", 5u}}},
  };
  // clang-format on
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const nlohmann::json &got = c.data.json();
    // The text shows keys and values but not number types: 7 and 7u both print as 7. The loop
    // below therefore compares the type of each top-level value too.
    EXPECT_EQ(got.dump(), c.expected.dump());
    ASSERT_TRUE(got.is_object());
    for (auto it = c.expected.begin(); it != c.expected.end(); ++it) {
      // Has to stop the test, because operator[] on a const json object must not be given a
      // missing key.
      ASSERT_TRUE(got.contains(it.key())) << it.key();
      EXPECT_EQ(got[it.key()].type(), it->type()) << it.key();
    }
    // The same address on a second call means the object is kept after the first read, so
    // references to it stay usable.
    EXPECT_EQ(&c.data.json(), &got) << "built once";
  }
}

// A record's data copied and moved, into new data and over data that has
// fields of its own, reads as the original, for any number of fields.
TEST(TraceData, ReadsTheSameCopiedAndMoved) {
  // Too long for the usual in-place storage of std::string, so copies and moves have to handle
  // heap memory correctly.
  const std::string longText = "a string longer than a short string's own room";
  // n must not exceed 12, the number of keys below.
  for (size_t n : {0u, 1u, 5u, 6u, 7u, 12u}) {
    SCOPED_TRACE(n);
    static const char *const kKeys[] = {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9", "k10", "k11"};
    emu::TraceData original;
    nlohmann::json expected = nlohmann::json::object();
    for (size_t i = 0; i < n; ++i) {
      // Even fields are strings and odd ones numbers: n = 5 gives strings in k0, k2 and k4 and
      // numbers in k1 and k3.
      if (i % 2 == 0) original.add(kKeys[i], longText + std::to_string(i));
      else original.add(kKeys[i], i);
      // Both arms are wrapped in json because the conditional operator needs a common type.
      expected.emplace(kKeys[i], i % 2 == 0 ? nlohmann::json(longText + std::to_string(i)) : nlohmann::json(i));
    }
    emu::TraceData copied(original);
    // A separate copy to move from, so that original stays intact for the comparison; source is
    // not read again.
    emu::TraceData source(original);
    emu::TraceData moved(std::move(source));
    // The target starts with a key the original never has and one it may share. A leftover "old"
    // would show up in the output, and a leftover k0 would win over the new value, since the first
    // value of a key is kept.
    emu::TraceData copyAssigned = {{"old", longText}, {"k0", 0}};
    copyAssigned = original;
    emu::TraceData moveAssigned = {{"old", longText}, {"k1", 0}};
    emu::TraceData source2(original);
    moveAssigned = std::move(source2);
    // This is the first json() call on any of these, so the copies and moves above all handled
    // data that had not been read yet. The original is included to show that copying from it
    // changed nothing.
    for (const auto *d : {&original, &copied, &moved, &copyAssigned, &moveAssigned})
      EXPECT_EQ(d->json().dump(), expected.dump());
  }
}

// Fields added after the list, before and after the object is first read.
TEST(TraceData, AddedFieldsReadTheSameBeforeAndAfterTheFirstRead) {
  emu::TraceData lazy = {{"a", 1u}};
  lazy.add("b", -2).add("a", 3);  // "a" keeps its first value, as emplace does
  emu::TraceData read = {{"a", 1u}};
  (void)read.json();
  // The JSON object already exists here, so add has to bring it up to date as well, with the same
  // rule for the repeated "a".
  read.add("b", -2).add("a", 3);
  // Starts from a finished JSON object instead of a field list, so add has to work on that form
  // too.
  emu::TraceData built = nlohmann::json{{"a", 1u}};
  built.add("b", -2);
  const nlohmann::json expected = {{"a", 1u}, {"b", -2}};
  for (const auto *d : {&lazy, &read, &built}) {
    EXPECT_EQ(d->json().dump(), expected.dump());
    // The rejected second value, 3, is signed, so an unsigned "a" confirms that the first one was
    // kept with its type. is_number_integer is also true for unsigned numbers, hence the two-part
    // check on "b".
    EXPECT_TRUE(d->json()["a"].is_number_unsigned());
    EXPECT_TRUE(d->json()["b"].is_number_integer() && !d->json()["b"].is_number_unsigned());
  }
  // A copy of a record reads the same.
  emu::TraceRecord r{.kind = "k", .fields = lazy};
  // lazy was read in the loop above, so this covers copying data after its first read, which the
  // previous test does not.
  emu::TraceRecord copy = r;
  EXPECT_EQ(copy.data(), r.data());
}

// A port or window access's record is kept as a few words when emitted and
// made into its record when the records are read: it must read as if made at
// once, with what held when it was emitted (image, boot, depth), in the order
// emitted among other records; long names and a listening runner take the
// record-at-once path, and must read the same.
TEST(TraceAccessRecords, ReadAsMadeWhenEmitted) {
  emu::Trace trace;
  std::string image = "MgmtAlert";
  // Returns a view into the local string, which is reassigned several times below. The trace must
  // therefore take the characters when a record is emitted and not hold on to the view.
  trace.currentImage = [&image]() -> std::string_view { return image; };
  const std::string longName = "a-device-name-longer-than-thirty-characters";
  std::string apm = "apm";
  trace.emitAccess({.kind = "io.read",
                    .key = "port",
                    .at = 0xCF8,
                    .width = 4,
                    .port = true,
                    .value = 0x80000800,
                    .device = std::string_view("pci-mechanism1")});
  // An ordinary record between two accesses: it must come out second, with the image passed here
  // and not the one currentImage reports.
  trace.emit("test.between", "between", {{"n", 1}}, "test");
  image = "an-image-name-longer-than-thirty-characters";
  // No device is given, so the text says unclaimed and the data has a null device and claimed
  // false. Values are padded to the access width, two hex digits per byte: 0xA at width 2 reads
  // 0x000A.
  trace.emitAccess({.kind = "mmio.write", .key = "address", .at = 0xFEB00010, .width = 2, .write = true, .value = 0xA});
  image = "CardBridge";
  {
    // Raises the depth until the closing brace, so only the mmio.read gets depth 1 and the next
    // access is back at 0.
    emu::Trace::Detail detail(trace);
    trace.emitAccess({.kind = "mmio.read",
                      .key = "address",
                      .at = 0xFEB00000,
                      .width = 8,
                      .value = ~0ull,
                      .device = std::string_view("memory")});
  }
  // Changed while earlier accesses may not have been made into records yet; they must still show
  // boot 0, and those that follow boot 1.
  trace.boot = 1;
  trace.emitAccess({.kind = "io.write",
                    .key = "port",
                    .at = 0x80,
                    .width = 1,
                    .port = true,
                    .write = true,
                    .value = 0x5,
                    .device = std::string_view(longName)});
  image = "PanelSwitch";
  trace.emitAccess({.kind = "io.read",
                    .key = "port",
                    .at = 0xB2,
                    .width = 2,
                    .port = true,
                    .value = 0x1234,
                    .device = std::string_view(apm)});
  // The new name has the same length and fits the same storage, so a trace that had kept only the
  // view would now print "bus" where "apm" is expected.
  apm = "bus";  // the bus's name for it changes (or goes) before the records are read
  std::vector<std::string> streamed;
  trace.addListener([&](const emu::TraceRecord &r) { streamed.push_back(r.text); });
  trace.emitAccess({.kind = "io.read",
                    .key = "port",
                    .at = 0x61,
                    .width = 1,
                    .port = true,
                    .value = 0x20,
                    .device = std::string_view("nmi-status")});
  // Checked before records() is first called, so the listener got its text at the time of the
  // access. It also got only that one: the six records before it are not passed on.
  EXPECT_EQ(streamed, (std::vector<std::string>{"port 0x0061 w1 -> 0x20 (nmi-status)"}));

  struct Expected {
    uint64_t seq;
    uint32_t boot;
    const char *image, *kind, *text;
    uint32_t depth;
    nlohmann::json data;
  };
  // Written in emission order, with seq running from 1 to 7 without a gap whichever way each
  // record was made. A right arrow in the text marks a read, a left arrow a write.
  const std::vector<Expected> expected = {
      {1,
       0,
       "MgmtAlert",
       "io.read",
       "port 0x0CF8 w4 -> 0x80000800 (pci-mechanism1)",
       0,
       {{"port", 0xCF8u}, {"width", 4u}, {"value", 0x80000800u}, {"device", "pci-mechanism1"}, {"claimed", true}}},
      {2, 0, "test", "test.between", "between", 0, {{"n", 1}}},
      {3,
       0,
       "an-image-name-longer-than-thirty-characters",
       "mmio.write",
       "0xFEB00010 w2 <- 0x000A (unclaimed)",
       0,
       {{"address", 0xFEB00010u}, {"width", 2u}, {"value", 0xAu}, {"device", nullptr}, {"claimed", false}}},
      {4,
       0,
       "CardBridge",
       "mmio.read",
       "0xFEB00000 w8 -> 0xFFFFFFFFFFFFFFFF (memory)",
       1,
       {{"address", 0xFEB00000u}, {"width", 8u}, {"value", ~0ull}, {"device", "memory"}, {"claimed", true}}},
      {5,
       1,
       "CardBridge",
       "io.write",
       "port 0x0080 w1 <- 0x05 (a-device-name-longer-than-thirty-characters)",
       0,
       {{"port", 0x80u}, {"width", 1u}, {"value", 5u}, {"device", longName}, {"claimed", true}}},
      {6,
       1,
       "PanelSwitch",
       "io.read",
       "port 0x00B2 w2 -> 0x1234 (apm)",
       0,
       {{"port", 0xB2u}, {"width", 2u}, {"value", 0x1234u}, {"device", "apm"}, {"claimed", true}}},
      {7,
       1,
       "PanelSwitch",
       "io.read",
       "port 0x0061 w1 -> 0x20 (nmi-status)",
       0,
       {{"port", 0x61u}, {"width", 1u}, {"value", 0x20u}, {"device", "nmi-status"}, {"claimed", true}}},
  };
  const auto &records = trace.records();
  ASSERT_EQ(records.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].text);
    const emu::TraceRecord &r = records[i];
    EXPECT_EQ(r.seq, expected[i].seq);
    EXPECT_EQ(r.boot, expected[i].boot);
    EXPECT_EQ(r.image, expected[i].image);
    EXPECT_EQ(r.kind, expected[i].kind);
    EXPECT_EQ(r.text, expected[i].text);
    EXPECT_EQ(r.depth, expected[i].depth);
    EXPECT_EQ(r.data().dump(), expected[i].data.dump());
    // Only access records have a width, so this skips test.between. It is needed because the dump
    // above would look the same for a signed value.
    if (r.data().contains("width")) EXPECT_TRUE(r.data()["value"].is_number_unsigned());
  }
  // Emitted after a read, still pending when cleared: gone with the others.
  trace.emitAccess({.kind = "io.read", .key = "port", .at = 0x70, .width = 1, .port = true, .value = 0});
  trace.clear();
  EXPECT_TRUE(trace.records().empty());
}

}  // namespace
