// fwsim's commands:
//
//   fwsim run [SCENARIO.json] [--builtin NAME] [--trace text|jsonl|chrome] [--nvram FILE]
//             [--report FILE.html] [--dump DIR]
//   fwsim list
//
// Exit status: 0 success, 1 a failed expectation (or a violation), 2 a usage
// or scenario error.
#include "Cli.h"

#include <CLI/CLI.hpp>

#include "Builtin.h"
#include "ImageKindOption.h"
#include "Json.h"
#include "Runner.h"
#include "emu/Platform.h"

#ifndef FWSIM_VERSION
#define FWSIM_VERSION "0.1.0"
#endif

namespace fwsim {

namespace {

int listCommand(std::ostream &out) {
  out << "Built-in scenarios:\n";
  for (auto &b : builtinScenarios()) {
    std::string description;
    try {
      auto j = parseBounded(b.json);
      description = j.value("description", "");
    } catch (const std::exception &) {
    }
    out << "  " << b.name << (description.empty() ? "" : "  " + description) << '\n';
  }
  listImagesByKind(out);
  return 0;
}

}  // namespace

int runCommandLine(const std::vector<std::string> &args, CommandLineIo io) {
  CLI::App app{"fwsim: boot the firmware driver images on the emulated UEFI platform and show what they did"};
  app.set_version_flag("--version", std::string("fwsim ") + FWSIM_VERSION);
  app.name(args.empty() ? std::string("fwsim") : args[0]);
  app.require_subcommand(1);

  auto *run = app.add_subcommand("run", "Run a scenario (the built-in default boot when none is given)");
  std::string scenarioFile, builtin, traceFormat = "text", nvram, colour = "auto", imageDir;
  std::vector<std::string> only;
  bool quiet = false, detail = false;
  run->add_option("scenario", scenarioFile, "Scenario file (JSON, see docs/scenario-format.md)");
  run->add_option("--builtin", builtin, "Run a built-in scenario by name (see `fwsim list`)");
  run->add_option("--trace", traceFormat,
                  "Trace output: text (decoded, one line per effect), jsonl, or chrome (Trace Event Format for "
                  "trace viewers, written when the run ends)")
      ->check(CLI::IsMember({"text", "jsonl", "chrome"}));
  RunOutputs outputs;
  addOutputOptions(*run, outputs);
  run->add_option("--nvram", nvram,
                  "Non-volatile store file: loaded before the boot (if it exists) and saved after, "
                  "so that two runs are two boots");
  run->add_option("--color", colour, "Colour the text trace: auto (on a terminal), always, never")
      ->check(CLI::IsMember({"auto", "always", "never"}));
  run->add_option("--only", only, "Show only records whose kind starts with this prefix (repeatable)");
  run->add_flag("-q,--quiet", quiet, "Print nothing but failed expectations");
  run->add_flag("--detail", detail,
                "Also print detail records: the bus cycles inside an operation that has its own decoded record");
  run->add_option("--image-dir", imageDir, "Directory of the host driver images");
  ImageKindChoice imageKind;
  addImageKindOptions(*run, imageKind);

  auto *list = app.add_subcommand("list", "List the built-in scenarios and the driver images found");

  try {
    std::vector<std::string> rest(args.rbegin(), args.rend() - 1);  // CLI11 takes them reversed, without argv[0]
    app.parse(rest);
  } catch (const CLI::ParseError &e) {
    int rc = app.exit(e, io.out, io.err);
    return rc == 0 ? 0 : 2;
  }

  if (list->parsed()) return listCommand(io.out);

  std::string source;
  nlohmann::json scenario;
  try {
    if (!scenarioFile.empty() && !builtin.empty()) {
      io.err << "fwsim run: give either a scenario file or --builtin, not both\n";
      return 2;
    }
    if (!scenarioFile.empty()) {
      source = scenarioFile;
      scenario = readBoundedFile(scenarioFile);
    } else {
      if (builtin.empty()) builtin = "default";
      source = "built-in scenario \"" + builtin + "\"";
      const BuiltinScenario *found = nullptr;
      for (auto &b : builtinScenarios())
        if (b.name == builtin) found = &b;
      if (!found) {
        io.err << "fwsim run: no built-in scenario named \"" << builtin << "\" (see `fwsim list`)\n";
        return 2;
      }
      scenario = parseBounded(found->json);
    }
    auto compiled = compileScenario(scenario);

    RunOptions o;
    o.format = traceFormat == "jsonl"    ? TraceFormat::Jsonl
               : traceFormat == "chrome" ? TraceFormat::Chrome
                                         : TraceFormat::Text;
    o.outputs = outputs;
    o.outputs.source = source;
    o.colour = colour == "always" || (colour == "auto" && io.outIsTerminal);
    o.quiet = quiet;
    o.detail = detail;
    o.only = only;
    o.nvramFile = nvram;
    o.imageDir = imageDir;
    o.imageKind = runImageKind(imageKind);
    o.efiImageDir = imageKind.efiDir;
    o.out = &io.out;
    o.err = &io.err;
    int rc = runScenario(compiled, o);
    if (rc != 0) io.err << source << ": failed\n";
    return rc;
  } catch (const ScenarioError &e) {
    io.err << source << ": " << e.what() << '\n';
    return 2;
  } catch (const std::exception &e) {
    io.err << source << ": " << e.what() << '\n';
    return 2;
  }
}

}  // namespace fwsim
