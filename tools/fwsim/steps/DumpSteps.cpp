// Steps that write the firmware tables the drivers installed to files, in the
// form the usual tools read: an ACPI table as raw bytes (iasl -d, acpidump's
// binary form) and the SMBIOS structures as dmidecode --dump-bin lays them out
// (dmidecode --from-dump). Each writes a "scenario.dump" record, so a scenario
// can expect what was written.
#include "AcpiSupport.h"
#include "Smbios.h"
#include "Step.h"
#include "emu/Text.h"
#include "models/Model.h"

namespace fwsim {

namespace {

void traceDump(BootContext &c, const std::string &what, const std::string &file, const std::vector<uint8_t> *bytes,
               bool written) {
  std::string text = "dump " + what + (bytes ? " (" + std::to_string(bytes->size()) + " bytes)" : " (none)") + " to " +
                     file + (written ? "" : ": not written");
  c.platform.trace().emit("scenario.dump", text,
                          {{"what", what},
                           {"file", file},
                           {"size", bytes ? bytes->size() : 0},
                           {"written", written},
                           {"bytes", bytes ? emu::hexBytes(*bytes) : std::string()}});
}

}  // namespace

void addDumpSteps(StepRegistry &s) {
  //   "dumpAcpi": {"signature": "ASF!", "file": "asf.dat"}
  // The first table installed with that signature; none: nothing is written.
  s["dumpAcpi"] = [](const Node &n, StepInfo &step) -> StepAction {
    n.onlyKeys({"signature", "file"});
    std::string signature = n.at("signature").str(4);
    if (signature.size() != 4) n.at("signature").fail("a four-character ACPI signature");
    std::string file = n.at("file").str(4096);
    step.text = "dump the ACPI table " + signature + " to " + file;
    return [=](BootContext &c) {
      auto tables = need<emu::AcpiSupport>(c.platform, "ACPI support").tablesWithSignature(signature);
      bool written = !tables.empty() && emu::AcpiSupport::writeTableFile(*tables.front(), file);
      traceDump(c, "ACPI " + signature, file, tables.empty() ? nullptr : &tables.front()->bytes, written);
    };
  };
  //   "dumpSmbios": {"file": "smbios.bin"}
  s["dumpSmbios"] = [](const Node &n, StepInfo &step) -> StepAction {
    n.onlyKeys({"file"});
    std::string file = n.at("file").str(4096);
    step.text = "dump the SMBIOS structures to " + file;
    return [=](BootContext &c) {
      auto &smbios = need<emu::Smbios>(c.platform, "SMBIOS");
      auto bytes = smbios.dump();
      traceDump(c, "SMBIOS", file, &bytes, smbios.writeDump(file));
    };
  };
}

}  // namespace fwsim
