// `nvram list|show NAME|export DIR|import DIR|delete NAME`: the variable file of --nvram, as
// the emulated firmware keeps it (docs/variable-file.md).
#include <algorithm>
#include <filesystem>
#include <iostream>

#include "emulator/firmware/NvramFile.h"
#include "emulator/firmware/VariableStore.h"
#include "emulator/host/GuidCompare.h"
#include "emulator/host/HostFile.h"
#include "emulator/host/NameText.h"
#include "emulator/model/DuplicateKeys.h"
#include "emulator/model/JsonNesting.h"
#include "emulator/model/JsonSyntaxError.h"
#include "emulator/model/ModelError.h"
#include "emulator/model/PlatformFile.h"
#include "tools/NumberOption.h"
#include "tools/RecordJson.h"
#include "tools/ToolSupport.h"

namespace orvik::tool {

namespace {

namespace fs = std::filesystem;
using Store = emu::VariableStore;

// Lists, shows, exports, imports and deletes the variables of the file named by --nvram.
// SetUpNvram binds the command line to one shared argument struct, and the chosen callback opens
// the file into a store and works on that store in memory. Import and Delete change the store and
// must call Save for the change to reach the file, so an exception thrown earlier ends the command
// before Save. Export writes a JSON file beside a data file for each variable, and ImportOne reads
// such a pair back, so the two must agree on keys and formats.
struct NvramArgs {
  std::string name;
  std::string guid;
  std::string folder;
  // Read by Show for its text form; 0 means no limit. The default of 256 gives at most 16 dump
  // rows of 16 bytes.
  size_t bytes = 256;
};

// Names the set bits in table order, joined by '|', then adds the bits the table lacks as one hex
// number. 0x7 gives "NV|BS|RT", 0x83 gives "NV|BS|" followed by 0x80 as Hex writes it, and 0 gives
// "none".
std::string AttributeNames(uint32_t attributes) {
  static const struct {
    uint32_t bit;
    const char *name;
  } kNames[] = {{0x1, "NV"}, {0x2, "BS"}, {0x4, "RT"}, {0x8, "HR"}, {0x10, "AW"}, {0x20, "TA"}, {0x40, "AP"}};
  std::string text;
  uint32_t rest = attributes;
  for (const auto &n : kNames) {
    if (!(attributes & n.bit)) continue;
    text += (text.empty() ? "" : "|") + std::string(n.name);
    // What is left in rest after the loop has no name here; printing it keeps an unknown bit
    // visible.
    rest &= ~n.bit;
  }
  if (rest != 0) text += (text.empty() ? "" : "|") + Hex(rest);
  return text.empty() ? "none" : text;
}

// The subcommands get their path here, so a missing --nvram ends in a usage error before a file is
// opened.
std::string VariableFile(const ToolOptions &options) {
  if (options.nvramFile.empty()) throw UsageError("nvram: name the variable file with --nvram FILE");
  return options.nvramFile;
}

// Shared by the JSON of List and Show and by the metadata of Export. ImportOne requires "guid" and
// "attributes" as strings, so the attributes go out as hex text rather than as a JSON number.
nlohmann::ordered_json Describe(const Store::Key &key, const Store::Variable &v) {
  nlohmann::ordered_json j;
  PutNameJson(j, key.first);
  j["guid"] = emu::GuidToString(key.second);
  j["attributes"] = Hex(v.attributes);
  j["attributeNames"] = AttributeNames(v.attributes);
  j["size"] = v.data.size();
  return j;
}

// The variables called Name (under Guid when given); a UsageError when none, or several
// without a GUID to choose.
std::vector<Store::Key> Matching(const Store &s, const NvramArgs &args, bool one) {
  // A malformed GUID is refused before the search, so it is not mistaken for a variable that does
  // not exist. Without --guid the value stays zero and the comparison below is skipped.
  EFI_GUID guid{};
  if (!args.guid.empty() && !emu::GuidFromString(args.guid, guid)) throw UsageError(args.guid + ": not a GUID");
  std::vector<Store::Key> keys;
  for (const auto &[key, v] : s.All()) {
    // Names are stored as UTF-16 and the argument is narrow text, so the stored name is narrowed
    // before comparing. Stored names that narrow to the same text would both match.
    if (emu::NarrowName(key.first) == args.name && (args.guid.empty() || emu::GuidEqual(key.second, guid)))
      keys.push_back(key);
  }
  if (keys.empty())
    throw ToolFailure("no variable \"" + args.name + "\"" + (args.guid.empty() ? "" : " under " + args.guid));
  // Show and Delete pass true and take front() of the result, which relies on the list being
  // neither empty nor ambiguous here. The GUIDs found are listed so the user can copy one into
  // --guid.
  if (one && keys.size() > 1) {
    std::string list;
    for (auto &k : keys) list += " " + emu::GuidToString(k.second);
    throw UsageError("\"" + args.name + "\" is held under several GUIDs; choose with --guid:" + list);
  }
  return keys;
}

// Formats rows of 16 bytes as offset, hex and text. With a limit of 256 and 300 bytes of data it
// prints 16 rows and then reports 44 more bytes; a limit of 0 shows everything.
std::string HexDump(const std::vector<uint8_t> &data, size_t limit) {
  std::string out;
  size_t shown = limit == 0 ? data.size() : std::min(limit, data.size());
  char line[24];  // room for any offset a size_t holds
  for (size_t at = 0; at < shown; at += 16) {
    std::snprintf(line, sizeof line, "  %06zX ", at);
    out += line;
    std::string text;
    // Runs over all 16 columns even past the end of the data, so blanks fill a short last row and
    // its text column stays aligned. With 20 bytes the second row has 4 values and 12 blank cells.
    for (size_t i = at; i < at + 16; i++) {
      if (i < shown) {
        std::snprintf(line, sizeof line, " %02X", data[i]);
        out += line;
        // Only 0x20 to 0x7E are copied as text; control bytes and bytes from 0x7F up become '.',
        // so the data cannot disturb the terminal.
        text.push_back(data[i] >= 0x20 && data[i] < 0x7F ? char(data[i]) : '.');
      } else {
        out += "   ";
      }
    }
    out += "  " + text + "\n";
  }
  if (shown < data.size())
    out += "  ... " + std::to_string(data.size() - shown) + " more bytes (--bytes 0 shows all)\n";
  return out;
}

// Two uppercase digits a byte, high half first and without separators: 0x0A 0xFF gives "0AFF", and
// empty data gives an empty string.
std::string HexText(const std::vector<uint8_t> &data) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : data) out += {kDigits[b >> 4], kDigits[b & 15]};
  return out;
}

