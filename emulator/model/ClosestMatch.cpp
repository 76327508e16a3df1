#include "emulator/model/ClosestMatch.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace orvik::emu {

size_t EditDistance(const std::string &A, const std::string &B) {
  std::vector<size_t> row(B.size() + 1);
  for (size_t j = 0; j <= B.size(); j++) row[j] = j;
  for (size_t i = 1; i <= A.size(); i++) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= B.size(); j++) {
      size_t above = row[j];
      size_t cost = std::tolower(A[i - 1]) == std::tolower(B[j - 1]) ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[B.size()];
}

std::string ClosestMatch(const std::string &Word, const std::vector<std::string> &Candidates) {
  std::string best;
  size_t bestDistance = SIZE_MAX;
  for (auto &c : Candidates) {
    size_t d = EditDistance(Word, c);
    if (d < bestDistance) {
      bestDistance = d;
      best = c;
    }
  }
  // Accept up to a third of the word mistyped (at least two edits).
  size_t limit = std::max<size_t>(2, Word.size() / 3);
  return bestDistance <= limit ? best : std::string();
}

}  // namespace orvik::emu
