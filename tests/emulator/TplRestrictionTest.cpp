// The TPL restrictions on boot and runtime services: a call at the highest TPL
// a service allows is quiet, one level above it is a "tpl.restricted"
// violation naming the service (and the call still goes ahead).
#include <functional>
#include <string>

#include "PlatformTest.h"

namespace {

// Calls each listed service twice, first at the highest TPL it allows and then one level higher,
// and looks at the "tpl.restricted" violations each call leaves behind. The table supplies the
// service name, its limit and a small lambda that makes the call; callAt raises the TPL around
// that lambda and collects the result. The lambdas ignore the returned status, so their arguments
// need not make the service succeed.
constexpr EFI_GUID kVendor = {0x5E1C7A20, 0x3B4D, 0x4F6E, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8}};

struct RestrictedService {
  // Serves as the test name suffix too, so it must be unique in the table and hold only characters
  // that GoogleTest accepts in a name.
  const char *service;
  // The test also uses this value plus one, which need not be a named level: TPL_CALLBACK is 8, so
  // the call above it runs at 9.
  EFI_TPL highest;
  std::function<void(emu::Platform &)> call;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RestrictedService. Without it a failing case would print the struct as raw bytes.
void PrintTo(const RestrictedService &c, std::ostream *os) { *os << c.service; }

class TplRestrictions : public PlatformTest, public ::testing::WithParamInterface<RestrictedService> {
 protected:
  // Calls the service at `tpl`; returns the restriction violations it caused.
  std::vector<emu::Violation> callAt(EFI_TPL tpl) {
    // UEFI allows raising only to the same or a higher level, so tpl must not be below the level
    // the test is running at.
    EFI_TPL old = platform.raiseTpl(tpl);
    GetParam().call(platform);
    // Restored before the violations are collected, so that the second callAt in a test starts
    // from the same level as the first.
    platform.restoreTpl(old);
    // Asks for this kind alone, so a violation of another kind does not count against the service.
    return platform.takeViolations("tpl.restricted");
  }
};

TEST_P(TplRestrictions, AllowedUpToItsLevelAndAViolationAbove) {
  EXPECT_TRUE(callAt(GetParam().highest).empty());
  auto above = callAt(GetParam().highest + 1);
  // Has to be an ASSERT, because the next line reads above[0], which does not exist in an empty
  // list.
  ASSERT_FALSE(above.empty());
  EXPECT_NE(above[0].message.find(GetParam().service), std::string::npos) << above[0].message;
}

// Three limits appear: TPL_NOTIFY (16, tried again at 17), TPL_CALLBACK (8, then 9) and
// TPL_APPLICATION (4, then 5).
INSTANTIATE_TEST_SUITE_P(
    Services, TplRestrictions,
    ::testing::Values(RestrictedService{"AllocatePool", TPL_NOTIFY,
                                        [](emu::Platform &p) {
                                          void *b = nullptr;
                                          p.bootServices()->AllocatePool(EfiBootServicesData, 16, &b);
                                        }},
                      RestrictedService{"CreateEvent", TPL_NOTIFY,
                                        [](emu::Platform &p) {
                                          EFI_EVENT e = nullptr;
                                          // Type 0 asks for an event without a notification
                                          // function, so the zero notify TPL and the null function
                                          // are acceptable.
                                          p.bootServices()->CreateEvent(0, 0, nullptr, nullptr, &e);
                                        }},
                      RestrictedService{"InstallProtocolInterface", TPL_NOTIFY,
                                        [](emu::Platform &p) {
                                          // Static because nothing here uninstalls the interface:
                                          // the installed pointer must outlive this lambda.
                                          static int iface;
                                          // A null handle asks for a new one. The second call thus
                                          // installs on a handle of its own and does not repeat
                                          // the same GUID on the first.
                                          EFI_HANDLE h = nullptr;
                                          p.bootServices()->InstallProtocolInterface(&h, &kVendor, EFI_NATIVE_INTERFACE,
                                                                                     &iface);
                                        }},
                      RestrictedService{"LocateProtocol", TPL_NOTIFY,
                                        [](emu::Platform &p) {
                                          void *i = nullptr;
                                          p.bootServices()->LocateProtocol(&kVendor, nullptr, &i);
                                        }},
                      RestrictedService{"LoadImage", TPL_CALLBACK,
                                        [](emu::Platform &p) {
                                          EFI_HANDLE h = nullptr;
                                          // There is no parent, device path or source buffer,
                                          // hence nothing to load; the case needs only the call
                                          // itself.
                                          p.bootServices()->LoadImage(FALSE, nullptr, nullptr, nullptr, 0, &h);
                                        }},
                      RestrictedService{"ConnectController", TPL_CALLBACK,
                                        [](emu::Platform &p) {
                                          p.bootServices()->ConnectController(nullptr, nullptr, nullptr, FALSE);
                                        }},
                      RestrictedService{"GetVariable", TPL_CALLBACK,
                                        [](emu::Platform &p) {
                                          UINT8 b[4];
                                          UINTN n = sizeof b;
                                          p.runtimeServices()->GetVariable(u"X", &kVendor, nullptr, &n, b);
                                        }},
                      RestrictedService{"SetVariable", TPL_CALLBACK,
                                        [](emu::Platform &p) {
                                          UINT8 b = 1;
                                          p.runtimeServices()->SetVariable(u"X", &kVendor, 7, 1, &b);
                                        }},
                      RestrictedService{"WaitForEvent", TPL_APPLICATION,
                                        [](emu::Platform &p) {
                                          UINTN index = 0;
                                          // Passing zero events leaves the call nothing to block
                                          // on, so the test cannot hang here.
                                          p.bootServices()->WaitForEvent(0, nullptr, &index);
                                        }}),
    [](const auto &info) { return std::string(info.param.service); });

}  // namespace
