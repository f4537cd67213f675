/*
 * Builds the option text that the filter criteria write for themselves, and holds the out-of-line
 * tests. Consecutive mask sets of the same name are written in mask form so that parsing does not
 * merge them. Bit lists and the names of the return-count options are produced here. The
 * random-fraction test carries its seed from one call to the next, so its drops depend on the
 * order of the points.
 */
#include "las/filter/lascriteria.hpp"

#include <cstring>

#include "las/core/platform.hpp"

// last records the criterion just written, so that the criterion written after it can see what
// precedes it.
void LAScriterion::write_command(std::string& text, const LAScriterion*& last) const {
  text += get_command();
  last = this;
}

void LAScriterionMaskSet::write_command(std::string& text, const LAScriterion*& last) const {
  // A second set of the same name directly after the first would be parsed back as one merged
  // list, so only in that case is the mask form written.
  const bool would_merge = last != nullptr && strcmp(last->name(), name()) == 0;
  text += would_merge ? get_mask_command() : get_command();
  last = this;
}

// Each set bit below count adds its index: bits 0b1010 with count 8 and option keep_class give
// "-keep_class 1 3 ".
std::string lasfilter_detail::bit_list(const char* option, U32 bits, int count) {
  std::string s = std::string("-") + option + " ";
  for (int i = 0; i < count; i++) {
    if ((bits >> i) & 1u) append_format(s, "%u ", U32(i));
  }
  return s;
}

std::string LAScriterionDropExtendedClassifications::get_command() const {
  std::string s = lf::command_word(name());
  // Words are written from 7 down to 0, so the highest classes come first.
  for (int k = 7; k >= 0; k--) append_format(s, "%u ", words_[k]);
  return s;
}

static const char* const kKeepCounts[6] = {nullptr,       "keep_single",    "keep_double",
                                           "keep_triple", "keep_quadruple", "keep_quintuple"};
static const char* const kDropCounts[6] = {nullptr,       "drop_single",    "drop_double",
                                           "drop_triple", "drop_quadruple", "drop_quintuple"};

const char* lasfilter_detail::count_option(bool keep, U32 count) {
  // Counts 1 to 5 index the tables; 0 and counts above 5 fall back to the numeric option.
  if (count >= 1 && count <= 5) return keep ? kKeepCounts[count] : kDropCounts[count];
  return keep ? "keep_number_of_returns" : "drop_number_of_returns";
}

std::string LAScriterionKeepNDVI::get_command() const {
  // Channel 1 or 2 stands in for near infrared and is named by a suffix; any other channel writes
  // the plain option.
  const char* suffix = channel_ == 1 ? "_green_is_NIR" : channel_ == 2 ? "_blue_is_NIR" : "";
  std::string s = std::string("-") + name() + suffix + " ";
  lf::append_value(s, min_);
  lf::append_value(s, max_);
  return s;
}

std::string LAScriterionKeepRandomFraction::get_command() const {
  std::string s = lf::command_word(name());
  lf::append_value(s, fraction_);
  // Without its seed the text would rebuild a different sequence.
  if (initial_seed_ != 0) append_format(s, "%u ", initial_seed_);
  return s;
}

// The generator is rebuilt from seed_ on each call, and its 15-bit output becomes the next seed,
// so reset() replays the same sequence. A point is dropped when value / 32767 exceeds fraction_:
// with fraction 0.25, every value above 8191.75 drops the point.
bool LAScriterionKeepRandomFraction::filter(const LASpoint*) {
  Rand15 generator(seed_);
  const int value = generator.next();
  seed_ = U32(value);
  return F32(value) / 32767.0f > fraction_;
}
