// The platform file's "errors" section.
#include <gtest/gtest.h>

#include "emulator/model/ErrorsModel.h"

namespace orvik::emu {
namespace {

TEST(RasErrorsModel, MissingSectionGivesDefaults) {
  ErrorsModel model;
  // Set beforehand to show that a null section resets the model and is not just skipped.
  model.threshold = 1;
  ParseErrors(nullptr, "/errors", model);
  EXPECT_EQ(model, ErrorsModel{});
}

TEST(RasErrorsModel, ReadsValuesAndDumpsThemBack) {
  // Numbers may also be given as hex strings: "0x20" is 32.
  nlohmann::json section = nlohmann::json::parse(R"({
    "threshold": "0x20", "signalEnabled": false, "engineRankMicroseconds": 250,
    "engineStartAtBoot": true,
    "rankThresholds": [{"node": 2, "channel": 3, "rank": 7, "threshold": 1}]})");
  ErrorsModel model;
  ParseErrors(&section, "/errors", model);
  EXPECT_EQ(model.threshold, 0x20u);
  EXPECT_FALSE(model.signalEnabled);
  EXPECT_EQ(model.engineRankMicroseconds, 250u);
  EXPECT_TRUE(model.engineStartAtBoot);
  // An entry applies only when node, channel and rank all match; rank 6 has none and falls back to
  // the general 0x20.
  EXPECT_EQ(model.ThresholdOf(2, 3, 7), 1u);
  EXPECT_EQ(model.ThresholdOf(2, 3, 6), 0x20u);

  nlohmann::json dumped = DumpErrors(model);
  ErrorsModel again;
  ParseErrors(&dumped, "/errors", again);
  EXPECT_EQ(again, model);
  // Dumping the reloaded model must give the same JSON, so repeated loading and saving does not
  // drift.
  EXPECT_EQ(DumpErrors(again), dumped);
}

struct BadSection {
  const char *json;
  const char *pointer;
};

// gtest finds this by argument-dependent lookup and prints the JSON text in failures, in place of
// the struct's raw bytes.
void PrintTo(const BadSection &testCase, std::ostream *out) { *out << testCase.json; }

class RasErrorsModelRefuses : public ::testing::TestWithParam<BadSection> {};

TEST_P(RasErrorsModelRefuses, NamesThePlace) {
  nlohmann::json section = nlohmann::json::parse(GetParam().json);
  ErrorsModel model;
  try {
    ParseErrors(&section, "/errors", model);
    // FAIL may return at once here, as each section is a test of its own.
    FAIL() << "accepted " << GetParam().json;
  } catch (const PlatformFileError &error) {
    EXPECT_EQ(error.pointer, GetParam().pointer) << error.what();
  }
}

// Unknown or badly valued keys are reported at the key itself; a missing one has no place, so the
// last case points at the enclosing list entry. 32767 and -1 are well-formed numbers refused for
// their value, and 1 does not stand in for true.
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