// The file stem of a variable in an export folder: its name (characters other than letters,
// digits, '.' and '-' as _XXXX, so '_' itself as _005F) and its GUID, unique in the folder.
std::string ExportStem(const Store::Key &key) {
  std::string stem;
  char escaped[8];
  for (char16_t c : key.first) {
    // The range test must come first: isalnum is defined only for unsigned char values and EOF,
    // and a char16_t can be larger.
    if (c < 0x80 && (std::isalnum(int(c)) || c == '.' || c == '-')) {
      stem.push_back(char(c));
    } else {
      // Four digits hold any char16_t, so the escape is five characters and its terminator fits
      // the buffer. "A_1" becomes "A_005F1", and '/' becomes "_002F", so a name cannot add a
      // folder level.
      std::snprintf(escaped, sizeof escaped, "_%04X", unsigned(c));
      stem += escaped;
    }
  }
  return stem + "-" + emu::GuidToString(key.second);
}

void List(const ToolOptions &options) {
  std::string path = VariableFile(options);
  // Uses the same raised read limit as Delete, so the variables of an oversized file can be looked
  // up before one is deleted.
  OpenedVariableFile opened = OpenVariableFile(path, options, false, emu::NvramFile::kMaxRepairBytes);
  const Store &store = opened.store;
  if (options.json) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto &[key, v] : store.All()) out.push_back(Describe(key, v));
    PrintJson(out);
    return;
  }
  std::cout << path << ": " << store.All().size() << " variable(s), " << store.UsedBytes() << " bytes of data\n";
  for (const auto &[key, v] : store.All()) {
    char line[160];
    std::snprintf(line, sizeof line, "  %-16s %s  %s %-16s %8zu bytes\n", emu::NarrowName(key.first).c_str(),
                  emu::GuidToString(key.second).c_str(), Hex(v.attributes).c_str(),
                  AttributeNames(v.attributes).c_str(), v.data.size());
    std::cout << line;
  }
}

