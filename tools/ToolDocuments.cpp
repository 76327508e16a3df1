#include "tools/ToolDocuments.h"

#include "emulator/host/HostFile.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "emulator/host/DataDirectory.h"
#include "tools/ToolSupport.h"

namespace orvik::tool {

// Without extern a const at namespace scope would be private to this source file. The arrays have
// no bound here, so sizeof cannot be used on them.
extern const char kToolVersion[];
extern const char kToolGitDescription[];

std::string ProjectVersion() { return kToolVersion; }

nlohmann::ordered_json VersionJson() {
  nlohmann::ordered_json j;
  j["version"] = std::string(kToolVersion);
  j["git"] = std::string(kToolGitDescription);
  const std::string image = ImageBesideTool();
  j["image"] = image.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(image);
  j["linkMap"] = !image.empty() &&
                 std::filesystem::is_regular_file(std::filesystem::path(image).replace_extension(".map"));
  const std::filesystem::path data = emu::DataDirectory();
  j["data"] = data.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(data.string());
  return j;
}

std::string VersionText() {
  const nlohmann::ordered_json j = VersionJson();
  std::ostringstream out;
  out << "orvik-ras " << kToolVersion;
  if (kToolGitDescription[0] != '\0') out << " (git " << kToolGitDescription << ")";
  out << "\ndriver builds: linked into the tool (host library)";
  if (j["image"].is_null()) {
    out << "; no firmware image beside the tool";
  } else {
    out << "; firmware image " << j["image"].get<std::string>()
        << (j["linkMap"].get<bool>() ? " with its link map" : " (no link map beside it)");
  }
  out << "\ndata: " << (j["data"].is_null() ? std::string("none found") : j["data"].get<std::string>());
  return out.str();
}

namespace {

// Every command of the table with its path ("", "platform", "platform dump"), parents first.
void Walk(const CLI::App *app, const std::string &path, std::vector<std::pair<std::string, const CLI::App *>> &out) {
  out.push_back({path, app});
  // The empty filter matters: it asks CLI11 for the declared subcommands, while the call without
  // an argument gives just those parsed from the command line.
  for (const CLI::App *sub : app->get_subcommands({})) {
    Walk(sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(), out);
  }
}

// An empty group is how CLI11 hides an option. The help options are left out as well, and
// BashCompletion puts --help back by itself.
std::vector<const CLI::Option *> VisibleOptions(const CLI::App *app) {
  std::vector<const CLI::Option *> out;
  for (const CLI::Option *o : app->get_options()) {
    if (o->get_group().empty() || o->get_name() == "--help" || o->get_name() == "--help-all") continue;
    out.push_back(o);
  }
  return out;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Roff: a backslash, a minus and a line starting with a dot or quote need escaping.
std::string Roff(const std::string &text) {
  // One pass over the characters, so the backslashes added here are not escaped again: "--json"
  // becomes "\-\-json".
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  // The second pass guards line starts: ".TH" becomes "\&.TH", which prints as text and is not run
  // as a macro. Text without a final newline gains one; empty text stays empty and gets none.
  std::string lines, line;
  std::istringstream in(out);
  while (std::getline(in, line))
    lines += (line.size() > 0 && (line[0] == '.' || line[0] == '\'') ? "\\&" : "") + line + "\n";
  return lines;
}

// Roff text for one line (no newline added).
std::string RoffLine(const std::string &text) { return Trimmed(Roff(text)); }

// Long names come before short ones, and a positional shows just its name. A flag expects no items
// and so gets no value word; an option with a value shows its type name, as in "--platform FILE",
// or VALUE when it has none.
std::string OptionLabel(const CLI::Option *o) {
  std::string label;
  if (o->get_positional()) return o->get_name();
  for (auto &l : o->get_lnames()) label += (label.empty() ? "--" : ", --") + l;
  for (auto &s : o->get_snames()) label += (label.empty() ? "-" : ", -") + s;
  if (o->get_items_expected_max() != 0)
    label += " " + (o->get_type_name().empty() ? std::string("VALUE") : o->get_type_name());
  return label;
}

void ManOptions(std::ostream &out, const CLI::App *app) {
  for (const CLI::Option *o : VisibleOptions(app)) {
    // .TP takes the next line as the tag and what follows as its body. The newline from Roff is
    // what parts the label from the description.
    out << ".TP\n.B " << Roff(OptionLabel(o))
        << Roff(o->get_description().empty() ? "(no description)" : o->get_description());
  }
}

// The match is exact, so an option whose type name is anything else gets no file completion after
// it.
bool TakesFile(const CLI::Option *o) {
  const std::string &type = o->get_type_name();
  return type == "FILE" || type == "DIR" || type == "PATH";
}

std::string Words(const std::vector<std::string> &list) {
  std::string out;
  for (auto &w : list) out += (out.empty() ? "" : " ") + w;
  return out;
}

}  // namespace

std::string ManPage(const CLI::App &root) {
  std::ostringstream out;
  std::string summary = root.get_description();
  if (summary.rfind("orvik-ras: ", 0) == 0) summary = summary.substr(11);
  out << ".TH ORVIK\\-RAS 1 \"\" \"orvik\\-ras " << RoffLine(kToolVersion) << "\" \"User Commands\"\n";
  out << ".SH NAME\norvik\\-ras \\- " << Roff(summary);
  out << ".SH SYNOPSIS\n.B orvik\\-ras\n[\\fIGLOBAL OPTIONS\\fR] \\fICOMMAND\\fR [\\fIOPTIONS\\fR] [\\fIARGUMENTS\\fR]\n"
      << ".br\n.B orvik\\-ras \\-\\-version\n";
  out << ".SH DESCRIPTION\n"
      << Roff("orvik-ras boots the firmware image (or the driver linked into the tool) on an emulated four-socket "
              "platform described by a platform file, and runs the driver's services: address translation, error "
              "injection and device tagging, the maintenance engine, the mailbox, S3 entry and the saved memory "
              "configuration, and the driver's codec on files.")
      << ".SH GLOBAL OPTIONS\nThese are taken by every command, before or after its name.\n";
  ManOptions(out, &root);
  out << ".SH COMMANDS\n";
  std::vector<std::pair<std::string, const CLI::App *>> commands;
  Walk(&root, "", commands);
  for (auto &[path, app] : commands) {
    if (path.empty()) continue;
    out << ".SS \"" << RoffLine("orvik-ras " + path) << "\"\n" << Roff(app->get_description());
    ManOptions(out, app);
    std::string footer = Trimmed(app->get_footer());
    if (!footer.empty()) out << ".PP\n.nf\n" << Roff(footer) << ".fi\n";
  }
  out << ".SH EXIT STATUS\n.TP\n.B 0\nsuccess\n.TP\n.B 1\n"
      << Roff("a failed operation: an output that cannot be written, a variable file that is read-only or in use "
              "with --no-wait, a refused firmware image, a service that failed, out of memory; memconfig diff: the "
              "two configurations differ")
      << ".TP\n.B 2\n"
      << Roff("bad usage or a bad input file: an input that is missing or cannot be read (\"orvik-ras: FILE: cannot "
              "be read: REASON\", in every command), a name that is neither a file nor a shipped platform or "
              "scenario, a file the tool cannot parse (the message names the file, the line or JSON pointer, and the "
              "problem), --json on a command without a JSON form, bare digits in a translate stream without --hex "
              "or --decimal, a reverse location the platform does not have, a gzip-compressed stream, --nvram "
              "naming two files")
      << ".TP\n.B 70\n"
      << Roff("the driver faulted: a fault while the firmware image runs, in its code (the image offset and the "
              "nearest symbol are printed), in the emulator it called or at an address outside both; a call into "
              "the driver that has not returned after --timeout seconds");
  out << ".SH FILES\n.TP\n.I ../share/orvik\\-ras/\n"
      << Roff("beside the tool's own folder: the firmware image orvik-ras.efi and its link map orvik-ras.map, "
              "platforms/ (names given to --platform) and scenarios/");
  out << ".SH SEE ALSO\n" << Roff("README.md and docs/ in share/doc/orvik-ras.");
  return out.str();
}

std::string BashCompletion(const CLI::App &root) {
  std::vector<std::pair<std::string, const CLI::App *>> commands;
  Walk(&root, "", commands);
  std::ostringstream subs, opts;
  std::vector<std::string> fileOptions, valueOptions;
  for (auto &[path, app] : commands) {
    std::vector<std::string> names, options;
    for (const CLI::App *s : app->get_subcommands({})) names.push_back(s->get_name());
    for (const CLI::Option *o : VisibleOptions(app)) {
      if (o->get_positional()) continue;
      for (auto &l : o->get_lnames()) {
        options.push_back("--" + l);
        if (o->get_items_expected_max() == 0) continue;
        (TakesFile(o) ? fileOptions : valueOptions).push_back("--" + l);
      }
    }
    options.push_back("--help");
    subs << "    \"" << path << "\") echo \"" << Words(names) << "\" ;;\n";
    opts << "    \"" << path << "\") echo \"" << Words(options) << "\" ;;\n";
  }
  std::ostringstream out;
  out << "# bash completion for orvik-ras, generated from the tool's command table.\n"
      << "_orvik_ras_commands() {\n  case \"$1\" in\n"
      << subs.str() << "  esac\n}\n"
      << "_orvik_ras_options() {\n  case \"$1\" in\n"
      << opts.str() << "  esac\n}\n"
      << "_orvik_ras() {\n"
      << "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} path=\"\" i w\n"
      << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      << "    w=${COMP_WORDS[i]}\n"
      << "    [[ $w == -* ]] && continue\n"
      // `help CMD` completes CMD as the command itself would be.
      << "    [[ -z $path && $w == help ]] && continue\n"
      << "    [[ \" $(_orvik_ras_commands \"$path\") \" == *\" $w \"* ]] && path=${path:+$path }$w\n"
      << "  done\n"
      // Shipped names come from the tool itself, so the completion offers what this tool ships.
      << "  local tool=${COMP_WORDS[0]}\n"
      << "  case $prev in\n"
      << "    --platform) COMPREPLY=($(compgen -W \"$(\"$tool\" platform list 2>/dev/null | cut -d' ' -f1)\" -- \"$cur\")"
         " $(compgen -f -- \"$cur\")); return ;;\n"
      << "    --scenario) COMPREPLY=($(compgen -W \"$(\"$tool\" scenario --list 2>/dev/null | cut -d' ' -f1)\" -- \"$cur\")"
         " $(compgen -f -- \"$cur\")); return ;;\n"
      << "    --format) COMPREPLY=($(compgen -W \"text jsonl csv\" -- \"$cur\")); return ;;\n"
      << "  esac\n"
      << "  if [[ $path == scenario && $cur != -* ]]; then\n"
      << "    COMPREPLY=($(compgen -W \"$(\"$tool\" scenario --list 2>/dev/null | cut -d' ' -f1)\" -- \"$cur\")"
         " $(compgen -f -- \"$cur\"))\n"
      << "    return\n  fi\n"
      // call: the slot names, then the slot's argument names (NAME=).
      << "  if [[ $path == call && $cur != -* ]]; then\n"
      << "    local slot=\"\" after=\"\"\n"
      << "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
      << "      w=${COMP_WORDS[i]}\n"
      << "      case ${COMP_WORDS[i-1]} in --platform|--nvram|--image|--timeout) continue ;; esac\n"
      << "      [[ -n $after && $w != -* ]] && { slot=$w; break; }\n"
      << "      [[ $w == call ]] && after=1\n"
      << "    done\n"
      << "    if [[ -z $slot ]]; then\n"
      << "      COMPREPLY=($(compgen -W \"$(\"$tool\" call --list 2>/dev/null | cut -d' ' -f1)\" -- \"$cur\"))\n"
      << "    else\n"
      << "      COMPREPLY=($(compgen -W \"$(\"$tool\" call --list 2>/dev/null | awk -v s=\"$slot\" "
         "'$1 == s || $2 == s { for (i = 3; i <= NF; i++) { n = $i; sub(/^[*]/, \"\", n); sub(/=.*/, \"\", n); "
         "print n \"=\" } }')\" -- \"$cur\"))\n"
      << "      compopt -o nospace 2>/dev/null\n"
      << "    fi\n"
      << "    return\n  fi\n"
      << "  case \" " << Words(fileOptions)
      << " \" in *\" $prev \"*) COMPREPLY=($(compgen -f -- \"$cur\")); return ;; esac\n"
      << "  case \" " << Words(valueOptions) << " \" in *\" $prev \"*) COMPREPLY=(); return ;; esac\n"
      << "  if [[ $cur == -* ]]; then\n"
      << "    COMPREPLY=($(compgen -W \"$(_orvik_ras_options \"$path\") $(_orvik_ras_options \"\")\" -- \"$cur\"))\n"
      << "  else\n"
      << "    COMPREPLY=($(compgen -W \"$(_orvik_ras_commands \"$path\")\" -- \"$cur\") $(compgen -f -- \"$cur\"))\n"
      << "  fi\n"
      << "}\n"
      << "complete -F _orvik_ras orvik-ras\n";
  return out.str();
}

// Returns 0, or 1 at the first file that cannot be written, with the reason on stderr; a file
// written before that stays. Both texts are complete before the first write starts. The result of
// creating the folder is not examined, so the writes are what report trouble.
int WriteToolDocuments(const CLI::App &root, const std::string &folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  for (auto &[name, text] : {std::pair{std::string("orvik-ras.1"), ManPage(root)},
                             std::pair{std::string("orvik-ras.bash"), BashCompletion(root)}}) {
    std::filesystem::path path = std::filesystem::path(folder) / name;
    try {
      emu::WriteOutputFile(path.string(), text);
    } catch (const emu::HostFileError &e) {
      std::cerr << "orvik-ras: " << e.what() << "\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace orvik::tool
