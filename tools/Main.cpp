// orvik-ras: the emulated platform and the driver from the command line.
#include <algorithm>
#include <iostream>
#include <map>

#include "emulator/host/HostFaultLog.h"
#include "emulator/host/HostFile.h"
#include "emulator/host/NameText.h"
#include "emulator/firmware/NvramFile.h"
#include "emulator/model/ClosestMatch.h"
#include "tools/Command.h"
#include "tools/ExitStatus.h"
#include "tools/ToolDocuments.h"
#include "tools/NumberOption.h"
#include "tools/ToolSupport.h"
#include "tools/TraceFile.h"

namespace orvik::tool {

namespace {
// The map is built on first use because RegisterCommand runs while the static bools of
// ORVIK_TOOL_COMMAND are initialized, and C++ does not fix the order of that between source files;
// a plain global map might not exist yet. Its key order is the order in which main adds the
// subcommands.
std::map<std::string, CommandSetup> &Registry() {
  static std::map<std::string, CommandSetup> commands;
  return commands;
}

// Climbs from app through its parents, since an option of an outer level may follow a subcommand
// name. A name defined at several levels, such as --help, comes back several times.
std::vector<std::string> OptionNames(const CLI::App *app) {
  std::vector<std::string> names;
  for (const CLI::App *a = app; a != nullptr; a = a->get_parent()) {
    for (const CLI::Option *o : a->get_options()) {
      for (auto &l : o->get_lnames()) names.push_back("--" + l);
    }
  }
  return names;
}

// The empty filter selects the defined subcommands; get_subcommands() without an argument would
// give just those already parsed.
std::vector<std::string> SubcommandNames(const CLI::App *app) {
  std::vector<std::string> names;
  for (const CLI::App *s : app->get_subcommands({})) names.push_back(s->get_name());
  return names;
}

// Walks the arguments as the parser would to find the first word it could not place, and
// says what was probably meant.
std::string Suggest(CLI::App &root, const std::vector<std::string> &args) {
  // The command selected by the words read so far. It decides which names the next word may match,
  // so the walk has to go from left to right.
  CLI::App *current = &root;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string &arg = args[i];
    if (arg == "--") break;
    if (arg.rfind("--", 0) == 0) {
      // Cuts off an attached value: --platform=a.json is looked up as --platform.
      std::string name = arg.substr(0, arg.find('='));
      auto known = OptionNames(current);
      if (std::find(known.begin(), known.end(), name) == known.end()) {
        std::string hint = emu::ClosestMatch(name, known);
        if (!hint.empty()) return "unknown option " + name + "; did you mean " + hint + "?";
        // A shortened name such as --plat means the one option it begins.
        std::vector<std::string> begun;
        for (auto &k : known) {
          if (k.rfind(name, 0) == 0) begun.push_back(k);
        }
        if (begun.size() == 1) return "unknown option " + name + "; did you mean " + begun[0] + "?";
        // Sorting comes first because std::unique drops only neighbouring duplicates.
        std::sort(known.begin(), known.end());
        known.erase(std::unique(known.begin(), known.end()), known.end());
        return "unknown option " + name + "; options are: " + CLI::detail::join(known, ", ");
      }
      // An option that expects a value takes the next word unless the value is attached with '='.
      // Stepping over that word keeps a.json in "--platform a.json boot" from being looked up as a
      // subcommand.
      for (const CLI::App *a = current; a != nullptr; a = a->get_parent()) {
        for (const CLI::Option *o : a->get_options()) {
          if (o->check_lname(name.substr(2)) && o->get_items_expected_max() != 0 && arg.find('=') == std::string::npos)
            i++;
        }
      }
      continue;
    }
    // Short options and negative numbers pass unchecked; if nothing else is found, the parser's
    // own message is printed.
    if (arg.rfind("-", 0) == 0) continue;
    auto subs = SubcommandNames(current);
    if (std::find(subs.begin(), subs.end(), arg) != subs.end()) {
      current = current->get_subcommand(arg);
      continue;
    }
    // A command without subcommands takes its remaining words as positional arguments, such as
    // FILE, so they are not reported here.
    if (!subs.empty()) {
      std::string hint = emu::ClosestMatch(arg, subs);
      std::string where = current == &root ? "" : " of " + current->get_name();
      return "unknown subcommand \"" + arg + "\"" + where +
             (hint.empty() ? "; subcommands are: " + CLI::detail::join(subs, ", ")
                           : "; did you mean \"" + hint + "\"?");
    }
  }
  return "";
}
}  // namespace