void Show(const ToolOptions &options, const NvramArgs &args) {
  OpenedVariableFile opened = OpenVariableFile(VariableFile(options), options, false);
  const Store &store = opened.store;
  Store::Key key = Matching(store, args, true).front();
  // Find is dereferenced without a check because the key was just taken from this same store.
  const Store::Variable &v = *store.Find(key.first, key.second);
  if (options.json) {
    nlohmann::ordered_json j = Describe(key, v);
    // The JSON form carries the whole data; --bytes limits only the text dump.
    j["data"] = HexText(v.data);
    PrintJson(j);
    return;
  }
  std::cout << "name: " << emu::NarrowName(key.first) << "\nguid: " << emu::GuidToString(key.second)
            << "\nattributes: " << Hex(v.attributes) << " (" << AttributeNames(v.attributes)
            << ")\nsize: " << v.data.size() << " bytes\n"
            << HexDump(v.data, args.bytes);
}

void Export(const ToolOptions &options, const NvramArgs &args) {
  OpenedVariableFile opened = OpenVariableFile(VariableFile(options), options, false);
  const Store &store = opened.store;
  std::error_code error;
  // An existing folder is not an error here, so exporting twice into one folder works.
  fs::create_directories(args.folder, error);
  if (error) throw ToolFailure(args.folder + ": cannot create the folder: " + error.message());
  for (const auto &[key, v] : store.All()) {
    std::string stem = ExportStem(key);
    // Each file whole or not at all, as every output of the tool.
    emu::WriteOutputFile((fs::path(args.folder) / (stem + ".bin")).string(), v.data);
    nlohmann::ordered_json meta = Describe(key, v);
    // The names can be worked out from "attributes", which is the value an import reads.
    meta.erase("attributeNames");
    // A name with units from 0x80 up is also written as numbers, which ImportedName prefers over
    // "name". That keeps names exact even when they hold a lone surrogate, which has no valid
    // UTF-8 form.
    bool ascii = std::all_of(key.first.begin(), key.first.end(), [](char16_t c) { return c < 0x80; });
    if (!ascii) meta["codeUnits"] = std::vector<unsigned>(key.first.begin(), key.first.end());
    // A bare file name, which ImportOne resolves against the folder of the JSON file, so an
    // exported folder can be moved. The data file is written first, so a failure there stops
    // before the JSON that refers to it.
    meta["data"] = stem + ".bin";
    emu::WriteOutputFile((fs::path(args.folder) / (stem + ".json")).string(), meta.dump(2) + "\n");
  }
  if (options.json) {
    PrintJson({{"folder", args.folder}, {"exported", store.All().size()}});
  } else {
    std::cout << "exported " << store.All().size() << " variable(s) to " << args.folder << "\n";
  }
}

// The name of an exported variable: its code units when given (each 1..FFFF), else "name"
// decoded from UTF-8.
std::u16string ImportedName(const nlohmann::json &j) {
  std::u16string name;
  auto units = j.find("codeUnits");
  // Reading "name" by reference relies on ImportOne having checked that the key exists and is a
  // string.
  if (units == j.end()) {
    if (!emu::Utf8ToUtf16(j["name"].get_ref<const std::string &>(), name))
      throw emu::PlatformFileError("/name", "is not valid UTF-8");
    return name;
  }
  if (!units->is_array()) throw emu::PlatformFileError("/codeUnits", "expected a list of UTF-16 code units");
  // The index goes into the pointer, so a bad third unit is reported at "/codeUnits/2". An empty
  // list yields an empty name, which ImportOne refuses.
  for (size_t i = 0; i < units->size(); i++)
    name.push_back(char16_t(emu::ReadNumberIn((*units)[i], "/codeUnits/" + std::to_string(i), 1, 0xFFFF)));
  return name;
}

