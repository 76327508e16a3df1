// The candidate nearest to a mistyped word, for "did you mean" messages.
#pragma once
#include <string>
#include <vector>

namespace orvik::emu {

// Edit distance between two words.
size_t EditDistance(const std::string &a, const std::string &b);
// The closest candidate when it is near enough to be a likely typo, else "".
std::string ClosestMatch(const std::string &word, const std::vector<std::string> &candidates);

}  // namespace orvik::emu
