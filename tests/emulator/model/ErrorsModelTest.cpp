// The platform file's "errors" section.
#include <gtest/gtest.h>

#include "emulator/model/ErrorsModel.h"

namespace orvik::emu {
namespace {

TEST(RasErrorsModel, MissingSectionGivesDefaults) {
  ErrorsModel Model;
  Model.threshold = 1;
  ParseErrors(nullptr, "/errors", Model);
  EXPECT_EQ(Model, ErrorsModel{});
}

TEST(RasErrorsModel, ReadsValuesAndDumpsThemBack) {
  nlohmann::json Section = nlohmann::json::parse(R"({
    "threshold": "0x20", "signalEnabled": false, "engineRankMicroseconds": 250,
    "engineStartAtBoot": true,
    "rankThresholds": [{"node": 2, "channel": 3, "rank": 7, "threshold": 1}]})");
  ErrorsModel Model;
  ParseErrors(&Section, "/errors", Model);
  EXPECT_EQ(Model.threshold, 0x20u);
  EXPECT_FALSE(Model.signalEnabled);
  EXPECT_EQ(Model.engineRankMicroseconds, 250u);
  EXPECT_TRUE(Model.engineStartAtBoot);
  EXPECT_EQ(Model.ThresholdOf(2, 3, 7), 1u);
  EXPECT_EQ(Model.ThresholdOf(2, 3, 6), 0x20u);

  nlohmann::json Dumped = DumpErrors(Model);
  ErrorsModel Again;
  ParseErrors(&Dumped, "/errors", Again);
  EXPECT_EQ(Again, Model);
  EXPECT_EQ(DumpErrors(Again), Dumped);
}

struct BadSection {
  const char *json;
  const char *pointer;
};

void PrintTo(const BadSection &Case, std::ostream *Out) { *Out << Case.json; }

class RasErrorsModelRefuses : public ::testing::TestWithParam<BadSection> {};

TEST_P(RasErrorsModelRefuses, NamesThePlace) {
  nlohmann::json Section = nlohmann::json::parse(GetParam().json);
  ErrorsModel Model;
  try {
    ParseErrors(&Section, "/errors", Model);
    FAIL() << "accepted " << GetParam().json;
  } catch (const PlatformFileError &Error) {
    EXPECT_EQ(Error.pointer, GetParam().pointer) << Error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sections, RasErrorsModelRefuses,
    ::testing::Values(BadSection{"[]", "/errors"}, BadSection{R"({"treshold": 3})", "/errors/treshold"},
                      BadSection{R"({"threshold": 32767})", "/errors/threshold"},
                      BadSection{R"({"threshold": -1})", "/errors/threshold"},
                      BadSection{R"({"threshold": "ten"})", "/errors/threshold"},
                      BadSection{R"({"signalEnabled": 1})", "/errors/signalEnabled"},
                      BadSection{R"({"engineRankMicroseconds": 0})", "/errors/engineRankMicroseconds"},
                      BadSection{R"({"rankThresholds": [{"node": 8, "channel": 0, "rank": 0, "threshold": 1}]})",
                                 "/errors/rankThresholds/0/node"},
                      BadSection{R"({"rankThresholds": [{"node": 0, "rank": 0, "threshold": 1}]})",
                                 "/errors/rankThresholds/0"}));

}  // namespace
}  // namespace orvik::emu