// The data file an import names: a path inside the import's folder, symlinks followed.
fs::path ImportedDataPath(const fs::path &folder, const std::string &data) {
  const fs::path relative(data);
  bool climbs = false;
  // Any ".." part is refused, even in a path such as "a/../b.bin" that would end up inside the
  // folder again.
  for (const fs::path &part : relative) climbs = climbs || part == "..";
  if (data.empty() || relative.is_absolute() || climbs)
    throw emu::PlatformFileError("/data", "\"" + data + "\" must name a file inside the folder, not a path out of it");
  const fs::path path = folder / relative;
  std::error_code error;
  const fs::path inside = fs::weakly_canonical(folder, error);
  const fs::path target = fs::weakly_canonical(path, error);
  // Joining with an empty part adds a trailing separator. Without it, a folder "/tmp/exp" would
  // also accept a target in "/tmp/exp2".
  const std::string prefix = (inside / "").string();
  if (!error && target.string().compare(0, prefix.size(), prefix) != 0)
    throw emu::PlatformFileError("/data", "\"" + data + "\" leads out of the folder through a symbolic link");
  return path;
}

// One exported variable back: the JSON beside its data file.
void ImportOne(Store &s, const fs::path &meta) {
  // The checks run before Put at the end, so a file that fails one of them adds nothing to the
  // store.
  const std::string text = emu::ReadInputText(meta.string());
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text, emu::JsonNestingLimit());
    // Works on the text because the parsed object keeps a single value for a repeated key and no
    // longer shows the duplicate.
    emu::RefuseDuplicateKeys(text);
  } catch (const emu::PlatformFileError &e) {
    throw UsageError(meta.string() + ": " + (e.pointer.empty() ? "" : emu::ShownText(e.pointer) + ": ") + e.what());
  } catch (const nlohmann::json::parse_error &e) {
    throw UsageError(meta.string() + ": not JSON: " + emu::ShownText(emu::ParserExplanation(e)));
  }
  auto bad = [&](const std::string &why) { return UsageError(meta.string() + ": " + why); };
  if (!j.is_object()) throw bad("not a JSON object");
  // The later reads of these four keys count on this check for their presence and type.
  for (const char *key : {"name", "guid", "attributes", "data"}) {
    if (!j.contains(key) || !j[key].is_string()) throw bad(std::string("needs \"") + key + "\" as a string");
  }
  EFI_GUID guid{};
  if (!emu::GuidFromString(j["guid"], guid)) throw bad("\"guid\" is not a GUID");
  uint64_t attributes = 0;
  std::u16string name;
  fs::path data;
  try {
    // The upper bound makes the later cast to uint32_t lossless.
    attributes = emu::ReadNumber(j["attributes"], "/attributes", UINT32_MAX);
    name = ImportedName(j);
    data = ImportedDataPath(meta.parent_path(), j["data"].get<std::string>());
  } catch (const emu::PlatformFileError &e) {
    throw bad(emu::ShownText(e.pointer) + ": " + e.what());
  }
  if (name.empty()) throw bad("\"name\" is empty");
  // A variable no variable file could hold is a save that cannot be made, not a bad input.
  std::error_code sizeError;
  // Anything but a regular file counts as size 0 here, passes the limit test and is left to
  // ReadInputFile.
  const auto dataSize = fs::is_regular_file(data, sizeError) ? fs::file_size(data, sizeError) : 0;
  if (!sizeError && dataSize > emu::NvramFile::kMaxImageBytes)
    throw ToolFailure(data.string() + ": a variable of " + std::to_string(dataSize) +
                      " bytes would make the variable file larger than the " +
                      std::to_string(emu::NvramFile::kMaxImageBytes) +
                      " bytes (256 MiB) it may hold; nothing was imported");
  // The same type and size checks as every input; no variable larger than a variable file is read.
  std::vector<uint8_t> bytes = emu::ReadInputFile(data.string(), emu::NvramFile::kMaxImageBytes);
  // "size" is optional, but when present it must equal the bytes read, which catches a data file
  // that was cut short or swapped.
  if (j.contains("size") && j["size"] != bytes.size()) throw bad("\"size\" does not match " + data.string());
  s.Put(name, guid, uint32_t(attributes), std::move(bytes));
}

