#include "emulator/model/JsonSyntaxError.h"

#include <algorithm>

namespace orvik::emu {

std::string ParserExplanation(const nlohmann::json::parse_error &error) {
  const std::string what = error.what();
  const size_t colon = what.find(": ", what.find("parse error"));
  return colon == std::string::npos ? what : what.substr(colon + 2);
}

std::string ParseErrorLine(const std::string &text, const nlohmann::json::parse_error &error) {
  const size_t byte = error.byte == 0 ? 0 : error.byte - 1;
  const size_t end = std::min(byte, text.size());
  return "line " +
         std::to_string(1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<long>(end), '\n')));
}

std::string SyntaxProblem(const nlohmann::json::parse_error &error) {
  const std::string problem = ParserExplanation(error);
  return problem.rfind("syntax error", 0) == 0 ? problem : "syntax error: " + problem;
}

}  // namespace orvik::emu
