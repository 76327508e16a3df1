// `nvram` and `memconfig` on the variable file a run left, and the places of `s3 --json`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/ToolRunner.h"

using namespace orvik;
namespace fs = std::filesystem;

namespace {

// Runs the tool on variable files and checks three things: the exit code, the text or JSON
// printed, and the bytes left on disk. Each test first makes its own file with `run` or `boot`,
// then passes it by --nvram to the commands under test. The fixture gives every test an empty
// folder and removes it afterwards, so no test depends on what another left. Where a command must
// refuse its input, the file is compared with a copy of its bytes taken before.
class NvramTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. Tests within one
    // process share the name, so the folder has to be emptied for each.
    folder_ = fs::temp_directory_path() / ("orvik-nvram-tool-" + std::to_string(::getpid()));
    // Clears what a process with the same id may have left if it ended before TearDown; a folder
    // that does not exist is no error here.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string Path(const std::string &name) const { return (folder_ / name).string(); }
  static std::string Bytes(const std::string &file) { return test::FileBytes(file); }
  fs::path folder_;
};

// Joined puts error messages in the same string as normal output, so one search finds either. It
// also means that JSON parses only when nothing else was printed.
test::ToolRun Tool(const std::string &args) { return test::RunTool(args, test::Stderr::Joined); }

}  // namespace

TEST_F(NvramTool, ExportThenImportGivesTheSameFileAndADeletedChunkIsGone) {
  std::string store = Path("run.nvram");
  ASSERT_EQ(Tool("run --nvram " + store).exitCode, 0);

  test::ToolRun list = Tool("nvram list --json --nvram " + store);
  ASSERT_EQ(list.exitCode, 0) << list.out;
  auto variables = nlohmann::json::parse(list.out);
  ASSERT_GE(variables.size(), 2u);
  // The checks on the chunk run only when its name turns up, so without this flag a list that
  // lacks it would pass.
  bool chunk = false;
  for (auto &v : variables) {
    EXPECT_TRUE(v["size"].is_number() && v["attributes"].is_string()) << v;
    if (v["name"] == "MemoryConfig0") {
      chunk = true;
      EXPECT_EQ(v["guid"], "80DBD530-B74C-4F11-8C03-418665532831");
      EXPECT_EQ(v["attributes"], "0x00001007");
      // 0x1007 is 0x1000 + 4 + 2 + 1: the three low bits print as RT, BS and NV, and the bit left
      // over prints as a number.
      EXPECT_EQ(v["attributeNames"], "NV|BS|RT|0x00001000");
    }
  }
  EXPECT_TRUE(chunk) << list.out;
  // The blanks between name and GUID are part of the match, so a change to the column width fails
  // here.
  EXPECT_NE(Tool("nvram list --nvram " + store).out.find("OrvikSetup       EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"),
            std::string::npos);
  auto shown = nlohmann::json::parse(Tool("nvram show OrvikSetup --json --nvram " + store).out);
  // The data is hex text with two digits a byte: a variable of 10 bytes gives 20 characters.
  EXPECT_EQ(shown["data"].get<std::string>().size(), 2 * shown["size"].get<size_t>());

  // Export then import into a new file gives the same file, byte for byte.
  ASSERT_EQ(Tool("nvram export " + Path("out") + " --nvram " + store).exitCode, 0);
  // The description is named NAME-GUID.json; a case below and the nesting test both build this
  // path by hand.
  EXPECT_TRUE(fs::exists(Path("out/OrvikSetup-EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9.json")));
  // The target does not exist yet, so import has to create it. Equal bytes then also prove that
  // the order of the variables survives the folder.
  ASSERT_EQ(Tool("nvram import " + Path("out") + " --nvram " + Path("copy.nvram")).exitCode, 0);
  EXPECT_EQ(Bytes(Path("copy.nvram")), Bytes(store));

  // Deletes from the copy, because the error cases below still need the first file whole.
  ASSERT_EQ(Tool("nvram delete MemoryConfig8 --nvram " + Path("copy.nvram")).exitCode, 0);
  EXPECT_EQ(Tool("nvram show MemoryConfig8 --nvram " + Path("copy.nvram")).exitCode, 1);
  // Without its last chunk the configuration no longer reads back.
  test::ToolRun cut = Tool("memconfig show --nvram " + Path("copy.nvram"));
  EXPECT_EQ(cut.exitCode, 1);
  EXPECT_NE(cut.out.find("read back: EFI_BAD_BUFFER_SIZE"), std::string::npos) << cut.out;

  // Status 2 stands for arguments or a file the command cannot use, unlike the 1 given above for a
  // variable that is not there. The last case passes an exported description: it exists and can be
  // read, so only the check of the format can refuse it.
  struct Case {
    std::string args;
    int status;
    std::string says;
  } errors[] = {
      {"nvram list", 2, "--nvram FILE"},
      {"nvram list --nvram " + Path("none.nvram"), 2, "none.nvram: cannot be read: No such file or directory"},
      {"nvram show OrvikSetup --guid 12 --nvram " + store, 2, "not a GUID"},
      {"nvram list --nvram " + Path("out/OrvikSetup-EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9.json"), 2,
       "not a variable image"},
  };
  for (const Case &c : errors) {
    test::ToolRun r = Tool(c.args);
    EXPECT_EQ(r.exitCode, c.status) << c.args << ": " << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
  }
}

