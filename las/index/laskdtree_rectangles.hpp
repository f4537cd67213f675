// A kd-tree over the bounding rectangles of many input files, to find the
// files that overlap an area.
#pragma once

#include <memory>
#include <set>
#include <vector>

#include "las/core/types.hpp"

class LASkdtreeRectangles {
 public:
  void init();
  void add(F64 min_x, F64 min_y, F64 max_x, F64 max_y);
  bool build();
  bool wasBuilt() const { return root != nullptr; }
  // Collects the rectangles that overlap the area (touching counts).
  bool overlap(F64 min_x, F64 min_y, F64 max_x, F64 max_y);
  // Visit the result indices in ascending order.
  bool first();
  bool next(U32* index);

  F64 bb_min_x = 2e307, bb_min_y = 2e307, bb_max_x = -2e307, bb_max_y = -2e307;

 private:
  struct Rectangle {
    F64 min_x, min_y, max_x, max_y;
    U32 index;
  };
  struct Node {
    F64 split = 0;
    std::unique_ptr<Node> left, right;
    std::vector<U32> list;  // rectangles of a leaf
  };
  void buildRecursive(Node* node, int dim, int depth, F64 min_x, F64 min_y, F64 max_x, F64 max_y,
                      std::vector<U32> list);
  void overlapRecursive(const Node* node, int dim, F64 min_x, F64 min_y, F64 max_x, F64 max_y);

  std::vector<Rectangle> rectangles;
  std::unique_ptr<Node> root;
  std::set<U32> result;
  std::set<U32>::const_iterator cursor;
};
