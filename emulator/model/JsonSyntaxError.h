// How a JSON file the tool reads is said to be broken: the parser's own explanation without its
// "[json.exception...] parse error at ...: " lead, and the line it stopped on.
#pragma once
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace orvik::emu {

// The parser's words alone.
std::string ParserExplanation(const nlohmann::json::parse_error &error);
// "line N" of Text where the parser stopped.
std::string ParseErrorLine(const std::string &text, const nlohmann::json::parse_error &error);
// The explanation as a syntax error ("syntax error: ..." unless it already says so).
std::string SyntaxProblem(const nlohmann::json::parse_error &error);

}  // namespace orvik::emu