std::map<const CLI::App *, std::vector<std::string>> &GlobalOptionSets() {
  static std::map<const CLI::App *, std::vector<std::string>> sets;
  return sets;
}

// The names keep their dashes ("--json"), because ListGlobalOptions compares them with get_name().
// A second call for the same command replaces the first list.
void TakesGlobalOptions(CLI::App *command, std::vector<std::string> names) {
  GlobalOptionSets()[command] = std::move(names);
}

std::map<const CLI::App *, std::string> &JsonForms() {
  static std::map<const CLI::App *, std::string> forms;
  return forms;
}

void JsonOutputIs(CLI::App *command, std::string form) { JsonForms()[command] = std::move(form); }

namespace {
// Appends to every subcommand's help the global options it takes (those it does not define
// itself), so `orvik-ras s3 --help` says that --platform and --json apply.
void ListGlobalOptions(CLI::App &root, CLI::App *command, const std::vector<std::string> *inherited) {
  auto own = GlobalOptionSets().find(command);
  const std::vector<std::string> *names = own != GlobalOptionSets().end() ? &own->second : inherited;
  std::string list;
  for (const CLI::Option *o : root.get_options()) {
    if (o->get_group().empty() || o->get_name() == "--help" || o->get_name() == "--help-all" ||
        o->get_name() == "--version")
      continue;
    std::string name = o->get_name();
    if (names != nullptr && std::find(names->begin(), names->end(), name) == names->end()) continue;
    bool shadowed = false;
    for (const CLI::Option *mine : command->get_options()) shadowed = shadowed || mine->get_name() == name;
    if (shadowed) continue;
    std::string label = name + (o->get_items_expected_max() != 0 ? " " + o->get_type_name() : "");
    std::string description = o->get_description();
    if (name == "--json") {
      auto form = JsonForms().find(command);
      description = "machine-readable output: " +
                    (form != JsonForms().end() ? form->second : std::string("one JSON document"));
    }
    // The same column as the command's own options, so the two lists read as one table.
    const size_t column = root.get_formatter()->get_column_width() - 2;
    list += "  " + label + std::string(label.size() < column ? column - label.size() : 1, ' ') + description + "\n";
  }
  if (!list.empty()) {
    std::string footer = command->get_footer();
    if (!footer.empty() && footer.back() != '\n') footer += "\n";
    command->footer(footer + (footer.empty() ? "" : "\n") +
                    "Global options taken here (before or after the command name):\n" + list);
  }
  for (CLI::App *sub : command->get_subcommands({})) ListGlobalOptions(root, sub, names);
}
}  // namespace

// The global options Command takes: its own list, else its nearest parent's, else all (null).
const std::vector<std::string> *GlobalOptionsOf(const CLI::App *command) {
  for (const CLI::App *a = command; a != nullptr; a = a->get_parent()) {
    auto own = GlobalOptionSets().find(a);
    if (own != GlobalOptionSets().end()) return &own->second;
  }
  return nullptr;
}

