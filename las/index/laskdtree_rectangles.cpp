/*
 * Indexes the rectangles given to add, numbered in the order they are added, in a tree that splits
 * alternately at the middle of x and of y. build must run after the last add and before overlap,
 * and init starts over. overlap collects every rectangle touching the query into an ordered set,
 * so each is reported once and in ascending index order, and first and next walk that set.
 */
#include "las/index/laskdtree_rectangles.hpp"

void LASkdtreeRectangles::init() {
  // Extremes that any real coordinate replaces, so the first add sets the union box.
  bb_min_x = bb_min_y = 2e307;
  bb_max_x = bb_max_y = -2e307;
  rectangles.clear();
  root.reset();
  result.clear();
  cursor = result.end();
}

void LASkdtreeRectangles::add(F64 min_x, F64 min_y, F64 max_x, F64 max_y) {
  if (min_x < bb_min_x) bb_min_x = min_x;
  if (min_y < bb_min_y) bb_min_y = min_y;
  if (max_x > bb_max_x) bb_max_x = max_x;
  if (max_y > bb_max_y) bb_max_y = max_y;
  rectangles.push_back(Rectangle{min_x, min_y, max_x, max_y, U32(rectangles.size())});
}

bool LASkdtreeRectangles::build() {
  root = std::make_unique<Node>();
  std::vector<U32> all(rectangles.size());
  for (size_t i = 0; i < all.size(); i++) all[i] = U32(i);
  buildRecursive(root.get(), 0, 0, bb_min_x, bb_min_y, bb_max_x, bb_max_y, std::move(all));
  return true;
}

void LASkdtreeRectangles::buildRecursive(Node* node, int dim, int depth, F64 min_x, F64 min_y,
                                         F64 max_x, F64 max_y, std::vector<U32> list) {
  // The depth counts only splits that did not shrink the list, so that
  // rectangles spanning the split cannot make the tree grow without end.
  if (list.size() <= 4 || depth >= 4) {
    node->list = std::move(list);
    return;
  }
  // The split halves the node's box: a node spanning x from 0 to 100 splits at 50.
  node->split = dim == 0 ? (min_x + max_x) / 2 : (min_y + max_y) / 2;
  std::vector<U32> left, right;
  for (U32 k : list) {
    const Rectangle& r = rectangles[k];
    const F64 lo = dim == 0 ? r.min_x : r.min_y;
    const F64 hi = dim == 0 ? r.max_x : r.max_y;
    // A rectangle that spans the split goes to both sides: with the split at 50, one from 40 to 60
    // lands in left and in right.
    if (lo < node->split) left.push_back(k);
    if (hi >= node->split) right.push_back(k);
  }
  node->left = std::make_unique<Node>();
  node->right = std::make_unique<Node>();
  // When every rectangle spans the split, both lists equal the parent's and the depth rises; after
  // four such splits in a row the node becomes a leaf.
  const int left_depth = left.size() < list.size() ? 0 : depth + 1;
  const int right_depth = right.size() < list.size() ? 0 : depth + 1;
  if (dim == 0) {
    buildRecursive(node->left.get(), 1, left_depth, min_x, min_y, node->split, max_y,
                   std::move(left));
    buildRecursive(node->right.get(), 1, right_depth, node->split, min_y, max_x, max_y,
                   std::move(right));
  } else {
    buildRecursive(node->left.get(), 0, left_depth, min_x, min_y, max_x, node->split,
                   std::move(left));
    buildRecursive(node->right.get(), 0, right_depth, min_x, node->split, max_x, max_y,
                   std::move(right));
  }
}

bool LASkdtreeRectangles::overlap(F64 min_x, F64 min_y, F64 max_x, F64 max_y) {
  result.clear();
  if (root) overlapRecursive(root.get(), 0, min_x, min_y, max_x, max_y);
  cursor = result.begin();
  return !result.empty();
}

void LASkdtreeRectangles::overlapRecursive(const Node* node, int dim, F64 min_x, F64 min_y,
                                           F64 max_x, F64 max_y) {
  if (node->left) {
    const F64 lo = dim == 0 ? min_x : min_y;
    const F64 hi = dim == 0 ? max_x : max_y;
    // A query whose lower edge lies exactly on the split enters only the right child, which still
    // holds every rectangle reaching the split, since building used >= there.
    if (node->split > lo) overlapRecursive(node->left.get(), 1 - dim, min_x, min_y, max_x, max_y);
    if (node->split <= hi) overlapRecursive(node->right.get(), 1 - dim, min_x, min_y, max_x, max_y);
    return;
  }
  for (U32 k : node->list) {
    const Rectangle& r = rectangles[k];
    // Touching edges count as overlap; a rectangle kept in several leaves is inserted only once,
    // because result is a set.
    if (r.min_x > max_x || r.max_x < min_x || r.min_y > max_y || r.max_y < min_y) continue;
    result.insert(r.index);
  }
}

bool LASkdtreeRectangles::first() {
  cursor = result.begin();
  return cursor != result.end();
}

bool LASkdtreeRectangles::next(U32* index) {
  if (cursor == result.end()) return false;
  *index = *cursor++;
  return true;
}