TEST_F(NvramTool, ImportRefusesADeeplyNestedDescriptionAndLeavesTheFile) {
  // Imports into the same file the folder was exported from, so a partial write would show as a
  // change in its bytes.
  const std::string store = Path("run.nvram");
  ASSERT_EQ(Tool("run --nvram " + store).exitCode, 0);
  ASSERT_EQ(Tool("nvram export " + Path("out") + " --nvram " + store).exitCode, 0);
  const std::string meta = Path("out/OrvikSetup-EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9.json");
  // The temporary stream replaces the exported description and closes at the end of the statement,
  // so the whole text is on disk before the tool starts. The brackets balance, which leaves the
  // depth of 10000 as the thing to refuse, not the syntax.
  std::ofstream(meta) << R"({"name": "OrvikSetup", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "x": )"
                      << std::string(10000, '[') << std::string(10000, ']') << "}";
  const std::string before = Bytes(store);
  test::ToolRun r = Tool("nvram import " + Path("out") + " --nvram " + store);
  // The description is over 20000 characters long, so a failure prints only the first 500 of the
  // output.
  EXPECT_EQ(r.exitCode, 2) << r.out.substr(0, 500);
  EXPECT_NE(r.out.find(meta + ": nested deeper than 64 levels"), std::string::npos) << r.out.substr(0, 500);
  EXPECT_EQ(Bytes(store), before);
}

namespace {

// Writes the low byte first whatever the byte order of the host: 7 becomes 07 00 00 00. The cast
// keeps only the low eight bits of each shift.
void Put32(std::string &out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(char(v >> (8 * i)));
}

// A variable image (the file format) of variables named by ASCII names, each DataBytes of zeros,
// written sparse so that a file over the size limit costs no disk.
void WriteSparseImage(const std::string &path, const std::vector<std::pair<std::string, uint32_t>> &variables) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The file starts with this 8-byte mark and the 4-byte count of variables, 12 bytes in all.
  std::string header = "ORVKNV01";
  Put32(header, uint32_t(variables.size()));
  out << header;
  // Counted by hand, because seeking past the end does not make a file longer.
  uintmax_t length = header.size();
  for (const auto &[name, dataBytes] : variables) {
    // A record is 16 bytes, three 32-bit numbers, the name and the data. The name's length is
    // written in characters though each takes two bytes: "Big" stores 3 and then 6 bytes, so its
    // record is 34 bytes before the data.
    std::string record(16, '\x11');
    Put32(record, 7);
    Put32(record, uint32_t(name.size()));
    Put32(record, dataBytes);
    // A zero after each character gives its two-byte form, low byte first, which holds for ASCII
    // names only.
    for (char c : name) record += {c, '\0'};
    out << record;
    // Skips the data instead of writing it; the gap reads back as zeros once something follows it
    // or the file is resized.
    out.seekp(dataBytes, std::ios::cur);
    length += record.size() + dataBytes;
  }
  // Closing writes out what the stream still buffers, so the resize comes after the last write.
  out.close();
  fs::resize_file(path, length);  // a hole at the end is part of the file too
}

}  // namespace

