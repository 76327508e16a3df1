// One set of JSON types across the subcommands: registers and flags as "0x..." strings, an
// address as a number with its addressHex, yes/no values as booleans, counts as numbers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/ToolRunner.h"

using namespace orvik;
using nlohmann::json;

namespace {
enum class Type { HexString, Number, Boolean, Object };

// A hex string is recognised by its "0x" prefix alone; the digits are not checked. The is_string
// test has to come first, since get<std::string> throws on any other kind of value. Number takes
// integers and fractions, but not digits in quotes.
bool Is(const json &v, Type t) {
  switch (t) {
    case Type::HexString: return v.is_string() && v.get<std::string>().rfind("0x", 0) == 0;
    case Type::Number: return v.is_number();
    case Type::Boolean: return v.is_boolean();
    case Type::Object: return v.is_object();
  }
  return false;
}
}  // namespace

TEST(JsonTypes, SameKindOfValueHasTheSameTypeAcrossSubcommands) {
  struct Case {
    std::string args;
    // An index in a pointer, as in /nodes/0/control, also requires that the array has at least
    // that element.
    std::vector<std::pair<std::string, Type>> values;  // JSON pointer, type
  } cases[] = {
      {"translate --json 0x40001240",
       {{"/address", Type::Number}, {"/addressHex", Type::HexString}, {"/row", Type::Number}}},
      {"reverse --json --socket 0 --mc 0 --channel 1 --dimm 0 --rank 0 --row 0x400 --column 0x90 --bank 0 --bank-group 0 --chip-id 0",
       {{"/address", Type::Number}, {"/addressHex", Type::HexString}}},
      {"inject --json --node 0 --channel 0 --logical-rank 1 --device 5",
       {{"/logicalRank", Type::Number},
        {"/signalled", Type::Boolean},
        {"/errorSmis/0/nodeMask", Type::HexString},
        {"/errorSmis/0/nodes/0/tagged", Type::Boolean},
        {"/errorSmis/0/nodes/0/tags/0/after", Type::HexString},
        {"/after/overflowStatus", Type::HexString},
        {"/after/counter", Type::Number}}},
      {"smi --json --count 1", {{"/nodes/0/control", Type::HexString}, {"/nodes/0/running", Type::Boolean}}},
      {"boot --json", {{"/published", Type::Boolean}, {"/smramBlocks", Type::Number}}},
      {"run --json",
       {{"/sections/0/steps/0/rasEnableFlags", Type::HexString}, {"/sections/0/steps/0/channels", Type::Number}}},
      {"memconfig show --json --socket 0",
       {{"/crc/stored", Type::HexString},
        {"/crc/valid", Type::Boolean},
        {"/fields/0/place", Type::Object},
        {"/fields/0/value", Type::HexString},
        {"/fields/0/offset", Type::Number},
        {"/chunks/0/storedSize", Type::Number}}},
  };
  for (const Case &c : cases) {
    test::ToolRun r = test::RunTool(c.args);
    // Stops the whole test at the first command that fails, before its output is parsed: an error
    // text is not JSON and would throw.
    ASSERT_EQ(r.exitCode, 0) << c.args << "\n" << r.out;
    json doc = json::parse(r.out);
    for (auto &[pointer, type] : c.values) {
      // Has to come before the lookup: doc is not const, so indexing it with a pointer to a
      // missing member would add a null there, and the failure would read as a wrong type instead
      // of a missing value.
      ASSERT_TRUE(doc.contains(json::json_pointer(pointer))) << c.args << ": no " << pointer;
      EXPECT_TRUE(Is(doc[json::json_pointer(pointer)], type))
          << c.args << ": " << pointer << " = " << doc[json::json_pointer(pointer)];
    }
  }
}
