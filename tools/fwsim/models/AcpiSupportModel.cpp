// The ACPI support protocol the drivers publish tables through.
//   "acpiSupport": {"setAcpiTableStatus": "EFI_OUT_OF_RESOURCES"}
#include <cctype>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "FaultPlans.h"
#include "Model.h"
#include "Status.h"
#include "models/AcpiSupport.h"

namespace fwsim {

namespace {

// "ASF!" -> "ASF_": letters and digits stay, anything else a shell or a file
// system might mind becomes "_".
std::string tableFileStem(const std::string &signature) {
  // The loop variable is unsigned because isalnum is undefined for negative values other than EOF,
  // which a plain char above 0x7F could be.
  std::string s;
  for (unsigned char c : signature) s += std::isalnum(c) ? static_cast<char>(c) : '_';
  return s.empty() ? "____" : s;
}

// acpi/<SIG>.dat: each installed table, raw; a second table of one signature is <SIG>2.dat.
void dumpTables(emu::Platform &p, DumpFiles &d) {
  // Returning before the directory is created keeps an empty acpi folder out of the dump.
  auto *acpi = p.find<emu::AcpiSupport>();
  if (!acpi || acpi->tables().empty()) return;
  std::filesystem::create_directories(d.dir / "acpi");
  std::map<std::string, int> seen;
  for (auto &t : acpi->tables()) {
    auto stem = tableFileStem(t.signature());
    // Counted by file stem, not by signature, so that two signatures that map to one stem do not
    // overwrite each other: "ASF!" and then "ASF?" give ASF_.dat and ASF_2.dat.
    int n = ++seen[stem];
    auto name = "acpi/" + stem + (n > 1 ? std::to_string(n) : "") + ".dat";
    // A failed write throws before the file is noted, so the dump's list never names a table that
    // could not be written.
    if (!emu::AcpiSupport::writeTableFile(t, (d.dir / name).string()))
      throw std::runtime_error("cannot write " + (d.dir / name).string());
    d.noted(name, "ACPI table \"" + t.signature() + "\" (" + std::to_string(t.bytes.size()) + " bytes, installed by " +
                      t.image + "), raw. Disassemble: iasl -d " + name);
  }
}

}  // namespace

ModelSpec acpiSupportModel() {
  return {.key = "acpiSupport",
          .title = "ACPI support",
          .hardware = "`EFI_ACPI_SUPPORT_PROTOCOL`",
          .settingsDoc = "`setAcpiTableStatus`: a fault plan for `SetAcpiTable`",
          .kinds =
              {
                  {"acpi.publish", {"status", "version"}, "PublishTables"},
                  {"acpi.set-table",
                   {"asf",       "bootOptions", "bytes",  "checksum",  "checksumOk",     "completionCode",
                    "handle",    "iana",        "last",   "length",    "oemParameters",  "offset",
                    "parameter", "records",     "rmcp",   "signature", "specialCommand", "specialCommandName",
                    "status",    "type",        "version"},
                   "SetAcpiTable, with the table installed decoded (ASF! records)"},
              },

          .attach = [](emu::Platform &p) { p.add<emu::AcpiSupport>(); },
          .settings = [](const Node &n) -> PlatformAction {
            // The fault plan is parsed now, while the scenario compiles, and the returned action
            // holds its own copy. A bad plan is therefore reported before a boot starts, and each
            // boot that runs the action gets the same plan.
            n.onlyKeys({"setAcpiTableStatus"});
            if (auto v = n.opt("setAcpiTableStatus")) {
              auto s = parseFaultPlan(*v);
              return [s](emu::Platform &p) { need<emu::AcpiSupport>(p, "ACPI support").failSetAcpiTable(s); };
            }
            // With no setting given, an action that does nothing is returned rather than an empty
            // std::function, which would throw when called.
            return [](emu::Platform &) {};
          },
          .dump = dumpTables};
}

}  // namespace fwsim
