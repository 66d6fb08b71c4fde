// What `fwsim run` leaves beside the trace: the report page (--report), the
// files of the boot's tables and memory (--dump) and the Chrome trace
// (--trace chrome). The runner calls these hooks; the writers are in
// Report.cpp, Dump.cpp and ChromeTrace.cpp.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "Report.h"
#include "emu/Platform.h"

namespace CLI {
class App;
}

namespace fwsim {

struct RunOutputs {
  std::string reportFile;  // empty: no report
  std::string dumpDir;     // empty: no dump
  std::string pcapFile;    // empty: no capture file
  bool chromeTrace = false;
  std::string source;  // where the scenario came from, shown in the report
};

// The options of `fwsim run` that fill `outputs` (--report, --dump).
void addOutputOptions(CLI::App &run, RunOutputs &outputs);

// At the end of every boot: the last boot's files go into the dump directory
// itself, those of a boot a reboot ended into boot<N>/ inside it.
void dumpBoot(const RunOutputs &outputs, emu::Platform &platform, bool lastBoot);

// After the checks: the report page and the Chrome trace of the whole run.
// `report` carries the outcomes; its title, source and records are filled here.
void writeRunOutputs(const RunOutputs &outputs, ReportInput report, const std::string &scenarioName,
                     const std::string &description, const std::vector<emu::TraceRecord> &records,
                     std::ostream &traceOut);

}  // namespace fwsim
