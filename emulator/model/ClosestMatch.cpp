/*
 * Finds the candidate with the fewest single-character edits from a word, ignoring case, and
 * returns an empty string when even the nearest is too far away.
 */
#include "emulator/model/ClosestMatch.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace orvik::emu {

size_t EditDistance(const std::string &a, const std::string &b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) row[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    // A single row stands in for the whole table, so diagonal saves the upper-left value before it
    // is overwritten.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      size_t above = row[j];
      size_t cost = std::tolower(a[i - 1]) == std::tolower(b[j - 1]) ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string ClosestMatch(const std::string &word, const std::vector<std::string> &candidates) {
  std::string best;
  size_t bestDistance = SIZE_MAX;
  for (auto &c : candidates) {
    size_t d = EditDistance(word, c);
    if (d < bestDistance) {
      bestDistance = d;
      best = c;
    }
  }
  // Accept up to a third of the word mistyped (at least two edits).
  size_t limit = std::max<size_t>(2, word.size() / 3);
  // A tie keeps the earlier candidate, and without candidates the distance stays SIZE_MAX.
  return bestDistance <= limit ? best : std::string();
}

}  // namespace orvik::emu
