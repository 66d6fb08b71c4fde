// The trace as people and programs read it: one aligned line per record, and
// JSON Lines that parse back into the same records.
#include <sstream>

#include "PlatformTest.h"

namespace {

constexpr EFI_GUID kVendor = {0x7A7A7A7A, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x55}};

class TraceRendering : public PlatformTest {
 protected:
  void SetUp() override {
    platform.trace().clear();
    UINT8 v[2] = {0xAB, 0x01};
    platform.runtimeServices()->SetVariable(u"Traced", &kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, 2, v);
    UINTN size = 0;
    platform.runtimeServices()->GetVariable(u"Absent", &gEfiGlobalVariableGuid, nullptr, &size, nullptr);
    platform.io().write(0x80, 1, 0x5A);
  }
};

TEST_F(TraceRendering, TextHasOneDecodedLinePerRecord) {
  std::string text = platform.trace().renderText();
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), platform.trace().records().size());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("variable.set"), std::string::npos);
  EXPECT_NE(lines[0].find("\"Traced\""), std::string::npos);
  EXPECT_NE(lines[0].find("ab01"), std::string::npos) << "data bytes in hex";
  EXPECT_NE(lines[1].find("EfiGlobalVariable"), std::string::npos) << "GUID shown by name";
  EXPECT_NE(lines[1].find("EFI_NOT_FOUND"), std::string::npos) << "status shown by name";
  EXPECT_NE(lines[2].find("0x0080"), std::string::npos);
  // Aligned: the kind column starts at the same offset on every line.
  EXPECT_EQ(lines[0].find("variable.set"), lines[2].find("io.write"));
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << "no colour unless asked";
  EXPECT_NE(platform.trace().renderText(true).find('\x1b'), std::string::npos);
}

TEST_F(TraceRendering, JsonLinesParseBackToTheRecords) {
  std::istringstream in(platform.trace().renderJsonl());
  size_t i = 0;
  for (std::string line; std::getline(in, line); ++i) {
    SCOPED_TRACE(line);
    nlohmann::json j = nlohmann::json::parse(line);
    const auto &r = platform.trace().records().at(i);
    EXPECT_EQ(j, emu::Trace::toJson(r));
    EXPECT_EQ(j["seq"], i + 1);
    EXPECT_EQ(j["boot"], 0);
    EXPECT_EQ(j["image"], "platform");
    EXPECT_TRUE(j["data"].is_object());
  }
  EXPECT_EQ(i, 3u);
  const auto &set = platform.trace().records()[0].data;
  EXPECT_EQ(set["name"], "Traced");
  EXPECT_EQ(set["guid"], emu::toString(kVendor));
  EXPECT_EQ(set["attributes"], EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(set["size"], 2);
  EXPECT_EQ(set["status"], "EFI_SUCCESS");
  EXPECT_EQ(set["data"], "ab01");
}

TEST_F(TraceRendering, KindQueriesAndListeners) {
  std::vector<std::string> seen;
  platform.trace().addListener([&](const emu::TraceRecord &r) { seen.push_back(r.kind); });
  platform.io().read(0x80, 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"io.read"}));
  EXPECT_EQ(platform.trace().withPrefix("variable").size(), 2u);
  EXPECT_EQ(platform.trace().withPrefix("io").size(), 2u);
  EXPECT_EQ(platform.trace().ofKind("io").size(), 0u);
}

}  // namespace
