// The JSON the tool reads besides platform files (scenarios, the files of an nvram export) held
// to the same rules: a key given twice, a value of the wrong kind or range, a name that is not
// UTF-8 or a data file outside the folder is refused with its JSON pointer; names survive an
// export and import whole; records and messages show the text as it is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

#include "tests/support/ToolRunner.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

// Messages and records arrive in one string. Parsing it as JSON works only while the tool writes
// nothing to standard error.
test::ToolRun Tool(const std::string &args) { return test::RunTool(args, test::Stderr::Joined); }

constexpr const char *kGuid = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9";

// Each test gets an empty folder of its own, named after the process so that parallel test
// processes do not collide. Import folders are built under "in"; stores, exports and other inputs
// lie beside it.
class JsonInputsTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvik-json-inputs-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "in");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string At(const std::string &name) const { return (dir_ / name).string(); }
  static std::string Bytes(const std::string &file) { return test::FileBytes(file); }
  // One variable of an import folder: FILE.json with Fields (JSON object members) and its data.
  void Variable(const std::string &file, const std::string &fields, const std::string &data = "ab") {
    // Fields is pasted in right after the opening brace and followed by a comma, so it must hold
    // at least one member and no trailing comma. Variable("utf8", ...) writes in/utf8.json, whose
    // "data" names utf8.bin, and that file beside it.
    std::ofstream(At("in/" + file + ".json"))
        << "{" << fields << R"(, "guid": ")" << kGuid << R"(", "attributes": "0x7", "data": ")" << file << R"(.bin"})";
    std::ofstream(At("in/" + file + ".bin"), std::ios::binary) << data;
  }
  fs::path dir_;
};

TEST_F(JsonInputsTool, ExportNamesEveryVariableApartAndReimportsByteForByte) {
  // "_00E9" spelled out, U+00E9 from UTF-8, U+1F600 (a pair) and a lone high surrogate.
  Variable("spelled", R"("name": "_00E9")", "one");
  Variable("utf8", R"("name": "\u00e9")", "two");
  Variable("pair", R"("name": "\ud83d\ude00")", "three");
  // 55296 is 0xD800, a high surrogate, and 65 is "A", so no low surrogate follows. The code units
  // win over the name "x": the list below shows U+FFFD and "A", not "x".
  Variable("lone", R"("name": "x", "codeUnits": [55296, 65])", "four");
  const test::ToolRun first = Tool("nvram import " + At("in") + " --nvram " + At("a.nvram"));
  ASSERT_EQ(first.exitCode, 0) << first.out;

  const auto listed = nlohmann::json::parse(Tool("nvram list --json --nvram " + At("a.nvram")).out);
  std::set<std::string> names;
  for (const auto &v : listed) {
    names.insert(v["name"].get<std::string>());
    // Only a name that is not well-formed UTF-16 needs its code units beside the text.
    EXPECT_EQ(v.contains("codeUnits"), v["name"] == "\xEF\xBF\xBD"
                                                    "A")
        << v;
    if (v.contains("codeUnits")) EXPECT_EQ(v["codeUnits"], nlohmann::json::parse("[55296, 65]"));
  }
  // All four names must come out different. The last literal is split because a hex escape takes
  // every hex digit after it, and "A" would be read as part of \xBD.
  EXPECT_EQ(names, (std::set<std::string>{"_00E9", "\xC3\xA9", "\xF0\x9F\x98\x80",
                                          "\xEF\xBF\xBD"
                                          "A"}));

  const test::ToolRun exported = Tool("nvram export " + At("out") + " --nvram " + At("a.nvram"));
  ASSERT_EQ(exported.exitCode, 0) << exported.out;
  EXPECT_NE(exported.out.find("exported 4"), std::string::npos) << exported.out;
  // Four variables make eight files, a .json and a .bin each. If "_00E9" and U+00E9 were given the
  // same file name, one pair would overwrite the other and the count would drop.
  EXPECT_EQ(std::distance(fs::directory_iterator(At("out")), fs::directory_iterator()), 8);
  ASSERT_EQ(Tool("nvram import " + At("out") + " --nvram " + At("b.nvram")).exitCode, 0);
  // The second store is filled from the export alone, so equal bytes mean that names, attributes,
  // data and order all survived. Comparing inside EXPECT_TRUE keeps a mismatch from printing two
  // binary images.
  EXPECT_TRUE(Bytes(At("a.nvram")) == Bytes(At("b.nvram")));
  EXPECT_EQ(Tool("nvram show " + std::string("\xC3\xA9") + " --json --nvram " + At("b.nvram")).exitCode, 0);
}

