// `nvram` and `memconfig` on the variable file a run left, and the places of `s3 --json`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/ToolRunner.h"

using namespace orvik;
namespace fs = std::filesystem;

namespace {

class NvramTool : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("orvik-nvram-tool-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string Path(const std::string &name) const { return (folder_ / name).string(); }
  static std::string Bytes(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  fs::path folder_;
};

test::ToolRun Tool(const std::string &args) { return test::RunTool(args, test::Stderr::Joined); }

}  // namespace

TEST_F(NvramTool, ExportThenImportGivesTheSameFileAndADeletedChunkIsGone) {
  std::string store = Path("run.nvram");
  ASSERT_EQ(Tool("run --nvram " + store).exitCode, 0);

  test::ToolRun list = Tool("nvram list --json --nvram " + store);
  ASSERT_EQ(list.exitCode, 0) << list.out;
  auto variables = nlohmann::json::parse(list.out);
  ASSERT_GE(variables.size(), 2u);
  bool chunk = false;
  for (auto &v : variables) {
    EXPECT_TRUE(v["size"].is_number() && v["attributes"].is_string()) << v;
    if (v["name"] == "MemoryConfig0") {
      chunk = true;
      EXPECT_EQ(v["guid"], "80DBD530-B74C-4F11-8C03-418665532831");
      EXPECT_EQ(v["attributes"], "0x00001007");
      EXPECT_EQ(v["attributeNames"], "NV|BS|RT|0x00001000");
    }
  }
  EXPECT_TRUE(chunk) << list.out;
  EXPECT_NE(Tool("nvram list --nvram " + store).out.find("OrvikSetup       EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"),
            std::string::npos);
  auto shown = nlohmann::json::parse(Tool("nvram show OrvikSetup --json --nvram " + store).out);
  EXPECT_EQ(shown["data"].get<std::string>().size(), 2 * shown["size"].get<size_t>());

  // Export then import into a new file gives the same file, byte for byte.
  ASSERT_EQ(Tool("nvram export " + Path("out") + " --nvram " + store).exitCode, 0);
  EXPECT_TRUE(fs::exists(Path("out/OrvikSetup-EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9.json")));
  ASSERT_EQ(Tool("nvram import " + Path("out") + " --nvram " + Path("copy.nvram")).exitCode, 0);
  EXPECT_EQ(Bytes(Path("copy.nvram")), Bytes(store));

  ASSERT_EQ(Tool("nvram delete MemoryConfig8 --nvram " + Path("copy.nvram")).exitCode, 0);
  EXPECT_EQ(Tool("nvram show MemoryConfig8 --nvram " + Path("copy.nvram")).exitCode, 1);
  // Without its last chunk the configuration no longer reads back.
  test::ToolRun cut = Tool("memconfig show --nvram " + Path("copy.nvram"));
  EXPECT_EQ(cut.exitCode, 1);
  EXPECT_NE(cut.out.find("read back: EFI_BAD_BUFFER_SIZE"), std::string::npos) << cut.out;

  struct Case {
    std::string args;
    int status;
    std::string says;
  } errors[] = {
      {"nvram list", 2, "--nvram FILE"},
      {"nvram list --nvram " + Path("none.nvram"), 1, "no such variable file"},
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

// The dump shows the first --bytes bytes of the data (0: all) and says how many it left out.
TEST_F(NvramTool, ShowBytesLimitsTheDumpAndCountsWhatItLeftOut) {
  std::string store = Path("run.nvram");
  ASSERT_EQ(Tool("run --nvram " + store).exitCode, 0);
  auto json = nlohmann::json::parse(Tool("nvram show MemoryConfig0 --json --nvram " + store).out);
  const std::string hex = json["data"].get<std::string>();
  const size_t size = json["size"].get<size_t>();
  ASSERT_GT(size, 20u);
  ASSERT_LT(size, 256u);
  for (size_t limit : {size_t{20}, size_t{16}, size_t{0}, size}) {
    test::ToolRun run = Tool("nvram show MemoryConfig0 --bytes " + std::to_string(limit) + " --nvram " + store);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const size_t shown = limit == 0 ? size : limit;
    // The dumped bytes, read back from the lines "  OFFSET  XX XX ...  text".
    std::string dumped;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.size() < 10 || line.compare(0, 2, "  ") != 0 || !std::isxdigit(static_cast<unsigned char>(line[2])))
        continue;
      std::istringstream fields(line.substr(9, 48));
      for (std::string byte; fields >> byte;) dumped += byte;
    }
    EXPECT_EQ(dumped, hex.substr(0, 2 * shown)) << "--bytes " << limit;
    const std::string more = "... " + std::to_string(size - shown) + " more bytes (--bytes 0 shows all)";
    EXPECT_EQ(run.out.find(more) != std::string::npos, shown < size) << "--bytes " << limit << "\n" << run.out;
    EXPECT_EQ(run.out.find("more bytes") != std::string::npos, shown < size) << "--bytes " << limit;
  }
}

TEST_F(NvramTool, MemconfigShowsEveryFieldAndTheDiffOfARun) {
  std::string before = Path("before.nvram"), after = Path("after.nvram");
  ASSERT_EQ(Tool("boot --nvram " + before).exitCode, 0);
  fs::copy_file(before, after);
  ASSERT_EQ(Tool("run --nvram " + after).exitCode, 0);  // an error tagged, then S3 entry

  test::ToolRun show = Tool("memconfig show --json --nvram " + after);
  ASSERT_EQ(show.exitCode, 0) << show.out;
  auto config = nlohmann::json::parse(show.out);
  EXPECT_EQ(config["crc"]["stored"], config["crc"]["computed"]);
  size_t total = 0;
  for (auto &chunk : config["chunks"]) total += chunk["uncompressedSize"].get<size_t>();
  EXPECT_EQ(total, 136826u);
  // 4 sockets x (4 channels x 75 fields + 2 controllers x 8 + 1 socket word)
  EXPECT_EQ(config["fields"].size(), 4u * (4 * 75 + 2 * 8 + 1));
  auto &present = config["fields"][1];
  EXPECT_EQ(present["field"], "DIMM present");
  EXPECT_EQ(present["place"], nlohmann::json({{"socket", 0}, {"channel", 0}, {"dimm", 0}}));
  EXPECT_EQ(present["value"], "0x01");

  test::ToolRun diff = Tool("memconfig diff " + before + " " + after);
  ASSERT_EQ(diff.exitCode, 0) << diff.out;
  EXPECT_NE(diff.out.find("socket 0 channel 0 dimm 0 rank 0   rank tag                     @0x0086D  0x00 -> 0x85"),
            std::string::npos)
      << diff.out;
  auto same = nlohmann::json::parse(Tool("memconfig diff --json " + before + " " + before).out);
  EXPECT_TRUE(same["fields"].empty());
  EXPECT_EQ(same["crc"]["differs"], false);
}

TEST_F(NvramTool, S3JsonGivesPlacesAsObjects) {
  std::string store = Path("s3.nvram");
  ASSERT_EQ(Tool("run --nvram " + store).exitCode, 0);
  ASSERT_EQ(Tool("inject --node 0 --channel 0 --rank 1 --device 5 --nvram " + store).exitCode, 0);
  test::ToolRun s3 = Tool("s3 --json --nvram " + store);
  ASSERT_EQ(s3.exitCode, 0) << s3.out;
  auto changed = nlohmann::json::parse(s3.out)["changed"];
  ASSERT_FALSE(changed.empty()) << s3.out;
  for (auto &c : changed) {
    ASSERT_TRUE(c["place"].is_object()) << c;
    EXPECT_TRUE(c["place"]["socket"].is_number()) << c;
  }
}
