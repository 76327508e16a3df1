// The comparison of an expectation: numbers and the tool's hex strings compare as numbers.
#include <cctype>
#include <optional>

#include "tools/scenario/ScenarioRun.h"

namespace orvik::tool::scenario {

namespace {

using json = nlohmann::json;

// A string counts as a number only as 0x plus 1 to 16 hex digits, hence the sizes 3 to 18: "0x94"
// gives 148, while "0x" and "94" give nothing. Sixteen digits fit in 64 bits, so stoull cannot
// overflow here.
std::optional<long double> AsNumber(const json &v) {
  if (v.is_number()) return v.get<long double>();
  if (!v.is_string()) return std::nullopt;
  const std::string &s = v.get_ref<const std::string &>();
  if (s.size() < 3 || s.size() > 18 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return std::nullopt;
  for (size_t i = 2; i < s.size(); i++) {
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
  }
  return static_cast<long double>(std::stoull(s.substr(2), nullptr, 16));
}

// Numbers are tried first so that 148 equals "0x94" at any depth, as arrays and objects recurse
// through here. For objects, equal sizes plus each key of b found in a leave no room for extra
// keys in a.
bool Equal(const json &a, const json &b) {
  std::optional<long double> x = AsNumber(a), y = AsNumber(b);
  if (x && y) return *x == *y;
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
      if (!Equal(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = b.begin(); it != b.end(); ++it) {
      if (!a.contains(it.key()) || !Equal(a[it.key()], it.value())) return false;
    }
    return true;
  }
  return a == b;
}

// Every key of Part stands in Whole with a matching value (objects match in part, recursively).
bool Matches(const json &whole, const json &part) {
  // Arrays end up in Equal and must match in full, even inside an object that matches in part.
  if (!part.is_object() || !whole.is_object()) return Equal(whole, part);
  for (auto it = part.begin(); it != part.end(); ++it) {
    if (!whole.contains(it.key()) || !Matches(whole[it.key()], it.value())) return false;
  }
  return true;
}

// Problem is set only when the two kinds cannot be compared; a plain miss returns false and leaves
// it alone. Strings are searched as text, so "0x94" contains "0x9". Array elements may match in
// part, and a string asked of an object is a key name.
bool Contains(const json &actual, const json &expected, std::string &problem) {
  if (actual.is_string()) {
    if (!expected.is_string()) {
      problem = "a string contains only a string";
      return false;
    }
    return actual.get_ref<const std::string &>().find(expected.get_ref<const std::string &>()) != std::string::npos;
  }
  if (actual.is_array()) {
    for (const json &element : actual) {
      if (Matches(element, expected)) return true;
    }
    return false;
  }
  if (actual.is_object()) {
    if (expected.is_string()) return actual.contains(expected.get<std::string>());
    return Matches(actual, expected);
  }
  problem = std::string("a ") + actual.type_name() + " contains nothing";
  return false;
}

}  // namespace

bool MatchesInPart(const json &whole, const json &part) { return Matches(whole, part); }

bool Holds(const json &actual, const std::string &op, const json &expected, std::string &problem) {
  if (op == "==") return Equal(actual, expected);
  if (op == "!=") return !Equal(actual, expected);
  if (op == "contains") return Contains(actual, expected, problem);
  std::optional<long double> x = AsNumber(actual), y = AsNumber(expected);
  if (!x || !y) {
    problem = op + " compares numbers (or 0x hex strings)";
    return false;
  }
  if (op == "<") return *x < *y;
  if (op == "<=") return *x <= *y;
  if (op == ">") return *x > *y;
  // Only ">=" is left here, because the scenario parser admits no operator outside its list.
  return *x >= *y;
}

}  // namespace orvik::tool::scenario
