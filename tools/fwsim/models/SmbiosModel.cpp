// The SMBIOS protocol; no settings.
#include <stdexcept>

#include "Model.h"
#include "models/Smbios.h"

namespace fwsim {

namespace {

// smbios.bin: the structures with an entry point, as dmidecode reads a dump.
void dumpStructures(emu::Platform &p, DumpFiles &d) {
  // With the model switched off there is nothing to dump, and no file is listed.
  auto *smbios = p.find<emu::Smbios>();
  if (!smbios) return;
  // A failed write throws, so the note below is reached for a file that was written.
  if (!smbios->writeDump((d.dir / "smbios.bin").string()))
    throw std::runtime_error("cannot write " + (d.dir / "smbios.bin").string());
  // The count is taken at dump time and covers the structures held then.
  d.noted("smbios.bin", "The " + std::to_string(smbios->structures().size()) +
                            " SMBIOS structure(s) the drivers added, with an entry point at offset 0. Decode: "
                            "dmidecode --from-dump smbios.bin");
}

}  // namespace

// Attaches the SMBIOS protocol, which takes no settings, and hooks up dumpStructures so that the
// structures it collected can be inspected outside the simulator.
ModelSpec smbiosModel() {
  return {.key = "smbios",
          .title = "SMBIOS",
          .hardware = "`SMBIOS_STRUCTURE_PROTOCOL`",
          .settingsDoc = "none",
          .kinds =
              {
                  {"smbios.add",
                   {"bytes", "handle", "length", "size", "status", "strings", "type"},
                   "an SMBIOS structure added"},
              },
          .attach = [](emu::Platform &p) { p.add<emu::Smbios>(); },
          .dump = dumpStructures};
}

}  // namespace fwsim
