// Criteria on extra-bytes attributes, read as doubles through the point's
// attribute set.
#pragma once

#include <string>

#include "las/core/lasattribute.hpp"
#include "las/filter/lascriteria.hpp"

// Attribute `index` of a point; 0 when the point has no such attribute.
inline F64 attribute_value(const LASpoint* p, U32 index) {
  // Both early exits return 0, so a point without an attribute set is judged as if its attribute
  // were 0: keep_attribute_below 5 keeps it and drop_attribute_below 5 drops it. The upper bound
  // on index keeps the cast to I32 below from turning a large U32 into a negative index.
  if (p->attribute_set == nullptr || index > U32(I32_MAX)) return 0.0;
  return p->attribute_set->get_attribute_value(I32(index), p->extra_bytes.data(),
                                               p->extra_bytes_count);
}

// filter returns true to drop the point, testing "attribute C value"; the keep forms in
// LAScriterionAttributeFamily therefore pass the opposite comparison to the one their name
// suggests.
template <lf::Cmp C, const char* Name>
class LAScriterionAttributeCompare : public LAScriterionStateless<Name, LAS_FIELD_EXTRA_BYTES> {
 public:
  LAScriterionAttributeCompare(U32 index, F64 value) : index_(index), value_(value) {}
  // The command text is the option word, then the attribute index, then the value, each followed
  // by a space.
  std::string get_command() const override { return lf::command_text(Name, index_, value_); }
  bool filter(const LASpoint* p) override {
    return lf::compare<C>(attribute_value(p, index_), value_);
  }

 private:
  U32 index_;
  F64 value_;
};

// lo and hi bound a closed range; R decides whether the points inside it or outside it are
// dropped, as lf::outside spells out.
template <lf::Range R, const char* Name>
class LAScriterionAttributeRange : public LAScriterionStateless<Name, LAS_FIELD_EXTRA_BYTES> {
 public:
  LAScriterionAttributeRange(U32 index, F64 lo, F64 hi) : index_(index), lo_(lo), hi_(hi) {}
  // Written as the option word, the index, lo and hi, in that order.
  std::string get_command() const override { return lf::command_text(Name, index_, lo_, hi_); }
  bool filter(const LASpoint* p) override {
    return lf::outside<R>(attribute_value(p, index_), lo_, hi_);
  }

 private:
  U32 index_;
  F64 lo_, hi_;
};

namespace lasfilter_names {
// Each array gives its option a distinct address to use as a template argument, and its text is
// the word that get_command writes back.
inline constexpr char keep_attribute_below[] = "keep_attribute_below";
inline constexpr char keep_attribute_above[] = "keep_attribute_above";
inline constexpr char keep_attribute_between[] = "keep_attribute_between";
inline constexpr char drop_attribute_below[] = "drop_attribute_below";
inline constexpr char drop_attribute_above[] = "drop_attribute_above";
inline constexpr char drop_attribute_between[] = "drop_attribute_between";
}  // namespace lasfilter_names

// Below, above and between: each keep form drops exactly the points that
// the drop form of the same word keeps.
template <bool Keep, const char* BelowName, const char* AboveName, const char* BetweenName>
struct LAScriterionAttributeFamily {
  using Below = LAScriterionAttributeCompare<Keep ? Cmp::GreaterEq : Cmp::Less, BelowName>;
  using Above = LAScriterionAttributeCompare<Keep ? Cmp::LessEq : Cmp::Greater, AboveName>;
  using Between =
      LAScriterionAttributeRange<Keep ? Range::KeepClosed : Range::DropClosed, BetweenName>;
};
using LAScriterionKeepAttribute =
    LAScriterionAttributeFamily<true, lfn::keep_attribute_below, lfn::keep_attribute_above,
                                lfn::keep_attribute_between>;
using LAScriterionDropAttribute =
    LAScriterionAttributeFamily<false, lfn::drop_attribute_below, lfn::drop_attribute_above,
                                lfn::drop_attribute_between>;
