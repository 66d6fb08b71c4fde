// UEFI variables: the store and the GetVariable / SetVariable /
// GetNextVariableName contract of the UEFI specification.
#include "PlatformImpl.h"
#include "emu/Concat.h"

namespace emu {

namespace {
// The terminator counts towards this limit, so the longest accepted name has 1023 characters.
constexpr size_t kMaxNameChars = 1024;
constexpr size_t kMaxVariableBytes = 0x10000;  // name + data of one variable
constexpr uint32_t kKnownAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The name up to its terminator; nullopt when none within the limit.
std::optional<std::u16string> readName(const CHAR16 *name) {
  // Reads one character at a time and stops at the terminator, so nothing after it is touched.
  // With 1024 non-zero characters the loop runs out and the caller gets nullopt, which both
  // services answer with EFI_INVALID_PARAMETER.
  std::u16string s;
  for (size_t i = 0; i < kMaxNameChars; ++i) {
    if (name[i] == 0) return s;
    s.push_back(name[i]);
  }
  return std::nullopt;
}

std::string shownName(const std::u16string &name) { return "\"" + toUtf8(name) + "\""; }
}  // namespace

// The pointer refers to the stored element itself, so do not keep it across a later set or erase.
const StoredVariable *VariableStore::find(const std::u16string &name, const EFI_GUID &guid) const {
  for (const auto &v : vars_)
    if (v.name == name && v.guid == guid) return &v;
  return nullptr;
}

// Replacing in place keeps the variable's position, and a new one goes to the end.
// getNextVariableName walks this order, so rewriting a variable during an enumeration does not
// disturb it.
void VariableStore::set(const std::u16string &name, const EFI_GUID &guid, uint32_t attributes,
                        std::vector<uint8_t> data) {
  for (auto &v : vars_) {
    if (v.name == name && v.guid == guid) {
      v.attributes = attributes;
      v.data = std::move(data);
      return;
    }
  }
  vars_.push_back({.name = name, .guid = guid, .attributes = attributes, .data = std::move(data)});
}

void VariableStore::set(const std::u16string &name, const EFI_GUID &guid, uint32_t attributes,
                        std::span<const uint8_t> data) {
  for (auto &v : vars_) {
    if (v.name == name && v.guid == guid) {
      v.attributes = attributes;
      v.data.assign(data.begin(), data.end());  // in place: the old value's storage is reused
      return;
    }
  }
  vars_.push_back({.name = name, .guid = guid, .attributes = attributes, .data = {data.begin(), data.end()}});
}

// Later variables move down one place. The result tells setVariable whether there was anything to
// delete.
bool VariableStore::erase(const std::u16string &name, const EFI_GUID &guid) {
  auto n = std::erase_if(vars_, [&](const StoredVariable &v) { return v.name == name && v.guid == guid; });
  return n != 0;
}

// The first check that fails decides the status. Outputs are written before the trace is built,
// and each outcome reaches the trace code.
EFI_STATUS Platform::Impl::getVariable(const CHAR16 *name, const EFI_GUID *guid, uint32_t *attrs, UINTN *size,
                                       void *data) {
  EFI_STATUS st = EFI_SUCCESS;
  std::optional<std::u16string> n = name ? readName(name) : std::nullopt;
  const StoredVariable *v = nullptr;
  if (!n || guid == nullptr || size == nullptr) {
    st = EFI_INVALID_PARAMETER;
  } else if (auto f = faults.onGetVariable(*n, [&] { return "GetVariable " + shownName(*n); })) {
    st = *f;
  } else if (n->empty() || (v = variables.find(*n, *guid)) == nullptr) {
    // An empty name is simply not found here, while setVariable rejects it as invalid. The look-up
    // assigns v inside the condition, for the branches below and the trace.
    st = EFI_NOT_FOUND;
  } else if (*size < v->data.size()) {
    *size = v->data.size();
    // Size is compared before the buffer is checked, so a query with size 0 and a null buffer
    // learns the size needed: for 16 stored bytes, *size becomes 16 and no data is copied.
    st = EFI_BUFFER_TOO_SMALL;
  } else if (data == nullptr) {
    st = EFI_INVALID_PARAMETER;  // the size is not too small and there is no buffer
  } else {
    std::memcpy(data, v->data.data(), v->data.size());
    *size = v->data.size();
  }
  // Attributes are also reported when the buffer is too small, so a size query gets them too.
  if (v != nullptr && attrs != nullptr && (st == EFI_SUCCESS || st == EFI_BUFFER_TOO_SMALL)) *attrs = v->attributes;
  if (!tracing("variable.get")) return st;
  std::string shown = n ? shownName(*n) : std::string("(null name)");
  using V = TraceData::Value;
  // The size traced is the value after the call, the needed or actual size, not what the caller
  // passed in.
  TraceData j = {{"name", n ? V(toUtf8(*n)) : V(nullptr)},
                 {"guid", guid},
                 {"attributes", v ? V(v->attributes) : V(nullptr)},
                 {"size", size ? V(*size) : V(nullptr)},
                 {"status", statusName(st)}};
  // Added, not listed: a braced list's values are copied, and this one holds a whole variable.
  j.add("data", st == EFI_SUCCESS ? HexBytes{v->data} : HexBytes{});
  std::string text = concat(shown, " ", guid ? guidText(*guid) : "(null GUID)", " -> ", statusName(st));
  if (st == EFI_SUCCESS)
    text +=
        " attr " + hex(v->attributes, 0) + " size " + std::to_string(v->data.size()) + " [" + hexPreview(v->data) + "]";
  if (st == EFI_BUFFER_TOO_SMALL) text += " (needs " + std::to_string(*size) + ")";
  emit("variable.get", std::move(text), std::move(j));
  return st;
}

EFI_STATUS Platform::Impl::setVariable(const CHAR16 *name, const EFI_GUID *guid, uint32_t attrs, UINTN size,
                                       const void *data) {
  EFI_STATUS st = EFI_SUCCESS;
  std::optional<std::u16string> n = name ? readName(name) : std::nullopt;
  bool deleting = size == 0 || (attrs & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) == 0;
  const StoredVariable *existing = (n && guid) ? variables.find(*n, *guid) : nullptr;
  if (!n || n->empty() || guid == nullptr || (size != 0 && data == nullptr)) {
    st = EFI_INVALID_PARAMETER;
  } else if ((attrs & ~kKnownAttributes) != 0) {
    st = EFI_INVALID_PARAMETER;  // authenticated, append and hardware-error variables are not provided
  } else if ((attrs & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (attrs & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    st = EFI_INVALID_PARAMETER;  // runtime access needs boot-service access
  } else if (size + n->size() * 2 + 2 > kMaxVariableBytes) {
    st = EFI_INVALID_PARAMETER;
  } else if (auto f = faults.onSetVariable(*n, [&] { return "SetVariable " + shownName(*n); })) {
    st = *f;
  } else if (existing != nullptr && (attrs & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) != 0 &&
             attrs != existing->attributes) {
    st = EFI_INVALID_PARAMETER;  // an existing variable keeps its attributes
  } else if (deleting) {
    if (!variables.erase(*n, *guid)) st = EFI_NOT_FOUND;
  } else {
    variables.set(*n, *guid, attrs, std::span(static_cast<const uint8_t *>(data), size));
  }
  // A run that keeps no records builds none of this (a driver may persist
  // a variable at every error it reports).
  if (!tracing("variable.set")) return st;
  std::vector<uint8_t> bytes;
  if (data != nullptr && size <= kMaxVariableBytes) {
    const auto *p = static_cast<const uint8_t *>(data);
    bytes.assign(p, p + size);
  }
  std::string shownData = deleting ? std::string(" (delete)") : concat(" [", hexPreview(bytes), "]");
  std::string text = concat(n ? shownName(*n) : "(null name)", " ", guid ? guidText(*guid) : "(null GUID)", " attr ",
                            hex(attrs, 0), " size ", std::to_string(size), shownData, " -> ", statusName(st));
  using V = TraceData::Value;
  TraceData d = {{"name", n ? V(toUtf8(*n)) : V(nullptr)},
                 {"guid", guid},
                 {"attributes", attrs},
                 {"size", size},
                 {"delete", deleting},
                 {"status", statusName(st)}};
  d.add("data", HexBytes{std::move(bytes)});  // moved in: a braced list's values are copied
  emit("variable.set", std::move(text), std::move(d));
  return st;
}

// No position is kept between calls: the caller's buffer holds the previous name and GUID, and the
// next variable in store order replaces them.
EFI_STATUS Platform::Impl::getNextVariableName(UINTN *size, CHAR16 *name, EFI_GUID *guid) {
  if (size == nullptr || name == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  // The name passed in must be terminated within the buffer size given.
  std::u16string current;
  bool terminated = false;
  // *size is in bytes, so 7 covers three whole characters.
  for (size_t i = 0; i < *size / 2 && i < kMaxNameChars; ++i) {
    if (name[i] == 0) {
      terminated = true;
      break;
    }
    current.push_back(name[i]);
  }
  if (!terminated) return EFI_INVALID_PARAMETER;
  const auto &all = variables.all();
  size_t next = 0;
  // An empty name starts the enumeration at the first variable, and the GUID passed in is then
  // ignored.
  if (!current.empty()) {
    auto it = std::find_if(all.begin(), all.end(),
                           [&](const StoredVariable &v) { return v.name == current && v.guid == *guid; });
    // A caller that deletes the variable it was just given ends up here if it continues from that
    // name.
    if (it == all.end()) return EFI_INVALID_PARAMETER;  // not an existing variable
    next = static_cast<size_t>(it - all.begin()) + 1;
  }
  if (next >= all.size()) return EFI_NOT_FOUND;
  const auto &v = all[next];
  UINTN need = (v.name.size() + 1) * 2;
  if (*size < need) {
    *size = need;
    // Name and GUID are left alone, so the caller can enlarge the buffer and repeat the call from
    // the same previous name.
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(name, v.name.c_str(), need);
  *guid = v.guid;
  *size = need;
  return EFI_SUCCESS;
}

}  // namespace emu
