// The scenario runner: malformed and hostile scenario files give a one-line
// error with the JSON path (never a crash), expectations decide the exit
// status, and the non-volatile store carries one run into the next boot.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Json.h"
#include "Runner.h"

namespace {

using fwsim::ScenarioError;

// Compiles a scenario text; returns the error message, or "" when it compiled.
std::string compileError(const std::string &text) {
  // Parsing and compiling are both inside the block, so an error from either stage is returned the
  // same way. Another exception type is not caught and fails the test, which is how a stray
  // library error would show.
  try {
    fwsim::compileScenario(fwsim::parseBounded(text));
    return "";
  } catch (const ScenarioError &e) {
    return e.what();
  }
}

struct BadScenario {
  const char *name;
  // A std::string rather than a literal, because the deep and the overlong scenarios are assembled
  // at run time.
  std::string text;
  const char *message;  // expected part of the error
};

class ScenarioErrors : public ::testing::TestWithParam<BadScenario> {};

TEST_P(ScenarioErrors, NameThePathAndWhatWasExpected) {
  auto msg = compileError(GetParam().text);
  // A text that compiles gives an empty message, which contains none of the expected parts, so
  // wrongly accepted input fails here too.
  EXPECT_NE(msg.find(GetParam().message), std::string::npos) << "got: " << msg;
}

// Opens and closes the same number of arrays, so the text is valid JSON and only its depth can be
// refused. A depth of 100 inside the outer object is 101 levels, well over the limit of 32.
std::string nested(int depth) {
  std::string s = R"({"steps": [], "description": )";
  for (int i = 0; i < depth; ++i) s += "[";
  for (int i = 0; i < depth; ++i) s += "]";
  return s + "}";
}

// Misspellings such as "stpes", "violaton" and "image.strat" are the input under test and must not
// be corrected. Several numbers sit close to a limit: address 0x80 is 128, one above the accepted
// 127. The last argument makes each case's name the test's name, so names must be unique and free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Fwsim, ScenarioErrors,
    ::testing::Values(
        BadScenario{"NotJson", "{\"steps\": [", "not valid JSON"},
        BadScenario{"NumberBeyondDouble", R"({"steps": [], "name": 7668E8307})", "not valid JSON: number overflow"},
        BadScenario{"MissingSteps", "{}", "missing field \"steps\""},
        BadScenario{"UnknownTopLevelField", R"({"steps": [], "stpes": []})", "$.stpes: unknown field"},
        BadScenario{"WrongType", R"({"steps": [{"statusCode": {"type": "error", "value": true}}]})",
                    "$.steps[0].statusCode.value: expected an integer 0..0xFFFFFFFF, got true"},
        BadScenario{"HugeNumber", R"({"steps": [{"statusCode": {"type": "error", "value": 99999999999999999999999}}]})",
                    "$.steps[0].statusCode.value: expected an integer"},
        BadScenario{"HexOutOfRange", R"({"steps": [{"hostNotify": {"address": "0x80"}}]})",
                    "$.steps[0].hostNotify.address: expected an integer 0..127"},
        BadScenario{"NegativeNumber", R"({"steps": [{"fault": {"allocation": -1}}]})", "$.steps[0].fault.allocation"},
        BadScenario{"TwoFaultPlans", R"({"steps": [{"fault": {"point": "SmmBase.Register", "once": true, "nth": 2}}]})",
                    "$.steps[0].fault: expected at most one of once, nth, times, always"},
        BadScenario{
            "ZeroTimesInASetting",
            R"({"platform": {"models": {"smmBase": {"registerStatus": {"status": "EFI_DEVICE_ERROR", "times": 0}}}}, "steps": []})",
            "$.platform.models.smmBase.registerStatus.times"},
        BadScenario{"UnknownPlanKey",
                    R"({"platform": {"models": {"tcg": {"logEventStatus": {"often": true}}}}, "steps": []})",
                    "$.platform.models.tcg.logEventStatus.often: unknown field"},
        BadScenario{"TwoActionsInOneStep", R"({"steps": [{"dispatch": "MgmtAlert", "signal": "ReadyToBoot"}]})",
                    "$.steps[0]: expected an object with exactly one action"},
        BadScenario{"UnknownStep", R"({"steps": [{"explode": 1}]})", "$.steps[0].explode: unknown step"},
        BadScenario{"UnknownModel", R"({"platform": {"models": {"toaster": true}}, "steps": []})",
                    "$.platform.models.toaster: unknown model"},
        BadScenario{"BadGuid", R"({"steps": [{"signal": "not-a-guid"}]})", "$.steps[0].signal: expected a GUID"},
        BadScenario{"OddHexBytes", R"({"platform": {"models": {"asf": {"reply": "123"}}}, "steps": []})",
                    "$.platform.models.asf.reply: expected bytes: an even number of hex digits"},
        BadScenario{"SetupOffsetOutside", R"({"platform": {"setup": {"bytes": {"5000": 1}}}, "steps": []})",
                    "$.platform.setup.bytes[\"5000\"]"},
        BadScenario{"DeepNesting", nested(100), "nesting deeper than 32 levels"},
        BadScenario{"LongString", R"({"steps": [], "description": ")" + std::string(70000, 'x') + "\"}",
                    "a string longer than 65536 bytes"},
        BadScenario{"UnknownExpectationField", R"({"steps": [], "expect": [{"knd": "smbus.execute"}]})",
                    "$.expect[0].knd: unknown field"},
        BadScenario{"MisspeltKind", R"({"steps": [], "expect": [{"kind": "violaton", "absent": true}]})",
                    "$.expect[0].kind: no record kind is \"violaton\" (nearest: \"violation\""},
        BadScenario{"MisspeltKindPrefix", R"({"steps": [], "expect": [{"kind": "smbsu.*", "absent": true}]})",
                    "$.expect[0].kind: no record kind starts with \"smbsu.\""},
        BadScenario{"MisspeltKindInSequence",
                    R"({"steps": [], "expect": [{"sequence": [{"kind": "image.load"}, {"kind": "image.strat"}]}]})",
                    "$.expect[0].sequence[1].kind: no record kind is \"image.strat\""},
        BadScenario{"DataFieldNoRecordHas",
                    R"({"steps": [], "expect": [{"kind": "smbus.execute", "data": {"comand": 4}}]})",
                    "$.expect[0].data.comand: no \"smbus.execute\" record has a data field \"comand\""},
        BadScenario{"DataFieldOfAnotherKind",
                    R"({"steps": [], "expect": [{"kind": "pool.*", "data": {"guid": "ReadyToBoot"}, "absent": true}]})",
                    "$.expect[0].data.guid: no \"pool.*\" record has a data field \"guid\""},
        BadScenario{"CountWithAbsent",
                    R"({"steps": [], "expect": [{"kind": "violation", "count": 1, "absent": true}]})",
                    "$.expect[0]: \"count\" and \"absent\" contradict each other"},
        BadScenario{"MinWithAbsent", R"({"steps": [], "expect": [{"kind": "violation", "min": 2, "absent": true}]})",
                    "$.expect[0]: \"min\" and \"absent\" contradict each other"},
        BadScenario{"UnknownSignalListsTheGroups", R"({"steps": [{"signal": "ReadyToBot"}]})",
                    "$.steps[0].signal: expected a GUID or an event group name: ReadyToBoot, LegacyBoot, S3Flush"},
        BadScenario{"CountWithMin", R"({"steps": [], "expect": [{"kind": "violation", "min": 2, "count": 3}]})",
                    "$.expect[0]: \"count\" and \"min\" contradict each other"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Fwsim, OversizedFileIsRefusedBeforeParsing) {
  // One file per process: the suite runs once per image kind, at the same time under ctest -j.
  auto path = std::filesystem::temp_directory_path() / ("fwsim-oversized-" + std::to_string(getpid()) + ".json");
  {
    // The inner block ends the stream's life, which flushes and closes the file before it is read.
    std::ofstream f(path);
    // The filler alone reaches the limit and the JSON around it adds 32 bytes more. It is also a
    // longer string than parsing allows, so the "at most" looked for below shows that the file's
    // size was checked first.
    f << "{\"steps\": [], \"description\": \"" << std::string(fwsim::kMaxScenarioBytes, 'x') << "\"}";
  }
  try {
    fwsim::readBoundedFile(path.string());
    // Reached only when nothing was thrown; without it an accepted file would pass the test
    // silently.
    ADD_FAILURE() << "an oversized file was read";
  } catch (const ScenarioError &e) {
    EXPECT_NE(std::string(e.what()).find("at most"), std::string::npos) << e.what();
  }
  std::filesystem::remove(path);
}

// Standard input is read in pieces up to one byte past the limit: an input of
// exactly the limit is whole, one byte more is refused, and a string that spans
// several pieces arrives intact.
TEST(Fwsim, StreamedScenarioIsReadWholeUpToTheLimit) {
  {
    // Strings are bounded on their own; this one is just under that bound and,
    // with the rest of the file, longer than one piece.
    std::string description;
    // Builds kMaxStringBytes - 1 characters, the longest length below the bound. The changing
    // letters make a lost, repeated or misplaced piece visible in the comparison, which a single
    // repeated letter would not do for swapped pieces.
    for (size_t i = 0; i + 1 < fwsim::kMaxStringBytes; ++i) description += static_cast<char>('a' + i % 26);
    std::istringstream in(R"({"steps": [], "description": ")" + description + "\"}");
    EXPECT_EQ(fwsim::readBoundedStream(in)["description"], description);
  }
  // The object takes 13 bytes, so the text is 3 short of the limit until the resize adds trailing
  // spaces. With the object near the end, a reader that stopped early would find only blanks. The
  // padding is outside any string, so the bound on strings plays no part.
  std::string padded = std::string(fwsim::kMaxScenarioBytes - 16, ' ') + R"({"steps": []})";
  padded.resize(fwsim::kMaxScenarioBytes, ' ');
  std::istringstream exact(padded);
  EXPECT_TRUE(fwsim::readBoundedStream(exact).contains("steps"));
  // One more space is still valid JSON, so only the size can be the reason for a refusal.
  std::istringstream over(padded + " ");
  try {
    fwsim::readBoundedStream(over);
    ADD_FAILURE() << "an input one byte over the limit was read";
  } catch (const ScenarioError &e) {
    EXPECT_NE(std::string(e.what()).find("at most"), std::string::npos) << e.what();
  }
}

