// The fwsim command line, callable in-process (tests run it with their own
// streams). FwsimMain.cpp only hands over argv.
#pragma once

#include <iostream>
#include <string>
#include <vector>

namespace fwsim {

struct CommandLineIo {
  std::istream &in = std::cin;
  std::ostream &out = std::cout;
  std::ostream &err = std::cerr;
  bool outIsTerminal = false;  // for --color auto
};

// Exit status: 0 success, 1 a failed expectation (or a violation), 2 a usage
// or scenario error. `args` starts with the program name.
int runCommandLine(const std::vector<std::string> &args, CommandLineIo io);

}  // namespace fwsim
