// The overlap decision as the tool's documentation describes it, written
// independently of the library's rasters, for tests of the built tool.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "las/core/types.hpp"

using Cell = std::pair<I64, I64>;

// The decision as the tool's documentation describes it, kept deliberately
// plain: maps of cells, bounds walks, no tiles.
class DecisionModel {
 public:
  DecisionModel(double step, bool entire) : step_(step), entire_(entire) {}

  void add(U16 line, double x, double y, I8 rank) {
    auto it = index_.find(line);
    if (it == index_.end()) {
      it = index_.emplace(line, lines_.size()).first;
      lines_.push_back({line, {}});
    }
    auto& cells = lines_[it->second].cells;
    const int value = entire_ ? 1 : std::abs(int(rank));
    for (int i = 0; i < 2; i++) {
      for (int j = 0; j < 2; j++) {
        const Cell c{I64(std::floor((x + step_ * i / 2) / step_)),
                     I64(std::floor((y + step_ * j / 2) / step_))};
        auto found = cells.find(c);
        if (found == cells.end()) {
          cells[c] = value;
        } else if (value < found->second) {
          found->second = value;
        }
      }
    }
  }

  void fill_and_decide() {
    I64 min_c = INT64_MAX, min_r = INT64_MAX, max_c = INT64_MIN, max_r = INT64_MIN;
    for (auto& line : lines_) {
      I64 lc = INT64_MAX, lr = INT64_MAX, hc = INT64_MIN, hr = INT64_MIN;
      for (auto& [c, v] : line.cells) {
        lc = std::min(lc, c.first);
        hc = std::max(hc, c.first);
        lr = std::min(lr, c.second);
        hr = std::max(hr, c.second);
      }
      // Only an empty cell next to a covered one can have 5 covered neighbours;
      // fills land on distinct cells after the visit, so their order is free.
      std::set<Cell> candidates;
      for (auto& [c, v] : line.cells) {
        for (I64 dc = -1; dc <= 1; dc++) {
          for (I64 dr = -1; dr <= 1; dr++) {
            const Cell n{c.first + dc, c.second + dr};
            if (n.first >= lc && n.first <= hc && n.second >= lr && n.second <= hr &&
                !line.cells.count(n)) {
              candidates.insert(n);
            }
          }
        }
      }
      std::vector<std::pair<Cell, int>> fills;
      for (const Cell& cell : candidates) {
        const I64 c = cell.first, r = cell.second;
        int count = 0, sum = 0;
        const Cell neighbours[8] = {{c - 1, r - 1}, {c - 1, r},     {c - 1, r + 1}, {c + 1, r - 1},
                                    {c + 1, r},     {c + 1, r + 1}, {c, r - 1},     {c, r + 1}};
        for (const Cell& n : neighbours) {
          auto f = line.cells.find(n);
          if (f != line.cells.end()) {
            count++;
            sum += f->second;
          }
        }
        if (count >= 5) {
          const float mean = float(sum) / float(count);
          fills.push_back({cell, int(mean + 0.5f)});
        }
      }
      for (auto& [c, v] : fills) line.cells[c] = entire_ ? 1 : std::abs(v);
      for (auto& [c, v] : line.cells) {
        min_c = std::min(min_c, c.first);
        max_c = std::max(max_c, c.first);
        min_r = std::min(min_r, c.second);
        max_r = std::max(max_r, c.second);
      }
    }
    for (auto& line : lines_) {
      for (auto& [c, v] : line.cells) {
        auto d = decision_.find(c);
        if (entire_) {
          decision_[c] = (d == decision_.end()) ? 1 : d->second + 1;
        } else if (d == decision_.end() || v < best_value_[c]) {
          decision_[c] = line.id;
          best_value_[c] = v;
        }
      }
    }
  }

  // Cells of a flightline (after filling), cells it won, and how many
  // flightlines cover a cell; under entire overlap a flightline wins the
  // cells only it covers.
  I64 cells_covered(U16 line) const {
    auto it = index_.find(line);
    return it == index_.end() ? 0 : I64(lines_[it->second].cells.size());
  }
  I64 cells_won(U16 line) const {
    auto it = index_.find(line);
    if (it == index_.end()) return 0;
    I64 won = 0;
    for (auto& [c, v] : lines_[it->second].cells) {
      won += entire_ ? covering(c) == 1 : decision_.at(c) == line;
    }
    return won;
  }
  int covering(const Cell& c) const {
    int n = 0;
    for (const Line& line : lines_) n += line.cells.count(c) ? 1 : 0;
    return n;
  }
  // The best flightline of a cell, or -1 where none covers it.
  int best(const Cell& c) const {
    if (entire_) return -1;
    auto d = decision_.find(c);
    return d == decision_.end() ? -1 : d->second;
  }
  // The cells the points touched, filled ones included.
  bool bounds(I64* min_c, I64* min_r, I64* max_c, I64* max_r) const {
    bool have = false;
    for (const Line& line : lines_) {
      for (auto& [c, v] : line.cells) {
        *min_c = have ? std::min(*min_c, c.first) : c.first;
        *max_c = have ? std::max(*max_c, c.first) : c.first;
        *min_r = have ? std::min(*min_r, c.second) : c.second;
        *max_r = have ? std::max(*max_r, c.second) : c.second;
        have = true;
      }
    }
    return have;
  }
  // Flightline IDs in the order first seen.
  std::vector<U16> ids() const {
    std::vector<U16> out;
    for (const Line& line : lines_) out.push_back(line.id);
    return out;
  }

  bool marked(U16 line, double x, double y) const {
    const Cell c{I64(std::floor(x / step_)), I64(std::floor(y / step_))};
    auto d = decision_.find(c);
    if (d == decision_.end()) return false;
    return entire_ ? d->second > 1 : d->second != line;
  }

 private:
  struct Line {
    U16 id;
    std::map<Cell, int> cells;
  };
  double step_;
  bool entire_;
  std::map<U16, size_t> index_;
  std::vector<Line> lines_;
  std::map<Cell, int> decision_;
  std::map<Cell, int> best_value_;
};