TEST_F(JsonInputsTool, ImportRefusesABadVariableFileNamingTheValue) {
  // This file really exists, so the cases that point to it are refused for leaving the folder and
  // not for a missing file. Its text is searched for in the store at the end.
  std::ofstream(At("outside.bin")) << "secret";
  const struct {
    std::string fields;
    std::string message;
    // Cases that give no data file use v.bin, which is written each round, so that only their name
    // or code units can be at fault.
    std::string data = "v.bin";
  } kCases[] = {
      {R"("name": "v", "codeUnits": [70000])", "/codeUnits/0: 70000 is out of range; expected an integer in 1..65535"},
      {R"("name": "v", "codeUnits": [65, -1])", "/codeUnits/1: -1 is negative"},
      {R"("name": "v", "codeUnits": ["x"])", "/codeUnits/0: \"x\" is not a number"},
      {R"("name": "v", "codeUnits": [1e30])", "/codeUnits/0: 1e+30 is not an integer"},
      {R"("name": "v", "codeUnits": [0])", "/codeUnits/0: 0 is out of range"},
      {R"("name": "v", "codeUnits": 65)", "/codeUnits: expected a list of UTF-16 code units"},
      {R"("name": "v", "name": "w")", "/name: key \"name\" is given twice in this object"},
      {R"("name": "v")", "/data: \"/etc/passwd\" must name a file inside the folder", "/etc/passwd"},
      {R"("name": "v")", "/data: \"../outside.bin\" must name a file inside the folder", "../outside.bin"},
      {R"("name": "v")", "/data: \"escape.bin\" leads out of the folder through a symbolic link", "escape.bin"},
  };
  // A relative link target is resolved from the folder of the link, so in/escape.bin leads to
  // outside.bin one level up although its own name looks local.
  fs::create_symlink("../outside.bin", At("in/escape.bin"));
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.fields);
    std::ofstream(At("in/v.json")) << "{" << c.fields << R"(, "guid": ")" << kGuid
                                   << R"(", "attributes": "0x7", "data": ")" << c.data << R"("})";
    std::ofstream(At("in/v.bin")) << "ab";
    const test::ToolRun r = Tool("nvram import " + At("in") + " --nvram " + At("a.nvram"));
    EXPECT_EQ(r.exitCode, 2) << r.out;
    // The message must start with the path of the variable file, then the JSON pointer of the
    // value, then the reason.
    EXPECT_NE(r.out.find(At("in/v.json") + ": " + c.message), std::string::npos) << r.out;
  }
  // Not UTF-8 at all: the JSON reader's own check, still a bad file naming it.
  std::ofstream(At("in/v.json")) << "{\"name\": \"\xC3\", \"guid\": \"" << kGuid
                                 << "\", \"attributes\": \"0x7\", \"data\": \"v.bin\"}";
  const test::ToolRun r = Tool("nvram import " + At("in") + " --nvram " + At("a.nvram"));
  EXPECT_EQ(r.exitCode, 2) << r.out;
  EXPECT_NE(r.out.find(At("in/v.json") + ": not JSON: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ill-formed UTF-8"), std::string::npos) << r.out;
  // A refused import may leave no store at all; if there is one, the content of outside.bin must
  // not be in it.
  EXPECT_FALSE(fs::exists(At("a.nvram")) && Bytes(At("a.nvram")).find("secret") != std::string::npos);
}

