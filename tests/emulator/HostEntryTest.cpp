// A model's interface is scanned as it is installed: a member that points
// straight at platform code instead of through hostEntry is a
// "protocol.no-host-entry" violation naming the protocol and the member's
// offset; stubbed members, unsupported members and data pointers pass.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "PlatformTest.h"
#include "efi/protocol/FirmwareVolume.h"
#include "emu/ImageCalls.h"
#include "emu/ModelInterfaces.h"
#include "emu/UnsupportedMember.h"

namespace {

EFI_STATUS EFIAPI ReadSection(EFI_FIRMWARE_VOLUME_PROTOCOL *, CONST EFI_GUID *, EFI_SECTION_TYPE, UINTN, VOID **,
                              UINTN *, UINT32 *) {
  return EFI_NOT_FOUND;
}

using P = EFI_FIRMWARE_VOLUME_PROTOCOL;

// Every member handed out as a model hands them out.
P stubbed() {
  return P{
      .GetVolumeAttributes = emu::unsupportedMember<decltype(P::GetVolumeAttributes), "FV.GetVolumeAttributes">(),
      .SetVolumeAttributes = emu::unsupportedMember<decltype(P::SetVolumeAttributes), "FV.SetVolumeAttributes">(),
      .ReadFile = emu::unsupportedMember<decltype(P::ReadFile), "FV.ReadFile">(),
      .ReadSection = emu::hostEntry(ReadSection),
      .WriteFile = emu::unsupportedMember<decltype(P::WriteFile), "FV.WriteFile">(),
      .GetNextFile = emu::unsupportedMember<decltype(P::GetNextFile), "FV.GetNextFile">(),
      .KeySize = 0,
      .ParentHandle = nullptr,
  };
}

constexpr EFI_GUID kNotAModelProtocol = {0xF00F00F0, 0x0003, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}};

struct EntryCase {
  const char *name;
  void (*change)(P &iface);
  const EFI_GUID *guid;
  bool reinstall;       // installed stubbed, then reinstalled with the change
  const char *message;  // the violation's message contains this; null: no violation
};

class HostEntries : public PlatformTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(HostEntries, MembersThatSkipTheStubAreViolations) {
  const auto &c = GetParam();
  static int heapLike = 0;
  P first = stubbed(), changed = stubbed();
  changed.ParentHandle = &heapLike;  // a data pointer is never taken for a member
  c.change(changed);
  EFI_HANDLE h = nullptr;
  if (c.reinstall) {
    ASSERT_EQ(platform.installProtocol(&h, *c.guid, &first), EFI_SUCCESS);
    EXPECT_TRUE(platform.takeViolations("protocol.no-host-entry").empty()) << "the stubbed interface";
    ASSERT_EQ(platform.reinstallProtocol(h, *c.guid, &first, &changed), EFI_SUCCESS);
  } else {
    ASSERT_EQ(platform.installProtocol(&h, *c.guid, &changed), EFI_SUCCESS);
  }
  auto v = platform.takeViolations("protocol.no-host-entry");
  if (c.message == nullptr) {
    EXPECT_TRUE(v.empty()) << v.front().message;
  } else {
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NE(v[0].message.find(c.message), std::string::npos) << v[0].message;
  }
  // The interface is installed either way: the violation reports, it does not refuse.
  EXPECT_EQ(platform.handleProtocol(h, *c.guid), &changed);
}

INSTANTIATE_TEST_SUITE_P(
    Installs, HostEntries,
    ::testing::Values(
        EntryCase{"AllStubbed", [](P &) {}, &gEfiFirmwareVolumeProtocolGuid, false, nullptr},
        EntryCase{"ReadSectionRaw", [](P &p) { p.ReadSection = ReadSection; }, &gEfiFirmwareVolumeProtocolGuid, false,
                  "EFI_FIRMWARE_VOLUME_PROTOCOL member at byte 24 points straight at platform code"},
        EntryCase{"FirstMemberRaw",
                  [](P &p) {
                    p.GetVolumeAttributes = reinterpret_cast<decltype(P::GetVolumeAttributes)>(
                        &emu::UnsupportedMember<decltype(P::GetVolumeAttributes), "FV.Raw">::call);
                  },
                  &gEfiFirmwareVolumeProtocolGuid, false, "member at byte 0 "},
        EntryCase{"ReinstalledRaw", [](P &p) { p.ReadSection = ReadSection; }, &gEfiFirmwareVolumeProtocolGuid, true,
                  "member at byte 24 "},
        EntryCase{"ReinstalledStubbed", [](P &) {}, &gEfiFirmwareVolumeProtocolGuid, true, nullptr},
        // The key size and its padding read as one word that is a code
        // address (as stale bytes in the padding can make it): a data member,
        // not scanned.
        EntryCase{"DataMemberLikeCode",
                  [](P &p) {
                    auto code = reinterpret_cast<uintptr_t>(&ReadSection);
                    std::memcpy(&p.KeySize, &code, sizeof code);
                  },
                  &gEfiFirmwareVolumeProtocolGuid, false, nullptr},
        // Only the models' protocols have a known layout: others are not scanned.
        EntryCase{"NotAModelProtocol", [](P &p) { p.ReadSection = ReadSection; }, &kNotAModelProtocol, false, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// The table of model interfaces: one row per protocol, each with a size that
// holds at least one pointer-sized member or is a plain data record.
TEST(ModelInterfaceTable, OneRowPerProtocol) {
  auto rows = emu::modelInterfaces();
  ASSERT_GT(rows.size(), 10u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_GT(rows[i].size, 0u) << rows[i].name;
    EXPECT_EQ(emu::findModelInterface(*rows[i].guid), &rows[i]) << rows[i].name << " has an earlier row";
  }
  EXPECT_EQ(emu::findModelInterface(kNotAModelProtocol), nullptr);
}

}  // namespace
