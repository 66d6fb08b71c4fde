// UEFI variables: the GetVariable/SetVariable contract, and the non-volatile
// store across a simulated reboot and through its file.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "PlatformTest.h"

namespace {

// Drives the variable services through the runtime table, then the store's JSON file directly. The
// `Variables` tests write through `set` or straight into `platform.variables()`, and check the
// returned status together with what the store holds afterwards. One of them reboots the platform,
// which requires fetching the table again before the next call. The `NvStoreFile` tests need no
// platform: they save, load or hand-write a file at a path of their own and look at the result,
// the error text and the temporaries beside it.
constexpr EFI_GUID kVendor = {0x7A7A7A7A, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x33}};
constexpr UINT32 NV = EFI_VARIABLE_NON_VOLATILE, BS = EFI_VARIABLE_BOOTSERVICE_ACCESS, RT = EFI_VARIABLE_RUNTIME_ACCESS;

class Variables : public PlatformTest {
 protected:
  // Taken once, when the fixture is built, so it goes stale at `reboot()` and a test that reboots
  // must assign it again.
  EFI_RUNTIME_SERVICES *rt = platform.runtimeServices();
  EFI_STATUS set(const CHAR16 *name, UINT32 attrs, std::vector<UINT8> data) {
    // Empty data goes out as size 0 with a null pointer, the form that deletes a variable.
    return rt->SetVariable(name, &kVendor, attrs, data.size(), data.empty() ? nullptr : data.data());
  }
};

TEST_F(Variables, GetVariableReportsTheSizeItNeedsAndTheAttributes) {
  ASSERT_EQ(set(u"Four", BS | RT, {1, 2, 3, 4}), EFI_SUCCESS);
  UINT8 buf[8] = {};
  UINT32 attrs = 0;
  // In and out: 2 is less than the 4 bytes stored, so the call fails and must replace it with 4.
  UINTN size = 2;
  EXPECT_EQ(rt->GetVariable(u"Four", &kVendor, &attrs, &size, buf), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(buf[0], 0) << "nothing copied into a buffer that is too small";
  size = 0;
  EXPECT_EQ(rt->GetVariable(u"Four", &kVendor, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL) << "size probe";
  // The probe left the needed size here, so the capacity is set again; success must then shrink 8
  // to the 4 bytes copied.
  size = sizeof buf;
  EXPECT_EQ(rt->GetVariable(u"Four", &kVendor, &attrs, &size, buf), EFI_SUCCESS);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(attrs, BS | RT);
  EXPECT_EQ(buf[3], 4);
}

struct GetCase {
  const char *name;
  const CHAR16 *var;
  // False passes a null pointer for that argument.
  bool guid, sizePtr, data;
  UINTN size;
  EFI_STATUS expected;
};

TEST_F(Variables, GetVariableArgumentAndLookupErrors) {
  // Two bytes, which separates the two null-data cases: size 8 would fit, so the null pointer is
  // the error, while size 1 is too small and that is reported first.
  ASSERT_EQ(set(u"Present", BS, {9, 9}), EFI_SUCCESS);
  const GetCase cases[] = {
      {"absent variable", u"Absent", true, true, true, 8, EFI_NOT_FOUND},
      {"null name", nullptr, true, true, true, 8, EFI_INVALID_PARAMETER},
      {"null GUID", u"Present", false, true, true, 8, EFI_INVALID_PARAMETER},
      {"null size", u"Present", true, false, true, 8, EFI_INVALID_PARAMETER},
      {"null data with room for the value", u"Present", true, true, false, 8, EFI_INVALID_PARAMETER},
      {"null data with too small a size", u"Present", true, true, false, 1, EFI_BUFFER_TOO_SMALL},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    UINT8 buf[8];
    UINTN size = c.size;
    EXPECT_EQ(rt->GetVariable(c.var, c.guid ? &kVendor : nullptr, nullptr, c.sizePtr ? &size : nullptr,
                              c.data ? buf : nullptr),
              c.expected);
  }
}

struct SetCase {
  const char *name;
  UINT32 attrs;
  std::vector<UINT8> data;
  EFI_STATUS expected;
  // Presence only: a refused call must leave "V" in place, and the value it then holds is not
  // compared.
  bool existsAfter;
};

TEST_F(Variables, SetVariableAttributeRulesAndDeletion) {
  // Each case starts from "V" = {1} with attributes BS.
  const SetCase cases[] = {
      {"rewrite with same attributes", BS, {2}, EFI_SUCCESS, true},
      {"changing attributes is refused", NV | BS, {2}, EFI_INVALID_PARAMETER, true},
      {"runtime without boot-service access", RT, {2}, EFI_INVALID_PARAMETER, true},
      {"unknown attribute bit", BS | 0x40, {2}, EFI_INVALID_PARAMETER, true},
      {"size 0 deletes", BS, {}, EFI_SUCCESS, false},
      {"attributes 0 delete", 0, {2}, EFI_SUCCESS, false},
      {"size 0 with other attributes is refused", BS | RT, {}, EFI_INVALID_PARAMETER, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Written into the store directly, not through the service under test, so the row after a
    // deletion finds "V" again.
    platform.variables().set(u"V", kVendor, BS, {1});
    EXPECT_EQ(set(u"V", c.attrs, c.data), c.expected);
    EXPECT_EQ(platform.variables().find(u"V", kVendor) != nullptr, c.existsAfter);
  }
  EXPECT_EQ(set(u"Missing", BS, {}), EFI_NOT_FOUND) << "deleting what is not there";
  for (UINT32 attrs : {BS, BS | RT, NV | BS | RT}) {
    SCOPED_TRACE(attrs);
    // Without this the second round would meet "New" with attributes BS and be refused for
    // changing them to BS | RT.
    platform.variables().erase(u"New", kVendor);
    EXPECT_EQ(set(u"New", attrs, {7}), EFI_SUCCESS);
  }
  // "V" still exists with BS, because the last row was refused, so the null data is the only thing
  // wrong here.
  EXPECT_EQ(rt->SetVariable(u"V", &kVendor, BS, 4, nullptr), EFI_INVALID_PARAMETER) << "size without data";
  EXPECT_EQ(rt->SetVariable(u"", &kVendor, BS, 1, "x"), EFI_INVALID_PARAMETER) << "empty name";
}

TEST_F(Variables, GetNextVariableNameWalksEveryVariable) {
  set(u"A", BS, {1});
  set(u"Bb", NV | BS, {2});
  // An empty name starts the walk. Name and GUID then carry the position from one call to the
  // next, so both live outside the loop.
  CHAR16 name[16] = {0};
  EFI_GUID guid{};
  std::vector<std::u16string> seen;
  for (;;) {
    // Reset on every round because the call overwrites it; it is the capacity in bytes, 32 for 16
    // characters, not a character count.
    UINTN size = sizeof name;
    EFI_STATUS s = rt->GetNextVariableName(&size, name, &guid);
    if (s == EFI_NOT_FOUND) break;
    ASSERT_EQ(s, EFI_SUCCESS);
    seen.emplace_back(name);
  }
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"A", u"Bb"}));
}