// Compiles and runs a scenario in this process and returns the exit status. A compile error leaves
// as a ScenarioError, because nothing is caught here; the unknown fault point test relies on that.
// Without a store name the boot starts with no saved variables.
int run(const std::string &text, std::string *out = nullptr, const std::string &nvram = {}) {
  auto compiled = fwsim::compileScenario(fwsim::parseBounded(text));
  std::ostringstream o, e;
  fwsim::RunOptions opt;
  opt.format = fwsim::TraceFormat::Jsonl;
  opt.out = &o;
  opt.err = &e;
  opt.nvramFile = nvram;
  int rc = fwsim::runScenario(compiled, opt);
  // Error text is appended to the trace, so one string serves both for searching messages and for
  // printing when a check fails. Each run replaces the previous content.
  if (out) *out = o.str() + e.str();
  return rc;
}

TEST(Fwsim, ExpectationsDecideTheExitStatus) {
  // The text stops inside the open expectation list, so every use must add one entry and then
  // close the list and the object with "]}".
  const std::string base =
      R"({"platform": {"hobs": [{"asfReady": {}}]}, "steps": [{"dispatch": "MgmtAlert"}], "expect": [)";
  std::string out;
  EXPECT_EQ(run(base + R"({"kind": "smbus.execute", "text": "start-up message", "count": 1}]})", &out), 0) << out;
  // The run is the same as the one before and only the expected count changes from 1 to 2, so the
  // status can differ only because of the expectation.
  EXPECT_EQ(run(base + R"({"kind": "smbus.execute", "text": "start-up message", "count": 2}]})", &out), 1);
  EXPECT_NE(out.find("expectation failed"), std::string::npos) << out;
  EXPECT_EQ(run(base + R"({"kind": "smbus.execute", "absent": true}]})"), 1);
}

