// The report page of a run: one self-contained HTML file (its script, styles
// and the run's records inside; nothing fetched) showing the boot as a
// timeline with a lane per image and per model, the scenario's steps as
// landmarks, the decoded SMBus traffic, faults and violations marked, the
// expectations with their outcome, and every record on hover or click.
#pragma once

#include <string>
#include <vector>

#include "emu/Trace.h"

namespace fwsim {

struct ExpectationOutcome {
  std::string text;     // what it checks
  std::string failure;  // why it failed; empty when met
};

struct ReportInput {
  std::string title;                                       // the scenario's name
  std::string description;                                 // the scenario's description
  std::string source;                                      // the file or built-in it came from
  const std::vector<emu::TraceRecord> *records = nullptr;  // every boot of the run, in order
  std::vector<ExpectationOutcome> expectations;
  std::vector<std::string> unexpectedViolations;  // violations that failed the run, one line each
  bool passed = true;
};

std::string renderReport(const ReportInput &in);

// Writes the page; returns "" or a one-line reason.
std::string writeReport(const std::string &path, const ReportInput &in);

}  // namespace fwsim