void Import(const ToolOptions &options, const NvramArgs &args) {
  std::string path = VariableFile(options);
  OpenedVariableFile opened = OpenVariableFile(path, options, true);
  Store &store = opened.store;
  std::error_code error;
  std::vector<fs::path> metas;
  for (const auto &entry : fs::directory_iterator(args.folder, error)) {
    if (entry.path().extension() == ".json") metas.push_back(entry.path());
  }
  // Checked after the loop because a folder that cannot be opened gives an empty iteration and
  // sets the error.
  if (error) throw emu::UnreadableInput(args.folder, error.message());
  // Directory order is unspecified. Sorting fixes the order of the imports, so when two files
  // carry the same name and GUID the later path wins.
  std::sort(metas.begin(), metas.end());
  for (const fs::path &meta : metas) ImportOne(store, meta);
  // One Save after all files: a bad file throws out of the loop above and none of the earlier ones
  // is saved.
  opened.Save();
  if (options.json) {
    // "imported" counts JSON files and "variables" counts the whole store, so they differ when the
    // store already held others.
    PrintJson({{"file", path}, {"imported", metas.size()}, {"variables", store.All().size()}});
  } else {
    std::cout << "imported " << metas.size() << " variable(s) into " << path << " (" << store.All().size()
              << " in all)\n";
  }
}

void Delete(const ToolOptions &options, const NvramArgs &args) {
  std::string path = VariableFile(options);
  // A file over the size limit is read too, so deleting is how it is repaired.
  OpenedVariableFile opened = OpenVariableFile(path, options, false, emu::NvramFile::kMaxRepairBytes);
  Store &store = opened.store;
  // Copied rather than referenced, since the key is still printed after its entry has been erased.
  Store::Key key = Matching(store, args, true).front();
  store.Erase(key.first, key.second);
  opened.Save();
  if (options.json) {
    PrintJson({{"file", path}, {"deleted", emu::NarrowName(key.first)}, {"guid", emu::GuidToString(key.second)}});
  } else {
    std::cout << "deleted " << emu::NarrowName(key.first) << " " << emu::GuidToString(key.second) << " from " << path
              << "\n";
  }
}

void SetUpNvram(CLI::App &app, const ToolOptions &options) {
  // The callbacks run after this function has returned, so they hold the arguments by shared_ptr.
  // Options are held by reference and must outlive the app. One struct serves every subcommand
  // because exactly one of them runs.
  auto args = std::make_shared<NvramArgs>();
  CLI::App *nvram =
      app.add_subcommand("nvram", "List, show, export, import or delete the variables of the --nvram file");
  nvram->require_subcommand(1);
  TakesGlobalOptions(nvram, {"--nvram", "--json", "--no-wait"});
  nvram->footer(
      "The file is the one --nvram names (what run, s3 and the others keep the store in).\n"
      "Example:\n  orvik-ras run --nvram /tmp/orvik.nvram && orvik-ras nvram list --nvram /tmp/orvik.nvram\n");
  nvram->add_subcommand("list", "List every variable: name, GUID, attributes, size")->callback([&options]() {
    List(options);
  });

  CLI::App *show = nvram->add_subcommand("show", "Show one variable: name, GUID, attributes, size and its data in hex");
  show->add_option("NAME", args->name, "variable name")->required();
  show->add_option("--guid", args->guid, "vendor GUID, when the name is held under several")->type_name("GUID");
  AddNumberOption(show, "--bytes", args->bytes, "data bytes to show (default 256; 0: all)");
  show->callback([&options, args]() { Show(options, *args); });

  CLI::App *exporter = nvram->add_subcommand(
      "export",
      "Write every variable to DIR: NAME-GUID.bin (the data) and NAME-GUID.json (name, GUID, attributes, size)");
  exporter->add_option("DIR", args->folder, "folder (created when missing)")->required()->type_name("DIR");
  exporter->callback([&options, args]() { Export(options, *args); });

  CLI::App *importer = nvram->add_subcommand(
      "import",
      "Read the variables an export wrote in DIR into the file (created when missing), replacing those of the same name and GUID");
  importer->add_option("DIR", args->folder, "folder of an export")->required()->type_name("DIR");
  importer->callback([&options, args]() { Import(options, *args); });

  CLI::App *remove = nvram->add_subcommand("delete", "Delete one variable from the file");
  remove->add_option("NAME", args->name, "variable name")->required();
  remove->add_option("--guid", args->guid, "vendor GUID, when the name is held under several")->type_name("GUID");
  remove->callback([&options, args]() { Delete(options, *args); });
}

}  // namespace

ORVIK_TOOL_COMMAND("nvram", SetUpNvram);

}  // namespace orvik::tool