TEST(Fwsim, JsonlOutputParsesLineByLine) {
  std::string out;
  // There are no expectations, so status 0 says only that the run itself went through.
  ASSERT_EQ(run(R"({"platform": {"hobs": [{"asfReady": {}}]}, "steps": [{"dispatch": "MgmtAlert"}]})", &out), 0);
  std::istringstream lines(out);
  std::string line;
  int records = 0;
  while (std::getline(lines, line)) {
    // Parsing throws on a line that is not JSON. Since the string also holds the error stream, a
    // message printed there would fail the test as well.
    auto j = nlohmann::json::parse(line);
    EXPECT_TRUE(j.contains("kind") && j.contains("seq") && j.contains("image")) << line;
    ++records;
  }
  // The loop passes trivially on empty output, so the count makes sure there were records to
  // check.
  EXPECT_GT(records, 10);
}

// A model's fault point armed by name fails the calls its plan names, and each
// failure is traced; the same plan given as a model setting acts the same way.
TEST(Fwsim, FaultPlansReachTheModelsFaultPoints) {
  // Both runs below share this ending, which also closes the scenario object. It asks for exactly
  // one injected fault and exactly one registration record with the same status, so a fault that
  // struck twice or never reached the caller fails.
  const std::string expect =
      R"("expect": [{"kind": "fault.inject", "data": {"what": "SmmBase.Register", "status": "EFI_ACCESS_DENIED"}, "count": 1},
                    {"kind": "smm.register", "data": {"status": "EFI_ACCESS_DENIED"}, "count": 1}]})";
  std::string out;
  // The fault step has to precede the dispatch, because it arms the point that the driver's
  // registration then hits.
  EXPECT_EQ(run(R"({"steps": [{"fault": {"point": "SmmBase.Register", "status": "EFI_ACCESS_DENIED", "once": true}},
                              {"dispatch": "PanelSwitch"}], )" +
                    expect,
                &out),
            0)
      << out;
  // Here the plan is part of the platform, so no fault step is needed. "nth": 1 picks the first
  // call, the same one that "once" hits above.
  EXPECT_EQ(run(R"({"platform": {"models": {"smmBase": {"registerStatus": {"status": "EFI_ACCESS_DENIED", "nth": 1}}}},
                    "steps": [{"dispatch": "PanelSwitch"}], )" +
                    expect,
                &out),
            0)
      << out;
  try {
    // The point's name lacks a letter on purpose. The error comes from compiling, before any step
    // runs.
    run(R"({"steps": [{"fault": {"point": "SmmBase.Regster"}}]})");
    ADD_FAILURE() << "an unknown fault point was armed";
  } catch (const ScenarioError &e) {
    // The path is checked on its own and the message separately, since the message must also help
    // the user find the right name.
    EXPECT_EQ(e.path(), "$.steps[0].fault.point");
    EXPECT_NE(std::string(e.what()).find("SmmBase.Register"), std::string::npos) << "lists the known points";
  }
}