// No save writes a file that no later command could read; one over the limit is repaired by
// deleting variables.
TEST_F(NvramTool, AnImportPastTheSizeLimitIsRefusedAndAnOversizeFileIsRepairedByDelete) {
  const std::string store = Path("run.nvram");
  ASSERT_EQ(Tool("run --nvram " + store).exitCode, 0);
  fs::create_directories(Path("big"));
  for (const char *name : {"A", "B"}) {
    std::ofstream(Path(std::string("big/") + name + ".json"))
        << R"({"name": ")" << name << R"(", "guid": "11111111-1111-1111-1111-111111111111", "attributes": "0x7", )"
        << R"("data": ")" << name << R"(.bin"})";
    std::ofstream(Path(std::string("big/") + name + ".bin")).close();
    // 140 MiB is 146800640 bytes, which fits the limit alone; the two together make 293601280 and
    // do not. The file is created empty first because resize_file needs one that exists.
    fs::resize_file(Path(std::string("big/") + name + ".bin"), 140u << 20);
  }
  // Both refused imports below are held against these bytes.
  const std::string before = Bytes(store);
  test::ToolRun imported = Tool("nvram import " + Path("big") + " --nvram " + store);
  EXPECT_EQ(imported.exitCode, 1) << imported.out;
  EXPECT_NE(imported.out.find(store + ": the variable image would be"), std::string::npos) << imported.out;
  EXPECT_NE(imported.out.find("more than the 268435456 bytes (256 MiB) a variable file may hold"), std::string::npos)
      << imported.out;
  EXPECT_EQ(Bytes(store), before);
  // One variable larger than any variable file: refused the same way, before it is read.
  fs::create_directories(Path("huge"));
  std::ofstream(Path("huge/H.json"))
      << R"({"name": "H", "guid": "11111111-1111-1111-1111-111111111111", "attributes": "0x7", "data": "H.bin"})";
  std::ofstream(Path("huge/H.bin")).close();
  // 300 MiB is the 314572800 bytes named in the message, over the limit with this one variable
  // alone.
  fs::resize_file(Path("huge/H.bin"), 300u << 20);
  test::ToolRun huge = Tool("nvram import " + Path("huge") + " --nvram " + store);
  EXPECT_EQ(huge.exitCode, 1) << huge.out;
  EXPECT_NE(huge.out.find("a variable of 314572800 bytes would make the variable file larger than the 268435456"),
            std::string::npos)
      << huge.out;
  EXPECT_EQ(Bytes(store), before);

  const std::string oversize = Path("oversize.nvram");
  // Big is one byte over the limit by itself, which gives the 268435457 looked for in the list
  // below. Small is there to be read once Big is gone.
  WriteSparseImage(oversize, {{"Big", (256u << 20) + 1}, {"Small", 4}});
  // Small has only 4 bytes, but the limit is on the whole file, so showing it is refused. The
  // message has to name the two commands that still work on such a file.
  test::ToolRun refused = Tool("nvram show Small --nvram " + oversize);
  EXPECT_EQ(refused.exitCode, 2) << refused.out;
  EXPECT_NE(refused.out.find("a variable file may hold; `orvik-ras nvram list --nvram " + oversize), std::string::npos)
      << refused.out;
  EXPECT_NE(refused.out.find("`orvik-ras nvram delete NAME --nvram " + oversize + "` removes one"), std::string::npos)
      << refused.out;
  test::ToolRun listed = Tool("nvram list --nvram " + oversize);
  EXPECT_EQ(listed.exitCode, 0) << listed.out;
  EXPECT_NE(listed.out.find("268435457"), std::string::npos) << listed.out;
  test::ToolRun deleted = Tool("nvram delete Big --nvram " + oversize);
  EXPECT_EQ(deleted.exitCode, 0) << deleted.out;
  // By the layout written above, 12 bytes of header and 42 for Small remain, 54 in all.
  EXPECT_LT(fs::file_size(oversize), 100u);
  EXPECT_EQ(Tool("nvram show Small --nvram " + oversize).exitCode, 0);
}

// The dump shows the first --bytes bytes of the data (0: all) and says how many it left out.
TEST_F(NvramTool, ShowBytesLimitsTheDumpAndCountsWhatItLeftOut) {
  std::string store = Path("run.nvram");
  ASSERT_EQ(Tool("run --nvram " + store).exitCode, 0);
  auto json = nlohmann::json::parse(Tool("nvram show MemoryConfig0 --json --nvram " + store).out);
  const std::string hex = json["data"].get<std::string>();
  const size_t size = json["size"].get<size_t>();
  // The limits 16 and 20 must both leave something out, so the variable has to be longer than 20
  // bytes.
  ASSERT_GT(size, 20u);
  ASSERT_LT(size, 256u);
  // 20 ends inside the second line, 16 fills exactly one, 0 asks for everything, and the full size
  // is a limit that leaves nothing out.
  for (size_t limit : {size_t{20}, size_t{16}, size_t{0}, size}) {
    test::ToolRun run = Tool("nvram show MemoryConfig0 --bytes " + std::to_string(limit) + " --nvram " + store);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const size_t shown = limit == 0 ? size : limit;
    // The dumped bytes, read back from the lines "  OFFSET  XX XX ...  text".
    std::string dumped;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      // Keeps the dump lines and passes over headings and the closing note. The length test comes
      // first, so that line[2] and the cut at column 9 stay inside the line.
      if (line.size() < 10 || line.compare(0, 2, "  ") != 0 || !std::isxdigit(static_cast<unsigned char>(line[2])))
        continue;
      // 48 columns hold 16 bytes of three columns each. The cut drops the text at the right, whose
      // characters could otherwise be taken for bytes.
      std::istringstream fields(line.substr(9, 48));
      for (std::string byte; fields >> byte;) dumped += byte;
    }
    EXPECT_EQ(dumped, hex.substr(0, 2 * shown)) << "--bytes " << limit;
    const std::string more = "... " + std::to_string(size - shown) + " more bytes (--bytes 0 shows all)";
    EXPECT_EQ(run.out.find(more) != std::string::npos, shown < size) << "--bytes " << limit << "\n" << run.out;
    // Looks for the words without a number, so a note with a wrong count is caught too when
    // nothing was left out.
    EXPECT_EQ(run.out.find("more bytes") != std::string::npos, shown < size) << "--bytes " << limit;
  }
}

