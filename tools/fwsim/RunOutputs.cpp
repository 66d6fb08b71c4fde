/*
 * Declares the command-line options for a run's output files and calls the writer of each output
 * that was asked for. An empty path turns its output off. dumpBoot needs a live platform and so
 * runs as each boot ends, while writeRunOutputs works from the collected records after the checks.
 */
#include "RunOutputs.h"

#include <CLI/CLI.hpp>
#include <filesystem>

#include "ChromeTrace.h"
#include "Dump.h"
#include "Json.h"
#include "Pcap.h"

namespace fwsim {

// The parser keeps references to these strings and fills them when it parses, so `outputs` must
// outlive the parsing.
void addOutputOptions(CLI::App &run, RunOutputs &outputs) {
  run.add_option("--report", outputs.reportFile,
                 "Write the run as one self-contained HTML page: a timeline per image and model, the SMBus "
                 "messages decoded, the expectations and every record");
  run.add_option("--dump", outputs.dumpDir,
                 "Write the boot's ACPI tables (for iasl -d), SMBIOS (for dmidecode --from-dump), S3 boot "
                 "script, legacy region and NV store as files into this directory");
  run.add_option("--pcap", outputs.pcapFile,
                 "Write every datagram the ASF controller sent or received (Platform Event Traps, RMCP) as a "
                 "capture file for tshark or Wireshark");
}

void dumpBoot(const RunOutputs &outputs, emu::Platform &platform, bool lastBoot) {
  if (outputs.dumpDir.empty()) return;
  std::filesystem::path dir = outputs.dumpDir;
  // With one reboot, boot 0 goes into boot0/ and boot 1 into the directory itself.
  writeDump(platform, lastBoot ? dir : dir / ("boot" + std::to_string(platform.boot())));
}

void writeRunOutputs(const RunOutputs &outputs, ReportInput report, const std::string &scenarioName,
                     const std::string &description, const std::vector<emu::TraceRecord> &records,
                     std::ostream &traceOut) {
  if (outputs.chromeTrace) writeChromeTrace(traceOut, records, scenarioName);
  // A failed capture throws here, before the report is written.
  if (!outputs.pcapFile.empty())
    if (auto why = writePcap(outputs.pcapFile, records); !why.empty()) throw ScenarioError("", why);
  // Only report work may follow this return.
  if (outputs.reportFile.empty()) return;
  report.title = scenarioName;
  report.description = description;
  report.source = outputs.source;
  report.records = &records;
  if (auto why = writeReport(outputs.reportFile, report); !why.empty()) throw ScenarioError("", why);
}

}  // namespace fwsim
