// The comparison of an expectation: numbers and the tool's hex strings compare as numbers.
#include <cctype>
#include <optional>

#include "tools/scenario/ScenarioRun.h"

namespace orvik::tool::scenario {

namespace {

using json = nlohmann::json;

std::optional<long double> AsNumber(const json &V) {
  if (V.is_number()) return V.get<long double>();
  if (!V.is_string()) return std::nullopt;
  const std::string &S = V.get_ref<const std::string &>();
  if (S.size() < 3 || S.size() > 18 || S[0] != '0' || (S[1] != 'x' && S[1] != 'X')) return std::nullopt;
  for (size_t I = 2; I < S.size(); I++) {
    if (!std::isxdigit(static_cast<unsigned char>(S[I]))) return std::nullopt;
  }
  return static_cast<long double>(std::stoull(S.substr(2), nullptr, 16));
}

bool Equal(const json &A, const json &B) {
  std::optional<long double> X = AsNumber(A), Y = AsNumber(B);
  if (X && Y) return *X == *Y;
  if (A.is_array() && B.is_array()) {
    if (A.size() != B.size()) return false;
    for (size_t I = 0; I < A.size(); I++) {
      if (!Equal(A[I], B[I])) return false;
    }
    return true;
  }
  if (A.is_object() && B.is_object()) {
    if (A.size() != B.size()) return false;
    for (auto It = B.begin(); It != B.end(); ++It) {
      if (!A.contains(It.key()) || !Equal(A[It.key()], It.value())) return false;
    }
    return true;
  }
  return A == B;
}

// Every key of Part stands in Whole with a matching value (objects match in part, recursively).
bool Matches(const json &Whole, const json &Part) {
  if (!Part.is_object() || !Whole.is_object()) return Equal(Whole, Part);
  for (auto It = Part.begin(); It != Part.end(); ++It) {
    if (!Whole.contains(It.key()) || !Matches(Whole[It.key()], It.value())) return false;
  }
  return true;
}

bool Contains(const json &Actual, const json &Expected, std::string &Problem) {
  if (Actual.is_string()) {
    if (!Expected.is_string()) {
      Problem = "a string contains only a string";
      return false;
    }
    return Actual.get_ref<const std::string &>().find(Expected.get_ref<const std::string &>()) != std::string::npos;
  }
  if (Actual.is_array()) {
    for (const json &Element : Actual) {
      if (Matches(Element, Expected)) return true;
    }
    return false;
  }
  if (Actual.is_object()) {
    if (Expected.is_string()) return Actual.contains(Expected.get<std::string>());
    return Matches(Actual, Expected);
  }
  Problem = std::string("a ") + Actual.type_name() + " contains nothing";
  return false;
}

}  // namespace

bool Holds(const json &Actual, const std::string &Op, const json &Expected, std::string &Problem) {
  if (Op == "==") return Equal(Actual, Expected);
  if (Op == "!=") return !Equal(Actual, Expected);
  if (Op == "contains") return Contains(Actual, Expected, Problem);
  std::optional<long double> X = AsNumber(Actual), Y = AsNumber(Expected);
  if (!X || !Y) {
    Problem = Op + " compares numbers (or 0x hex strings)";
    return false;
  }
  if (Op == "<") return *X < *Y;
  if (Op == "<=") return *X <= *Y;
  if (Op == ">") return *X > *Y;
  return *X >= *Y;
}

}  // namespace orvik::tool::scenario