// A plain JSON parse keeps just one of two equal keys, so a repeated one would vanish unnoticed.
// The cases repeat a key deep inside a step and at the top level with another key in between.
TEST_F(JsonInputsTool, ScenarioAndPlatformRefuseKeysTwiceAndASchemaThatIsNoString) {
  const std::string dump = Tool("platform dump").out;
  // The platform cases drop this first brace with substr(1) and put their own "$schema" member in
  // front of the rest, so the dump has to begin with it.
  ASSERT_EQ(dump.rfind("{", 0), 0u);
  const struct {
    std::string command;
    std::string text;
    std::string message;
  } kCases[] = {
      {"scenario ", R"({"steps": [{"inject": {"node": 0, "channel": 1, "rank": 0, "device": 5, "device": 6}}]})",
       "/steps/0/inject/device: key \"device\" is given twice in this object"},
      {"scenario ", R"({"name": "a", "steps": [{"smi": {}}], "name": "b"})", "/name: key \"name\" is given twice"},
      {"platform show --platform ", "{\"$schema\": 5, " + dump.substr(1), "/$schema: expected a string, found number"},
      {"platform show --platform ", "{\"$schema\": {\"a\": {}}, " + dump.substr(1),
       "/$schema: expected a string, found object"},
  };
  for (const auto &c : kCases) {
    // The platform cases carry a whole dump; 80 characters are enough to tell the cases apart.
    SCOPED_TRACE(c.text.substr(0, 80));
    std::ofstream(At("input.json")) << c.text;
    const test::ToolRun r = Tool(c.command + At("input.json"));
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_NE(r.out.find(At("input.json") + ": " + c.message), std::string::npos) << r.out;
  }
}

TEST_F(JsonInputsTool, MessagesShowControlCharactersEscaped) {
  std::string dump = Tool("platform dump").out;
  const size_t at = dump.find("\"processors\": 8");
  ASSERT_NE(at, std::string::npos);
  dump.replace(at, 15, R"("processors": "8\u0000\u001b[2J")");
  std::ofstream(At("platform.json")) << dump;
  const test::ToolRun r = Tool("platform show --platform " + At("platform.json"));
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.out.find(R"(/processors: "8\u0000\u001B[2J" is not a number)"), std::string::npos) << r.out;
  // A raw ESC followed by [2J would clear the screen of a terminal showing the message.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST_F(JsonInputsTool, S3RecordsCarryEveryChunkNameWhole) {
  // 1111-byte chunks: 124 of them, the names past the 80th ending in U+0080 and up.
  auto platform = nlohmann::json::parse(Tool("platform dump").out);
  platform["memoryConfig"]["chunkSize"] = 1111;
  std::ofstream(At("small-chunks.json")) << platform.dump();
  std::ofstream(At("s3.json")) << R"({"platform": ")" << At("small-chunks.json") << R"(", "steps": [{"s3": {}}]})";
  const test::ToolRun direct = Tool("s3 --json --platform " + At("small-chunks.json"));
  ASSERT_EQ(direct.exitCode, 0) << direct.out;
  const test::ToolRun scenario = Tool("scenario --json " + At("s3.json"));
  ASSERT_EQ(scenario.exitCode, 0) << scenario.out;
  nlohmann::json step;
  // Reads one JSON document per line, each ended by a newline, and keeps the last record that has
  // an "after". If there is none, step stays null and the assertion below stops the test.
  for (size_t from = 0, to; (to = scenario.out.find('\n', from)) != std::string::npos; from = to + 1) {
    auto line = nlohmann::json::parse(scenario.out.substr(from, to - from));
    if (line.contains("record") && line["record"].contains("after")) step = line["record"];
  }
  ASSERT_TRUE(step.is_object()) << scenario.out;
  for (const nlohmann::json &record : {nlohmann::json::parse(direct.out), step}) {
    const auto &chunks = record["after"]["chunks"];
    ASSERT_EQ(chunks.size(), 124u);
    std::set<std::string> names;
    for (const auto &chunk : chunks) names.insert(chunk["name"].get<std::string>());
    // Names cut short or replaced by a common character would fall together in the set and make it
    // smaller than 124.
    EXPECT_EQ(names.size(), 124u);
    // Both names checked here end in the character 0x30 plus the index: 0x30 + 80 = 0x80 and 0x30
    // + 123 = 0xAB, which UTF-8 writes as C2 80 and C2 AB.
    EXPECT_EQ(chunks[80]["name"], "MemoryConfig\xC2\x80");
    EXPECT_EQ(chunks[123]["name"], "MemoryConfig\xC2\xAB");
    EXPECT_FALSE(chunks[123].contains("codeUnits"));
  }
}

}  // namespace
}  // namespace orvik
