/*
 * Turns "register" and "variable" expectations into checks that read the platform once the last
 * boot has ended. Compiling validates the scenario's fields, so a malformed expectation is
 * rejected before the run starts. For a register, the one form whose key is present compiles the
 * node into a name, a width and a read function, and the check masks and compares what that
 * function returns. A check returns an empty string when met, otherwise the reason it was missed.
 */
#include "RegisterExpectation.h"

#include <algorithm>
#include <cstdio>

#include "Status.h"
#include "emu/Bus.h"
#include "emu/Variables.h"

namespace fwsim {

namespace {

// PCI configuration space of any function: {"pci": "BB:DD.F", "offset": n, "width": 1|2|4}.
RegisterRead pciRegister(const Node &r) {
  auto n = r.at("pci");
  unsigned bus = 0, device = 0, function = 0, width = 4;
  char tail = 0;
  auto text = n.str(16);
  // The trailing %c catches leftovers: "02:00.0" converts three items and passes, while "02:00.0x"
  // converts four and is refused.
  if (std::sscanf(text.c_str(), "%x:%x.%x%c", &bus, &device, &function, &tail) != 3 || bus > 255 || device > 31 ||
      function > 7)
    n.fail("a PCI function as \"bus:device.function\" in hex, e.g. \"02:00.0\"");
  if (auto w = r.opt("width")) {
    // The range still lets 3 through, so it is refused separately.
    width = static_cast<unsigned>(w->u64(1, 4));
    if (width == 3) w->fail("1, 2 or 4");
  }
  // The limit keeps the whole read inside the 4096 bytes of configuration space: with width 4 the
  // highest offset accepted is 0xFFC.
  auto reg = static_cast<uint16_t>(r.at("offset").u64(0, 0x1000 - width));
  if (reg % width) r.at("offset").fail("an offset aligned to the width");
  emu::PciAddress at{static_cast<uint8_t>(bus), static_cast<uint8_t>(device), static_cast<uint8_t>(function)};
  char name[40];
  std::snprintf(name, sizeof name, "%02X:%02X.%X reg 0x%03X", bus, device, function, reg);
  // The read function runs long after this call has returned, so it captures its values by copy.
  return {name, width, [at, reg, width](const emu::Platform &p, std::string &why) -> std::optional<uint32_t> {
            auto *fn = const_cast<emu::Platform &>(p).pci().at(at);
            if (!fn) {
              why = "no PCI function there";
              return std::nullopt;
            }
            // Only a model built on PciConfigSpace can be peeked. Any other function makes the
            // expectation miss with a reason instead of ending the run.
            auto *space = dynamic_cast<const emu::PciConfigSpace *>(fn);
            if (!space) {
              why = "its model keeps no configuration space that can be read back";
              return std::nullopt;
            }
            return space->peek(reg, width);
          }};
}

const ReadableRegister kPci = {
    .key = "pci",
    .extraKeys = {"offset", "width"},
    .form = "{\"pci\": \"BB:DD.F\", \"offset\": n, \"width\": 1 | 2 | 4, \"value\", \"mask\"}",
    .meaning =
        "PCI configuration space of a function (bus, device, function in hex; "
        "`width` default 4, `offset` aligned to it)",
    .compile = pciRegister};

// Pads to two digits per byte: 0x1F with width 2 prints as "0x001F".
std::string hex(uint32_t v, unsigned width) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%0*X", static_cast<int>(2 * width), v);
  return b;
}

}  // namespace

// The pointers refer to entries of the model table itself, so they are good only as long as that
// table is.
std::vector<const ReadableRegister *> readableRegisters() {
  std::vector<const ReadableRegister *> all = {&kPci};
  for (auto &m : modelTable())
    for (auto &r : m.registers) all.push_back(&r);
  return all;
}

