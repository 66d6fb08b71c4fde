/*
 * Renders the program's own tables as documentation, in Markdown or plain text. Each of the three
 * table functions walks its table in the order it is stored and returns the whole section as one
 * string, without sorting or caching. The begin and end functions give the HTML comments that mark
 * such a section in a document.
 */
#include "Reference.h"

#include <sstream>
#include <vector>

#include "RegisterExpectation.h"
#include "TraceKinds.h"
#include "models/Model.h"

namespace fwsim {

namespace {

std::string fieldList(const TraceKind &k, bool markdown) {
  std::string out;
  // Fields a and b give "a, b" as text and "`a`, `b`" as Markdown.
  for (auto &f : k.fields) out += (out.empty() ? "" : ", ") + (markdown ? "`" + f + "`" : f);
  return out.empty() ? "(none)" : out;
}

// One kind table: a heading, then each kind with its fields and meaning.
void kindTable(std::ostream &out, const std::string &heading, const std::vector<TraceKind> &kinds, ReferenceFormat f) {
  // A model that declares no kinds gets no heading in either format.
  if (kinds.empty()) return;
  if (f == ReferenceFormat::Markdown) {
    out << "\n### " << heading << "\n\n| kind | data fields | meaning |\n|---|---|---|\n";
    // The meaning goes out unescaped, so its text must be valid inside a Markdown table cell.
    for (auto &k : kinds) out << "| `" << k.kind << "` | " << fieldList(k, true) << " | " << k.meaning << " |\n";
    return;
  }
  out << heading << ":\n";
  for (auto &k : kinds) out << "  " << k.kind << "  " << k.meaning << "\n      data: " << fieldList(k, false) << '\n';
}

}  // namespace

std::string referenceBegin(const std::string &topic) {
  return "<!-- generated: `fwsim list " + topic + " --markdown` prints this section; edit the tables it comes from -->";
}
std::string referenceEnd(const std::string &topic) { return "<!-- end of `fwsim list " + topic + "` -->"; }

std::string modelsReference(ReferenceFormat f) {
  std::ostringstream out;
  if (f == ReferenceFormat::Markdown) {
    out << "| model | protocol / hardware | settings |\n|---|---|---|\n";
    for (auto &m : modelTable()) out << "| `" << m.key << "` | " << m.hardware << " | " << m.settingsDoc << " |\n";
  } else {
    for (auto &m : modelTable()) out << m.key << "  " << m.hardware << "\n    settings: " << m.settingsDoc << '\n';
  }
  return out.str();
}

std::string registersReference(ReferenceFormat f) {
  std::ostringstream out;
  if (f == ReferenceFormat::Markdown) {
    out << "| form | register |\n|---|---|\n";
    for (auto *r : readableRegisters()) {
      // A "|" inside a table cell is escaped.
      std::string form;
      // Markdown tables split cells at a bare "|" even inside backquotes: the PCI form's "1 | 2 |
      // 4" would spill into extra columns, so it is written "1 \| 2 \| 4".
      for (char c : r->form) form += c == '|' ? std::string("\\|") : std::string(1, c);
      out << "| `" << form << "` | " << r->meaning << " |\n";
    }
  } else {
    for (auto *r : readableRegisters()) out << "{\"register\": " << r->form << "}\n    " << r->meaning << '\n';
  }
  return out.str();
}

std::string kindsReference(ReferenceFormat f) {
  std::ostringstream out;
  kindTable(out, "The platform", coreTraceKinds(), f);
  for (auto &m : modelTable())
    kindTable(out, f == ReferenceFormat::Markdown ? "`" + m.key + "`: " + m.title : m.key + " (" + m.title + ")",
              m.kinds, f);
  return out.str();
}

}  // namespace fwsim