TEST_F(Variables, NonVolatileVariablesSurviveAReboot) {
  set(u"Kept", NV | BS, {0xAB});
  set(u"Lost", BS, {0xCD});
  // A device's blob is kept apart from the variables, and must come through the same reboot
  // unchanged.
  platform.nvBlob("dev.nvram") = {1, 2, 3};
  reboot();
  rt = platform.runtimeServices();  // the tables of the previous boot are gone
  EXPECT_EQ(platform.boot(), 1u);
  UINT8 v = 0;
  UINTN size = 1;
  EXPECT_EQ(rt->GetVariable(u"Kept", &kVendor, nullptr, &size, &v), EFI_SUCCESS);
  EXPECT_EQ(v, 0xAB);
  EXPECT_EQ(rt->GetVariable(u"Lost", &kVendor, nullptr, &size, &v), EFI_NOT_FOUND);
  EXPECT_EQ(platform.nvBlob("dev.nvram"), (std::vector<uint8_t>{1, 2, 3}));
}

class NvStoreFile : public ::testing::Test {
 protected:
  // The process's id in the name: the same test of the other image kind, or
  // of another build's run, may be running at the same time.
  std::string path = (std::filesystem::temp_directory_path() /
                      ("nvstore-test-" + std::to_string(::getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json"))
                         .string();
  // Removes only `path`; a test that creates other files beside it has to delete those itself.
  void TearDown() override { std::filesystem::remove(path); }
  // The temporary stream closes at the end of the statement, so the text is on disk before a load,
  // and each write replaces the previous content.
  void write(const std::string &text) { std::ofstream(path) << text; }
};

TEST_F(NvStoreFile, SaveAndLoadRoundTrip) {
  emu::NvStore nv;
  // A non-ASCII name and the bytes 0 and 0xFF catch losses in text encoding, zero-terminated
  // copying or hex conversion.
  nv.variables.push_back({.name = u"Setup\u00e9", .guid = kVendor, .attributes = NV | BS | RT, .data = {0, 0xFF, 7}});
  nv.blobs["nic.nvram"] = {0xA5, 0x5A};
  nv.saveFile(path);
  emu::NvStore back = emu::NvStore::loadFile(path);
  ASSERT_EQ(back.variables.size(), 1u);
  EXPECT_EQ(back.variables[0].name, u"Setup\u00e9");
  EXPECT_TRUE(back.variables[0].guid == kVendor);
  EXPECT_EQ(back.variables[0].attributes, NV | BS | RT);
  EXPECT_EQ(back.variables[0].data, (std::vector<uint8_t>{0, 0xFF, 7}));
  EXPECT_EQ(back.blobs, nv.blobs);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp." + std::to_string(::getpid()))) << "no temporary file left";
}

TEST_F(NvStoreFile, MalformedFilesAreRejectedWithAReason) {
  // Ends in a comma, so each case continues with its own field and closes the object itself.
  const std::string head = R"({"format":"fwsim-nvstore","version":1,)";
  struct Case {
    const char *name;
    std::string text;
    const char *reason;  // part of the message
  };
  // Each row breaks one thing. Attributes 7 and 3 both include the non-volatile bit, so those rows
  // fail for their GUID, hex or duplicate, while 2 is boot-service access alone. The binary row
  // gives its length because it begins with a zero byte.
  const Case cases[] = {
      {"not JSON", "{\"format\":", "not valid JSON"},
      {"wrong format", R"({"format":"other","version":1})", "format"},
      {"wrong version", R"({"format":"fwsim-nvstore","version":2})", "version"},
      {"unknown field", head + R"("extra":1})", "unknown field"},
      {"bad GUID", head + R"("variables":[{"name":"A","guid":"nope","attributes":7,"data":"00"}]})", "guid"},
      {"odd hex",
       head + R"("variables":[{"name":"A","guid":"7A7A7A7A-0001-4000-8000-000000000033","attributes":7,"data":"0"}]})",
       "hex"},
      {"volatile attributes",
       head + R"("variables":[{"name":"A","guid":"7A7A7A7A-0001-4000-8000-000000000033","attributes":2,"data":"00"}]})",
       "attributes"},
      {"duplicate",
       head +
           R"("variables":[{"name":"A","guid":"7A7A7A7A-0001-4000-8000-000000000033","attributes":3,"data":"00"},{"name":"A","guid":"7A7A7A7A-0001-4000-8000-000000000033","attributes":3,"data":"01"}]})",
       "duplicate"},
      {"blob not hex", head + R"("blobs":{"k":"zz"}})", "blobs.k"},
      {"empty file", "", "not valid JSON"},
      {"cut short", head + R"("variables":[{"name":"A","gu)", "not valid JSON"},
      {"binary", std::string("\x00\xFF\x7F\x01", 4), "not valid JSON"},
      // Arrays 10,000 deep once overflowed the stack while the value was copied.
      {"deep nesting", head + R"("variables":)" + std::string(10000, '[') + std::string(10000, ']') + "}",
       "nesting deeper than 8 levels"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    write(c.text);
    try {
      emu::NvStore::loadFile(path);
      // Reached only if the load did not throw.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error &e) {
      std::string msg = e.what();
      EXPECT_NE(msg.find(c.reason), std::string::npos) << msg;
      EXPECT_NE(msg.find(path), std::string::npos) << "names the file: " << msg;
      EXPECT_EQ(msg.find('\n'), std::string::npos) << "one line";
    }
  }
  EXPECT_THROW(emu::NvStore::loadFile(path + ".absent"), std::runtime_error);
}

TEST_F(NvStoreFile, TemporariesOfAKilledSaveAreRemovedAtTheNextOpen) {
  // A valid file must exist, or the load below would throw.
  emu::NvStore{}.saveFile(path);
  // A writer that is gone (a child that has exited) and one that is alive (the test's parent).
  pid_t gone = ::fork();
  // `_exit` skips the exit handlers and stream flushing that the child inherited from the test
  // process.
  if (gone == 0) ::_exit(0);
  // Stops on a failed fork too: with -1, `waitpid` would wait for any child.
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  // The child has been reaped by now, so its id no longer names a process; an unreaped one would
  // still count as existing.
  const std::string stale = path + ".tmp." + std::to_string(gone), live = path + ".tmp." + std::to_string(::getppid());
  std::ofstream(stale) << "{";
  std::ofstream(live) << "{";
  // Called for its clean-up; the loaded store is dropped.
  emu::NvStore::loadFile(path);
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(live)) << "a running writer's file is left to it";
  std::filesystem::remove(live);
}

}  // namespace
