// fwsim: boots the driver images on the emulated platform and shows, decoded,
// what they did. The command line is in Cli.cpp.
#include <unistd.h>

#include "Cli.h"

int main(int argc, char **argv) {
  std::vector<std::string> args(argv, argv + argc);
  return fwsim::runCommandLine(args, {.outIsTerminal = isatty(STDOUT_FILENO) != 0});
}
