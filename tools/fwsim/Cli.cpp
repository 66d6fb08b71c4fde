// fwsim's commands:
//
//   fwsim run [SCENARIO.json | -] [--builtin NAME] [--trace story|text|jsonl|chrome] [--nvram FILE]
//             [--report FILE.html] [--dump DIR] ...
//   fwsim list [models|registers|kinds] [--markdown] [--image-dir DIR] [--efi-dir DIR]
//   fwsim show --builtin NAME
//   fwsim help [COMMAND]
//
// Exit status: 0 success, 1 a failed expectation (or a violation), 2 a usage
// or scenario error.
#include "Cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "Builtin.h"
#include "ImageKindOption.h"
#include "Json.h"
#include "NvramFile.h"
#include "Reference.h"
#include "Runner.h"
#include "TraceKinds.h"
#include "emu/Platform.h"

#ifndef FWSIM_VERSION
// Applies only when the build does not define FWSIM_VERSION itself; -V prints it after "fwsim ".
#define FWSIM_VERSION "0.1.0"
#endif

namespace fwsim {

namespace {

// Works in two passes: the first collects each name with its description and finds the longest
// name, the second prints them padded to that length. The driver images found in the two
// directories follow.
int listCommand(std::ostream &out, const std::string &imageDir, const std::string &efiDir) {
  std::vector<std::pair<std::string, std::string>> builtins;
  size_t width = 0;
  for (auto &b : builtinScenarios()) {
    // A scenario that does not parse, or whose description is not a string, keeps this empty
    // description and is still listed by name.
    std::string description;
    try {
      auto j = parseBounded(b.json);
      description = j.value("description", "");
    } catch (const std::exception &) {
    }
    builtins.push_back({b.name, description});
    width = std::max(width, b.name.size());
  }
  out << "Built-in scenarios (fwsim run --builtin NAME; fwsim show --builtin NAME prints one):\n";
  // The padding cannot go below two spaces, because width is at least as long as every name. With
  // a longest name of 12, a name of 7 gets 12 - 7 + 2 = 7 spaces, so its description starts in the
  // same column as the others.
  for (auto &[name, description] : builtins)
    out << "  " << name << std::string(width - name.size() + 2, ' ') << description << '\n';
  listImagesByKind(out, imageDir, efiDir);
  return 0;
}

// Returns null when no name is equal, case included. The pointer refers to an element of what
// builtinScenarios() returns, so it is good only as long as that container lives.
const BuiltinScenario *findBuiltin(const std::string &name) {
  for (auto &b : builtinScenarios())
    if (b.name == name) return &b;
  return nullptr;
}

std::string builtinNames() {
  std::string names;
  for (auto &b : builtinScenarios()) names += (names.empty() ? "" : ", ") + b.name;
  return names;
}

// An --only prefix that no record kind starts with would silently show nothing.
std::string unknownOnlyPrefix(const std::vector<std::string> &only) {
  for (auto &p : only) {
    // rfind with position 0 can match only at the start, so this is a starts-with test. "scenario"
    // is accepted without consulting the table, and an empty prefix fits every kind.
    bool any = p == "scenario" || std::any_of(traceKinds().begin(), traceKinds().end(),
                                              [&](const TraceKind &k) { return k.kind.rfind(p, 0) == 0; });
    // The first prefix that fits nothing ends the check, so a second bad one is not reported in
    // the same run.
    if (!any) {
      std::set<std::string> areas;
      // An area is the part of a kind before its first dot: "image.start" and "image.exit" both
      // give "image", which the set keeps once and in sorted order. A kind without a dot counts
      // whole.
      for (auto &k : traceKinds()) areas.insert(k.kind.substr(0, k.kind.find('.')));
      std::string list;
      for (auto &a : areas) list += (list.empty() ? "" : ", ") + a;
      return "--only " + p + ": no record kind starts with \"" + p + "\" (areas: " + list + ")";
    }
  }
  return "";
}

}  // namespace

int runCommandLine(const std::vector<std::string> &args, CommandLineIo io) {
  CLI::App app{"fwsim: boot the firmware driver images on the emulated UEFI platform and show what they did"};
  app.name("fwsim");
  app.set_version_flag("-V,--version", std::string("fwsim ") + FWSIM_VERSION);
  app.require_subcommand(1);
  app.footer(
      "Exit status: 0 success, 1 a failed expectation or a violation, 2 a usage or scenario error.\n"
      "Scenario files: docs/scenario-format.md; the trace: docs/trace-format.md.\n"
      "The models, registers and record kinds: fwsim list models|registers|kinds.");

  auto *run = app.add_subcommand("run", "Run a scenario (the built-in default boot when none is given)");
  std::string scenarioFile, builtin, traceFormat, nvram, colour = "auto", imageDir, addresses;
  std::vector<std::string> only;
  bool quiet = false, detail = false;
  run->add_option("scenario", scenarioFile,
                  "Scenario file (JSON, see docs/scenario-format.md); - reads standard input");
  run->add_option("--builtin", builtin, "Run a built-in scenario by name (see `fwsim list`)");
  run->add_option("--trace", traceFormat,
                  "Output: story (the default: each step with what the drivers did, bookkeeping folded, a "
                  "summary per driver), text (every record, one decoded line each; the default with --only "
                  "or --detail), jsonl (every record as JSON) or chrome (Trace Event Format for trace viewers, "
                  "written when the run ends)")
      ->check(CLI::IsMember({"story", "text", "jsonl", "chrome"}));
  RunOutputs outputs;
  addOutputOptions(*run, outputs);
  run->add_option("--nvram", nvram,
                  "Non-volatile store file: loaded before the boot (if it exists) and saved after, "
                  "so that two runs are two boots");
  run->add_option("--color", colour,
                  "Colour the text trace: auto (on a terminal, unless NO_COLOR is set), always, never")
      ->check(CLI::IsMember({"auto", "always", "never"}));
  // One value per --only: a scenario file after it is the scenario, not a second prefix.
  run->add_option("--only", only,
                  "Show only records whose kind starts with this prefix (repeatable; `fwsim list kinds` lists them)")
      ->allow_extra_args(false);
  run->add_flag("-q,--quiet", quiet, "Print nothing but failed expectations");
  run->add_flag("--detail", detail,
                "Also print detail records: the bus cycles inside an operation that has its own decoded record");
  run->add_option("--image-dir", imageDir, "Directory of the host driver images");
  ImageKindChoice imageKind;
  addImageKindOptions(*run, imageKind);
  run->add_option("--addresses", addresses,
                  "Addresses in the trace: stable (names that are the same in every run, so that two traces "
                  "diff: image+offset, pool#n, PROTOCOL@h#n; the default for text) or host (the numbers of "
                  "this run; the default for jsonl)")
      ->check(CLI::IsMember({"stable", "host"}));

  auto *list = app.add_subcommand(
      "list",
      "List the built-in scenarios and the driver images found; or the models a scenario configures, the "
      "registers an expectation reads, or every record kind with its data fields");
  std::string listImageDir, listEfiDir, listTopic;
  bool listMarkdown = false;
  list->add_option("topic", listTopic,
                   "models (key, hardware, settings), registers (forms of an expectation's \"register\") or "
                   "kinds (every record kind, its data fields and meaning, by model)")
      ->check(CLI::IsMember({"models", "registers", "kinds"}));
  list->add_flag("--markdown", listMarkdown,
                 "With a topic: as the tables of docs/scenario-format.md and "
                 "docs/trace-format.md");
  list->add_option("--image-dir", listImageDir, "Directory of the host driver images");
  list->add_option("--efi-dir", listEfiDir, "Directory of the .efi driver images");

  auto *show = app.add_subcommand("show", "Print a built-in scenario as a file to start from");
  std::string showBuiltin;
  show->add_option("--builtin", showBuiltin, "The built-in scenario (see `fwsim list`)")->required();

  auto *help = app.add_subcommand("help", "Print this help, or a command's: fwsim help run");
  std::string helpTopic;
  help->add_option("command", helpTopic, "run, list or show");

  try {
    std::vector<std::string> rest(args.rbegin(), args.rend() - (args.empty() ? 0 : 1));  // CLI11 takes them reversed
    app.parse(rest);
  } catch (const CLI::ParseError &e) {
    int rc = app.exit(e, io.out, io.err);
    return rc == 0 ? 0 : 2;
  }

  if (help->parsed()) {
    if (helpTopic.empty()) {
      io.out << app.help();
      return 0;
    }
    for (auto *sub : {run, list, show})
      if (sub->get_name() == helpTopic) {
        io.out << sub->help();
        return 0;
      }
    io.err << "fwsim help: no command named \"" << helpTopic << "\" (commands: run, list, show)\n";
    return 2;
  }
  if (list->parsed() && !listTopic.empty()) {
    auto f = listMarkdown ? ReferenceFormat::Markdown : ReferenceFormat::Text;
    io.out << (listTopic == "models"      ? modelsReference(f)
               : listTopic == "registers" ? registersReference(f)
                                          : kindsReference(f));
    return 0;
  }
  if (list->parsed()) {
    for (auto [option, dir] : {std::pair{"--image-dir", &listImageDir}, std::pair{"--efi-dir", &listEfiDir}})
      if (!dir->empty() && !std::filesystem::is_directory(*dir)) {
        io.err << "fwsim list: " << option << ' ' << *dir << ": no such directory\n";
        return 2;
      }
    return listCommand(io.out, listImageDir, listEfiDir);
  }
  if (show->parsed()) {
    auto *b = findBuiltin(showBuiltin);
    if (!b) {
      io.err << "fwsim show: no built-in scenario named \"" << showBuiltin << "\" (built-in: " << builtinNames()
             << ")\n";
      return 2;
    }
    io.out << b->json;
    return 0;
  }

  if (auto bad = unknownOnlyPrefix(only); !bad.empty()) {
    io.err << "fwsim run: " << bad << '\n';
    return 2;
  }

  std::string source;
  nlohmann::json scenario;
  try {
    if (!scenarioFile.empty() && !builtin.empty()) {
      io.err << "fwsim run: give either a scenario file or --builtin, not both\n";
      return 2;
    }
    if (scenarioFile == "-") {
      source = "standard input";
      scenario = readBoundedStream(io.in);
    } else if (!scenarioFile.empty()) {
      source = scenarioFile;
      scenario = readBoundedFile(scenarioFile);
    } else {
      if (builtin.empty()) builtin = "default";
      source = "built-in scenario \"" + builtin + "\"";
      auto *found = findBuiltin(builtin);
      if (!found) {
        io.err << "fwsim run: no built-in scenario named \"" << builtin << "\" (built-in: " << builtinNames()
               << "; see `fwsim list`)\n";
        return 2;
      }
      scenario = parseBounded(found->json);
    }
    auto compiled = compileScenario(scenario);

    RunOptions o;
    if (traceFormat.empty()) traceFormat = only.empty() && !detail ? "story" : "text";
    o.format = traceFormat == "jsonl"    ? TraceFormat::Jsonl
               : traceFormat == "chrome" ? TraceFormat::Chrome
               : traceFormat == "text"   ? TraceFormat::Text
                                         : TraceFormat::Story;
    o.outputs = outputs;
    o.outputs.source = source;
    // NO_COLOR (no-color.org): any non-empty value turns automatic colour off.
    const char *noColour = std::getenv("NO_COLOR");
    bool noColourSet = noColour != nullptr && *noColour != '\0';
    o.colour = colour == "always" || (colour == "auto" && io.outIsTerminal && !noColourSet);
    o.quiet = quiet;
    o.detail = detail;
    o.stableAddresses = addresses.empty() ? o.format != TraceFormat::Jsonl : addresses == "stable";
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
  } catch (const OptionError &e) {
    io.err << "fwsim run: " << e.what() << '\n';
    return 2;
  } catch (const std::exception &e) {
    io.err << source << ": " << e.what() << '\n';
    return 2;
  }
}

}  // namespace fwsim