CompiledScenario::Expectation compileRegisterExpectation(const Node &e) {
  auto r = e.at("register");
  auto forms = readableRegisters();
  // Exactly one form's key, and only the keys that form takes.
  const ReadableRegister *form = nullptr;
  std::string names;
  int given = 0;
  for (auto *f : forms) {
    names += (names.empty() ? "\"" : ", \"") + f->key + "\"";
    // Counting the matches refuses both no form and two forms at once; past the check below,
    // `form` is never null.
    if (r.has(f->key)) form = f, ++given;
  }
  if (given != 1) r.fail("one of " + names + " with a \"value\"");
  for (auto &k : r.keys()) {
    bool own = k == form->key || k == "value" || k == "mask" ||
               std::find(form->extraKeys.begin(), form->extraKeys.end(), k) != form->extraKeys.end();
    if (own) continue;
    // A key that belongs to another form, such as "width" on a form without it, gets a message of
    // its own rather than "unknown field".
    bool other = std::any_of(forms.begin(), forms.end(), [&](auto *f) {
      return std::find(f->extraKeys.begin(), f->extraKeys.end(), k) != f->extraKeys.end();
    });
    if (other) r.at(k).fail("no " + k + ": a \"" + form->key + "\" register takes none");
    std::string known = form->key;
    for (auto &x : form->extraKeys) known += ", " + x;
    throw ScenarioError(r.path() + "." + k, "unknown field (known here: " + known + ", value, mask)");
  }
  RegisterRead reg = form->compile(r);
  unsigned width = reg.width;
  // Width 2 gives (1 << 16) - 1 = 0xFFFF. Width 4 is set apart because shifting a 32-bit value by
  // 32 is undefined.
  uint32_t all = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  auto value = static_cast<uint32_t>(r.at("value").u64(0, all));
  uint32_t mask = r.opt("mask") ? static_cast<uint32_t>(r.at("mask").u64(0, all)) : all;
  // The check compares the masked register with `value`, so a value of 0x10 under a mask of 0x0F
  // could never be met.
  if (value & ~mask) r.at("value").fail("a value within the mask");
  std::string text =
      reg.name + (mask == all ? " is " + hex(value, width) : " & " + hex(mask, width) + " is " + hex(value, width)) +
      " at the end";
  return {text,
          false,
          [read = reg.read, value, mask, width](const std::vector<emu::TraceRecord> &,
                                                const emu::Platform &p) -> std::string {
            std::string why;
            auto v = read(p, why);
            // A read that returns nothing must also fill `why`, since an empty string here would
            // count as met.
            if (!v) return why;
            if ((*v & mask) == value) return "";
            // Shows the whole register, including the bits outside the mask.
            return "it is " + hex(*v, width);
          },
          e.path(),
          nullptr,
          {}};
}

// {"variable": {"name", "guid", "data", "attributes", "absent"}}: the
// variable's state at the end of the run.
CompiledScenario::Expectation compileVariableExpectation(const Node &e) {
  e.onlyKeys({"variable"});
  auto v = e.at("variable");
  v.onlyKeys({"name", "guid", "data", "absent", "attributes"});
  auto name = readVariableName(v.at("name"));
  auto nameText = v.at("name").str();
  auto guid = readGuid(v.at("guid"));
  bool absent = v.opt("absent") && v.at("absent").boolean();
  // Optional, so that a field left out (not checked) differs from one given as empty or zero:
  // "attributes": 0 demands exactly 0.
  std::optional<std::vector<uint8_t>> data;
  if (auto d = v.opt("data")) data = d->bytes(64 * 1024);
  std::optional<uint32_t> attrs;
  if (auto a = v.opt("attributes")) attrs = static_cast<uint32_t>(a->u64(0, 7));
  std::string text = "variable \"" + nameText + "\" " + (absent ? "absent" : "present") + " at the end";
  return {text,
          false,
          [=](const std::vector<emu::TraceRecord> &, const emu::Platform &p) -> std::string {
            auto *var = const_cast<emu::Platform &>(p).variables().find(name, guid);
            // With "absent" set, existence alone decides, and any "data" or "attributes" given are
            // not compared.
            if (absent) return var ? "it exists (" + std::to_string(var->data.size()) + " bytes)" : "";
            if (!var) return "it does not exist";
            // Attributes are compared first, so a variable wrong in both reports only its
            // attributes.
            if (attrs && var->attributes != *attrs) return "attributes are " + std::to_string(var->attributes);
            if (data && var->data != *data) {
              std::string hex;
              // Two hex digits, a space and the terminator.
              char b[4];
              for (auto x : var->data) {
                snprintf(b, sizeof b, "%02X ", x);
                hex += b;
              }
              return "data is " + hex;
            }
            return "";
          },
          e.path(),
          nullptr,
          {}};
}

}  // namespace fwsim
