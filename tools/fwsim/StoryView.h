// The default view of `fwsim run`: what an engineer wants first. A header
// naming the scenario and the machine; each step with what the drivers did
// under it (messages on the bus, writes, variables set, protocols and tables
// published, events, failures), routine bookkeeping folded into one count per
// step (pool, look-ups, reads, driver-binding probes that refuse, the
// platform's own set-up); at the end one line per driver. The full trace is
// `--trace text`.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "Scenario.h"

namespace fwsim {

class StoryView {
 public:
  StoryView(std::ostream &out, bool colour) : out_(out), colour_(colour) {}

  void header(const CompiledScenario &s);
  // Every record of the run, in order, addresses already named.
  void record(const emu::TraceRecord &r);
  // One line per image that did something, then the machine's own count.
  void summary();

  // Whether a record is routine bookkeeping (folded) rather than part of the story.
  static bool routine(const emu::TraceRecord &r);

 private:
  void foldLine();
  std::string paint(const char *code, const std::string &text) const;

  std::ostream &out_;
  bool colour_;
  bool inStep_ = false;
  uint32_t boot_ = 0;
  std::map<std::string, size_t> folded_;  // routine records since the last shown line, by what they are
  struct Driver {
    std::map<std::string, size_t> kinds;
    std::string exit;
  };
  std::map<std::string, Driver> drivers_;
  std::vector<std::string> driverOrder_;
};

}  // namespace fwsim