// The fault step reaches event creation, a driver's protocol installation and
// image loading: the call fails once with the status given, and is traced.
TEST(Fwsim, FaultStepFailsEventCreationInstallationAndImageLoading) {
  struct Case {
    // failedRecord is the record kind that must carry the failure status. For the installation
    // case it is fault.inject itself, so that case asserts the injected fault and no separate
    // record of the call.
    const char *name, *fault, *image, *failedRecord;
  };
  // None of these plans names a status, yet the expectations look for EFI_OUT_OF_RESOURCES, so the
  // cases also pin down the status used by default.
  const Case cases[] = {
      {"event", R"({"createEvent": true, "once": true})", "MgmtAlert", "event.create"},
      {"install", R"({"install": "18A031AB-B443-4D1A-A5C0-0C09261E9F71", "once": true})", "CardBridge", "fault.inject"},
      {"image", R"({"loadImage": "PanelSwitch", "once": true})", "PanelSwitch", "image.load"},
  };
  for (const auto &c : cases) {
    // Adds the case's name to any failure, which the shared assertion below would otherwise leave
    // out.
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_EQ(
        run(std::string(R"({"steps": [{"fault": )") + c.fault + R"(}, {"dispatch": ")" + c.image +
                R"("}], "expect": [{"kind": "fault.inject", "data": {"status": "EFI_OUT_OF_RESOURCES"}, "count": 1},
                                        {"kind": ")" +
                c.failedRecord + R"(", "data": {"status": "EFI_OUT_OF_RESOURCES"}}]})",
            &out),
        0)
        << out;
  }
}

// Two runs with one NV store file are two boots: a persisted error alert that
// failed in the first is resent (and deleted) at the second's ReadyToBoot.
TEST(Fwsim, NvramFileCarriesTheNextBoot) {
  auto nv = (std::filesystem::temp_directory_path() / ("fwsim-nv-test-" + std::to_string(getpid()) + ".json")).string();
  // A store left by an earlier process with the same id would change what the first boot finds.
  std::filesystem::remove(nv);
  // Refusing command 0x04 makes the alert fail in this boot, and the expectation checks that the
  // failed alert was saved as a variable for the next one.
  const std::string first = R"({"platform": {"hobs": [{"asfReady": {}}], "models": {"asf": {"nackCommands": ["0x04"]}}},
    "steps": [{"dispatch": "MgmtAlert"}, {"statusCode": {"type": "error", "value": "0x03051002"}}, {"signal": "ReadyToBoot"}],
    "expect": [{"variable": {"name": "AsfForcePushErrorPET", "guid": "77A7B178-94E3-4F44-858F-7902D9A904CC", "data": "29000000"}}]})";
  // This platform no longer refuses the command, so the resend can succeed. The absent variable
  // alone would prove little, as it is also absent when nothing was ever stored; the successful
  // command 4 is what shows that the saved alert was used.
  const std::string second = R"({"platform": {"hobs": [{"asfReady": {}}]},
    "steps": [{"dispatch": "MgmtAlert"}, {"signal": "ReadyToBoot"}],
    "expect": [{"kind": "smbus.execute", "data": {"command": 4, "status": "EFI_SUCCESS"}, "count": 1},
               {"variable": {"name": "AsfForcePushErrorPET", "guid": "77A7B178-94E3-4F44-858F-7902D9A904CC", "absent": true}}]})";
  std::string out;
  // The second boot only makes sense if the first one saved its alert, so a failure here ends the
  // test.
  ASSERT_EQ(run(first, &out, nv), 0) << out;
  ASSERT_TRUE(std::filesystem::exists(nv));
  EXPECT_EQ(run(second, &out, nv), 0) << out;
  // Without the store the second boot has nothing to resend.
  EXPECT_EQ(run(second, &out), 1);
  std::filesystem::remove(nv);
}

}  // namespace
