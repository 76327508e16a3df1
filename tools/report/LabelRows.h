// Places text labels of a drawing in rows so that none overlaps another, a leader line or the
// drawing's edges: each label takes the first row (nearest the drawing first) where it fits.
#pragma once
#include <string>
#include <vector>

namespace orvik::tool::report {

// The width an SVG label of Text takes at the report's 11 px font, a little generous, so a
// label placed by it never runs into its neighbour.
double TextWidth(const std::string &text, double fontPx = 11);

class LabelRows {
 public:
  // Rows rows of labels between Left and Right (the drawing's edges, which no label crosses).
  LabelRows(unsigned rows, double left, double right) : rows_(rows), left_(left), right_(right), taken_(rows) {}

  // Where a label of Width centred on X goes: the row (0 nearest the drawing) and the centre it
  // was moved to so it stays inside the edges; -1 when it fits in no row. With a leader, the
  // label's own line from the drawing to it runs at X through every nearer row, and neither
  // crosses another label. A label with a leader may run left or right of X, and keeps off
  // the x of KeepClear (the leaders of labels placed after it) where it can.
  struct Place {
    int row = -1;
    double centre = 0;
  };
  Place Take(double x, double width, bool leader = false, const std::vector<double> &keepClear = {});
  // Reserves From..To in Row, whatever is there (a mark drawn before any label).
  void Reserve(unsigned row, double from, double to) { taken_[row].push_back({from, to}); }

 private:
  struct Span {
    double from, to;
  };
  bool Free(unsigned row, double from, double to) const;

  unsigned rows_;
  double left_, right_;
  std::vector<std::vector<Span>> taken_;
};

}  // namespace orvik::tool::report
