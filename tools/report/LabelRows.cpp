#include "tools/report/LabelRows.h"

#include <algorithm>

namespace orvik::tool::report {

namespace {
constexpr double kGap = 4;  // between two labels of a row
}  // namespace

double TextWidth(const std::string &text, double fontPx) {
  // Digits and capitals run near 0.64 em in the sans-serif faces the page asks for.
  return double(text.size()) * fontPx * 0.66 + 2;
}

bool LabelRows::Free(unsigned row, double from, double to) const {
  return std::none_of(taken_[row].begin(), taken_[row].end(),
                      [&](const Span &s) { return from < s.to + kGap && s.from < to + kGap; });
}

LabelRows::Place LabelRows::Take(double x, double width, bool leader, const std::vector<double> &keepClear) {
  const auto inside = [&](double c) {
    return std::clamp(c, left_ + width / 2, std::max(left_ + width / 2, right_ - width / 2));
  };
  // Centred on X first; a label with a leader may also run left or right of it (still over X,
  // where its leader meets it), and is placed off the leaders of labels still to come first.
  std::vector<double> centres = {inside(x)};
  if (leader) centres = {inside(x), inside(x - width / 2 + 3), inside(x + width / 2 - 3)};
  const auto coversAnother = [&](double centre) {
    return std::any_of(keepClear.begin(), keepClear.end(), [&](double other) {
      return other > centre - width / 2 - kGap - 1 && other < centre + width / 2 + kGap + 1;
    });
  };
  std::stable_partition(centres.begin(), centres.end(), [&](double c) { return !coversAnother(c); });
  for (unsigned row = 0; row < rows_; row++) {
    bool clear = true;
    for (unsigned nearer = 0; leader && nearer < row; nearer++) clear = clear && Free(nearer, x - 1, x + 1);
    if (!clear) continue;
    for (double centre : centres) {
      const double from = centre - width / 2, to = centre + width / 2;
      if (!Free(row, from, to)) continue;
      taken_[row].push_back({from, to});
      for (unsigned nearer = 0; leader && nearer < row; nearer++) taken_[nearer].push_back({x - 1, x + 1});
      return {int(row), centre};
    }
  }
  return {};
}

}  // namespace orvik::tool::report