TEST_F(NvramTool, MemconfigShowsEveryFieldAndTheDiffOfARun) {
  // The second file starts as a copy of the first, so the diff shows only what `run` changed.
  std::string before = Path("before.nvram"), after = Path("after.nvram");
  ASSERT_EQ(Tool("boot --nvram " + before).exitCode, 0);
  fs::copy_file(before, after);
  ASSERT_EQ(Tool("run --nvram " + after).exitCode, 0);  // an error tagged, then S3 entry

  test::ToolRun show = Tool("memconfig show --json --nvram " + after);
  ASSERT_EQ(show.exitCode, 0) << show.out;
  auto config = nlohmann::json::parse(show.out);
  EXPECT_EQ(config["crc"]["stored"], config["crc"]["computed"]);
  // The chunks are pieces of one configuration, so their sizes before compression must add up to
  // the whole of it.
  size_t total = 0;
  for (auto &chunk : config["chunks"]) total += chunk["uncompressedSize"].get<size_t>();
  EXPECT_EQ(total, 136826u);
  // 4 sockets x (4 channels x 75 fields + 2 controllers x 8 + 1 socket word)
  EXPECT_EQ(config["fields"].size(), 4u * (4 * 75 + 2 * 8 + 1));
  // Taken by position, so the order of the fields is checked along with the content.
  auto &present = config["fields"][1];
  EXPECT_EQ(present["field"], "DIMM present");
  // The braces of name and value pairs build a JSON object. Equality also means that the place has
  // no further key, such as a rank.
  EXPECT_EQ(present["place"], nlohmann::json({{"socket", 0}, {"channel", 0}, {"dimm", 0}}));
  EXPECT_EQ(present["value"], "0x01");

  // As diff does: 1 when the configurations differ, 0 when they match, 2 for a file it cannot use.
  test::ToolRun diff = Tool("memconfig diff " + before + " " + after);
  ASSERT_EQ(diff.exitCode, 1) << diff.out;
  EXPECT_NE(diff.out.find("socket 0 channel 0 dimm 0 rank 0   rank tag                     @0x0086D  0x00 -> 0x85"),
            std::string::npos)
      << diff.out;
  test::ToolRun match = Tool("memconfig diff --json " + before + " " + before);
  EXPECT_EQ(match.exitCode, 0) << match.out;
  auto same = nlohmann::json::parse(match.out);
  EXPECT_TRUE(same["fields"].empty());
  EXPECT_EQ(same["crc"]["differs"], false);
  EXPECT_EQ(same["same"], true);
  // Plain text without the mark of an image, so diff must answer 2 and not report a difference
  // with 1.
  std::ofstream(Path("not.nvram")) << "not a variable image";
  EXPECT_EQ(Tool("memconfig diff " + before + " " + Path("not.nvram")).exitCode, 2);
}

TEST_F(NvramTool, S3JsonGivesPlacesAsObjects) {
  std::string store = Path("s3.nvram");
  ASSERT_EQ(Tool("run --nvram " + store).exitCode, 0);
  ASSERT_EQ(Tool("inject --node 0 --channel 0 --rank 1 --device 5 --nvram " + store).exitCode, 0);
  test::ToolRun s3 = Tool("s3 --json --nvram " + store);
  ASSERT_EQ(s3.exitCode, 0) << s3.out;
  auto changed = nlohmann::json::parse(s3.out)["changed"];
  // With an empty list the loop below would check nothing and pass.
  ASSERT_FALSE(changed.empty()) << s3.out;
  for (auto &c : changed) {
    // Asserted before the lookup by key, since that throws when the place is a string.
    ASSERT_TRUE(c["place"].is_object()) << c;
    EXPECT_TRUE(c["place"]["socket"].is_number()) << c;
  }
}
