// A run in the Trace Event Format (the JSON that chrome://tracing, Perfetto
// and other trace viewers open), with the report's lanes as threads.
//
// Time is the record's position in the run: record n of the run sits at n
// microseconds. The emulated platform has no clock worth drawing; order is
// what the viewer then shows.
//   - model lanes: one complete event per record, named by its label
//     (the decoded SMBus message, the ACPI table, ...), the record in args;
//   - image lanes: one complete event per run of consecutive records the
//     image caused, and its entry point from image.start to image.exit;
//   - scenario steps and boots: global instant events.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "emu/Trace.h"

namespace fwsim {

void writeChromeTrace(std::ostream &out, const std::vector<emu::TraceRecord> &records, const std::string &title);

}  // namespace fwsim