// --json on a command that has no JSON form is refused rather than silently ignored.
void RefuseJsonWithoutAForm(const CLI::App &root, const ToolOptions &options) {
  if (!options.json) return;
  const CLI::App *command = &root;
  std::string path;
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (const CLI::App *sub : command->get_subcommands()) {
      command = sub;
      path += (path.empty() ? "" : " ") + sub->get_name();
      deeper = true;
      break;
    }
  }
  const std::vector<std::string> *taken = GlobalOptionsOf(command);
  if (command == &root || taken == nullptr) return;
  if (std::find(taken->begin(), taken->end(), "--json") == taken->end())
    throw UsageError(path + " has no JSON form; leave out --json");
}

// The result exists so that the macro can initialize a static with it. Registering a name twice
// keeps the later setup.
bool RegisterCommand(const std::string &name, CommandSetup setup) {
  Registry()[name] = std::move(setup);
  return true;
}

}  // namespace orvik::tool

namespace {

bool gOutOfMemory = false;

int RunParsed(CLI::App &app, const std::vector<std::string> &args) {
  using namespace orvik::tool;
  try {
    // The parser takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp &e) {
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    std::string hint = Suggest(app, args);
    std::cerr << "orvik-ras: " << (hint.empty() ? std::string(e.what()) : hint) << "\n"
              << "Run with --help for more information.\n";
    return 2;
  } catch (...) {
    const Failure failure = FailureOf(std::current_exception());
    gOutOfMemory = gOutOfMemory || failure.outOfMemory;
    return ReportFailure(failure);
  }
  return 0;
}

// Status, or 1 when the emulator met a fault, memory ran out or standard output could not be written.
int FinishedStatus(int status) {
  // Faults the emulator met while the driver ran (it saw a failing service) end a run that
  // may otherwise have looked fine.
  const bool outOfMemory = gOutOfMemory || orvik::emu::HostOutOfMemory();
  try {
    for (const std::string &fault : orvik::emu::TakeHostFaults()) {
      std::cerr << "orvik-ras: " << orvik::emu::ShownText(fault) << "\n";
      if (status == 0) status = 1;
    }
  } catch (const std::bad_alloc &) {
    // Still no memory to list them: the line below says what matters.
  }
  if (outOfMemory) {
    std::cerr << "orvik-ras: out of memory\n";
    status = 1;
  }
  for (const std::string &problem : orvik::tool::FinishTraceFiles()) {
    std::cerr << "orvik-ras: " << orvik::emu::ShownText(problem) << "\n";
    if (status == 0) status = 1;
  }
  std::string outputError;
  if (!orvik::emu::FinishStandardOutput(outputError)) {
    std::cerr << "orvik-ras: " << outputError << "\n";
    if (status == 0) status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  using namespace orvik::tool;
  orvik::emu::UseCheckedStandardOutput();
  orvik::emu::NvramFile::SetWaitNotice([](const std::string &path) {
    std::cerr << "orvik-ras: waiting for " << path << ": another run holds it" << std::endl;
  });
  CLI::App app{"orvik-ras: boots the SMM memory RAS driver on the emulated platform and exercises its services."};
  app.footer("Example:\n  orvik-ras boot --platform platforms/default.json\n");
  app.name("orvik-ras");
  app.fallthrough();
  app.require_subcommand(1);
  app.set_version_flag("--version", VersionText,
                       "print the version, the driver builds the tool carries and its data folder");
  ToolOptions options;
  app.add_option(
         "--platform", options.platformFile,
         "platform file, or the name of a shipped platform such as four-socket-3dpc, from any folder (default: the built-in platform)")
      ->type_name("FILE");
  app.add_flag(
      "--json", options.json,
      "machine-readable output: one JSON document, or JSON lines (one object per record) for translate, reverse, smi and scenario; each command's --help says which");
  // Taken as often as given, before or after the subcommand, so one file named twice is fine.
  std::vector<std::string> nvramFiles;
  app.add_option("--nvram", nvramFiles, "variable image: loaded at boot when it exists, saved on every change")
      ->type_name("FILE")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option(
         "--image", options.imageFile,
         "firmware image to boot (default: orvik-ras.efi built beside the tool when present, else the linked driver)")
      ->type_name("FILE");
  app.add_flag("--no-wait", options.noWait, "refuse a variable file another run holds instead of waiting for it");
  // Checked after parsing rather than by the parser, whose note would break the help's column.
  app.add_flag("--linked", options.linked,
               "boot the driver linked into the tool, not a firmware image (not with --image)");
  std::string traceFile;
  app.add_option("--trace", traceFile,
                 "write every access the driver makes to the platform (registers, I/O ports, variables, SMI "
                 "registration, protocol look-ups, pool) to FILE, one JSON line each, in order (- for stdout)")
      ->type_name("FILE");
  AddNumberOption(&app, "--timeout", options.timeout,
                  "seconds of real time one call into the driver (its entry point, an SMI, a service call) may take "
                  "before the run ends as a driver fault (default 60, at most 86400; 0: no limit)",
                  0, 86400)
      ->type_name("SECONDS");
  // Runs after the options are read and before any subcommand's callback boots anything.
  app.parse_complete_callback([&app, &options, &nvramFiles, &traceFile]() {
    options.nvramFile = OneVariableFile(nvramFiles);
    if (options.linked && !options.imageFile.empty()) throw UsageError("--image and --linked: give one of them");
    RefuseJsonWithoutAForm(app, options);
    SelectDriver(options);
    if (!traceFile.empty()) StartTraceFile(traceFile);
  });
  RegisterCommand("help", [](CLI::App &root, const ToolOptions &) {
    // Never runs: main turns `help CMD ...` into `CMD ... --help` before parsing.
    CLI::App *help = root.add_subcommand("help", "Show the help of a command: help CMD is the same as CMD --help");
    help->add_option("CMD", "the command, with its subcommand if it has one")->expected(0, 2);
    TakesGlobalOptions(help, {});
  });
  for (auto &[name, setup] : Registry()) setup(app, options);
  for (CLI::App *command : app.get_subcommands({})) ListGlobalOptions(app, command, nullptr);

  // The build writes the man page and the completion with the tool it just built.
  if (argc == 3 && std::string(argv[1]) == "--write-docs") return WriteToolDocuments(app, argv[2]);

  std::vector<std::string> args(argv + 1, argv + argc);
  // `help CMD ...` is `CMD ... --help`, global options before it or not.
  const std::vector<CLI::App *> commands = app.get_subcommands({});
  const auto isCommand = [&commands](const std::string &word) {
    return std::any_of(commands.begin(), commands.end(), [&](const CLI::App *c) { return c->get_name() == word; });
  };
  const auto first = std::find_if(args.begin(), args.end(), isCommand);
  if (first != args.end() && *first == "help") {
    // An unknown command after it is left for the parser to name and suggest; `help --help`
    // is the help of help.
    const auto next = std::next(first);
    const bool last = next == args.end();
    const bool known = !last && isCommand(*next);
    if (last || known || next->rfind("-", 0) != 0) args.erase(first);
    if (last || known) args.push_back("--help");
  }
  {
    const auto stop = std::find(args.begin(), args.end(), "--");
    const bool help = std::find(args.begin(), stop, "--help") != stop || std::find(args.begin(), stop, "-h") != stop;
    if (help && std::find(args.begin(), stop, "--json") != stop) {
      std::cerr << "orvik-ras: help has no JSON form; leave out --json\n";
      return FinishedStatus(2);
    }
  }
  // The tool's own --version (not an option of that name after a subcommand) with --json.
  const auto end = std::find(args.begin(), args.end(), "--");
  const auto version = std::find(args.begin(), end, "--version");
  const bool afterCommand = std::any_of(args.begin(), version, isCommand);
  if (version != end && !afterCommand && std::find(args.begin(), end, "--json") != end) {
    PrintJson(VersionJson());
    return FinishedStatus(0);
  }
  return FinishedStatus(RunParsed(app, args));
}
