/*
 * Delivers a status code to the installed listeners and collects their answers. Each report is
 * counted and traced, then made with the TPL raised, and the old level is restored afterwards. The
 * handle list is taken once, before the first call, and each interface is looked up again just
 * before its turn.
 */
#include "StatusCode.h"

#include <algorithm>

#include "emu/Concat.h"
#include "emu/Guid.h"
#include "emu/ImageCalls.h"
#include "emu/Text.h"

namespace emu {

namespace {

std::string typeText(uint32_t type) {
  // Only the type bits choose the name, so 0x80000002, an error with a severity in its top bits,
  // still reads "error".
  switch (type & EFI_STATUS_CODE_TYPE_MASK) {
    case EFI_PROGRESS_CODE: return "progress";
    case EFI_ERROR_CODE: return "error";
    case EFI_DEBUG_CODE: return "debug";
    default: return "type " + hex(type & EFI_STATUS_CODE_TYPE_MASK, 2);
  }
}

}  // namespace

StatusCode::StatusCode(Platform &p) : p_(p) {}

std::vector<EFI_STATUS> StatusCode::report(uint32_t type, uint32_t value, EFI_TPL tpl) {
  ++reports_;
  std::vector<EFI_HANDLE> handles = p_.handlesWith(gStatusCodeListenerProtocolGuid);
  // Raising must not lower the level: a request for 8 while running at 16 is delivered at 16.
  EFI_TPL level = std::max(tpl, p_.currentTpl());
  if (p_.trace().admit("statuscode.report"))
    p_.trace().emit("statuscode.report",
                    concat("report ", typeText(type), " code ", hex(value, 8), " (type ", hex(type, 8), ") at TPL ",
                           std::to_string(level), " to ", std::to_string(handles.size()), " listener(s)"),
                    {{"type", type}, {"value", value}, {"tpl", level}, {"listeners", handles.size()}}, "platform");

  std::vector<EFI_STATUS> results;
  EFI_TPL old = p_.raiseTpl(level);
  for (EFI_HANDLE h : handles) {
    auto *iface = static_cast<STATUS_CODE_LISTENER_PROTOCOL *>(p_.handleProtocol(h, gStatusCodeListenerProtocolGuid));
    // A skipped handle adds no result, so the returned vector can be shorter than the traced
    // listener count, and its indexes need not match the handles.
    if (iface == nullptr || iface->Listener == nullptr) continue;
    EFI_STATUS st =
        callImage(iface->Listener, static_cast<VOID *>(iface), type, value, UINT32{0},
                  static_cast<const EFI_GUID *>(nullptr), static_cast<const EFI_STATUS_CODE_DATA *>(nullptr));
    results.push_back(st);
    if (p_.trace().admit("statuscode.listener"))
      p_.trace().emit("statuscode.listener",
                      concat("listener for ", typeText(type), " code ", hex(value, 8), " -> ", statusName(st)),
                      {{"type", type}, {"value", value}, {"status", statusName(st)}},
                      p_.imageAt(reinterpret_cast<const void *>(iface->Listener)));
  }
  p_.restoreTpl(old);
  return results;
}

}  // namespace emu
