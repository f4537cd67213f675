/*
 * Holds the chain of point operations built from command-line options, plus an optional filter
 * whose options are written in front of -filtered_transform. operations_ owns the operations, and
 * they are also linked through next_ starting at first_; link() rebuilds that chain after every
 * insertion or removal so both views keep the same order. parse() picks out transform options by
 * prefix and hands each to the coordinate, point, time-and-colour and attribute parsers in turn.
 * get_command() and the help table turn the state back into option text, while reset() and the
 * overflow reports walk every operation in order.
 */
#include "las/transform/lastransform.hpp"

#include <cinttypes>
#include <cstring>

#include "las/core/argcursor.hpp"
#include "las/core/messages.hpp"
#include "las/core/option_text.hpp"
#include "las/filter/lasfilter.hpp"
#include "las/transform/lasoperation_common.hpp"

using namespace transform_detail;

// Defined in this file, which includes lasfilter.hpp, so the owned operations and filter are
// destroyed where their types are complete.
LAStransform::LAStransform() = default;
LAStransform::~LAStransform() = default;

// Back to the empty state: operations destroyed, chain emptied, filter released and the filtered
// flag cleared.
void LAStransform::clean() {
  operations_.clear();
  first_ = nullptr;
  filter_.reset();
  filtered_ = false;
}

// first_ is the front operation, or null when there are none; each next_ points to the following
// element and the last one's is null. Example: A, B, C give first_ = A, A->next_ = B, B->next_ = C
// and C->next_ = null.
void LAStransform::link() {
  first_ = operations_.empty() ? nullptr : operations_.front().get();
  for (size_t i = 0; i < operations_.size(); i++) {
    operations_[i]->next_ = (i + 1 < operations_.size()) ? operations_[i + 1].get() : nullptr;
  }
}

// Appends at the end, so operations run in the order their options were given.
void LAStransform::add_operation(std::unique_ptr<LASoperation> operation) {
  operations_.push_back(std::move(operation));
  link();
}

// Removes only the first operation whose name matches; later ones with that name stay. A name that
// matches nothing changes nothing and skips the relink.
void LAStransform::remove_operation(const char* name) {
  for (size_t i = 0; i < operations_.size(); i++) {
    if (strcmp(operations_[i]->name(), name) == 0) {
      operations_.erase(operations_.begin() + long(i));
      link();
      return;
    }
  }
}

void LAStransform::add_set_point_source(U16 value) {
  // Walks backwards so that erasing index i does not shift the indices still to visit; every
  // earlier set_point_source goes, leaving one, at the end of the chain.
  for (size_t i = operations_.size(); i-- > 0;) {
    if (strcmp(operations_[i]->name(), "set_point_source") == 0) {
      operations_.erase(operations_.begin() + long(i));
    }
  }
  // add_operation relinks, which also repairs the next_ pointers left stale by the erasures above.
  add_operation(make_set_point_source(value));
}

// A null filter also clears filtered_; a non-null one leaves filtered_ as parse set it.
void LAStransform::set_filter(std::unique_ptr<LASfilter> filter) {
  filter_ = std::move(filter);
  if (!filter_) filtered_ = false;
}

// Needs a filter to have been set, since filter_ is dereferenced directly; the answer is the
// filter's own filter() result for this point.
bool LAStransform::filtered_out(const LASpoint* point) {
  return filter_->filter(point);
}

// Every operation is reset first, in chain order, then the filter.
void LAStransform::reset() {
  for (const auto& operation : operations_) operation->reset();
  // A filter handed over by -filtered_transform is nobody else's to reset;
  // without this a second pass would select other points.
  if (filter_) filter_->reset();
}

// Filter options, then -filtered_transform, then each operation's text in chain order, matching
// the order in which they would appear on a command line.
std::string LAStransform::get_command() const {
  std::string text;
  if (filter_) {
    text += filter_->get_command();
    text += "-filtered_transform ";
  }
  for (const auto& operation : operations_) text += operation->get_command();
  return text;
}

// Warns once for each operation with a nonzero count, then clears that count, so a later call
// reports only overflows since this one.
void LAStransform::report_overflows() {
  for (const auto& operation : operations_) {
    if (operation->overflows() != 0) {
      print_warning("total of %" PRId64 " overflows caused by '%s'\n", operation->overflows(),
                    operation->get_command().c_str());
      operation->clear_overflows();
    }
  }
}

// Sums without clearing; after report_overflows it counts only what happened since.
I64 LAStransform::total_overflows() const {
  I64 total = 0;
  for (const auto& operation : operations_) total += operation->overflows();
  return total;
}

// families are prefixes and singles whole names; an argument matching neither, nor -add_ or
// -multiply_, is passed over untouched.
bool LAStransform::parse(int argc, char* argv[]) {
  static const char* const families[] = {
      "-translate_", "-rotate_", "-clamp_", "-copy_", "-set_",  "-change_",   "-classify_",
      "-scale_",     "-switch_", "-bin_",   "-map_",  "-load_", "-transform_"};
  static const char* const singles[] = {"-merge_scanner_channel_into_point_source",
                                        "-split_scanner_channel_from_point_source",
                                        "-move_ancient_to_extended_classification",
                                        "-flip_waveform_direction",
                                        "-repair_zero_returns",
                                        "-adjusted_to_week",
                                        "-week_to_adjusted"};
  const Scan result = scan_arguments(argc, argv, [&](ArgCursor& args, int& i) {
    const char* arg = args[i];
    // -filtered_transform takes no value; it only sets filtered_ and is consumed.
    if (strcmp(arg, "-filtered_transform") == 0) {
      filtered_ = true;
      args.consume(i);
      return true;
    }
    bool known = strncmp(arg, "-add_", 5) == 0 || strncmp(arg, "-multiply_", 10) == 0;
    for (const char* prefix : families) known = known || strncmp(arg, prefix, strlen(prefix)) == 0;
    for (const char* single : singles) known = known || strcmp(arg, single) == 0;
    // Not a transform option: returning true lets the scan go on without touching the argument.
    if (!known) return true;

    OptionScan scan(args, i);
    // The first parser that answers other than Parsed::none decides. An argument that passes the
    // prefix test but that no parser knows stays as it was, and the scan goes on.
    Parsed parsed = parse_coordinate_option(scan, *this);
    if (parsed == Parsed::none) parsed = parse_point_option(scan, *this);
    if (parsed == Parsed::none) parsed = parse_time_color_option(scan, *this);
    if (parsed == Parsed::none) parsed = parse_attribute_option(scan, *this);
    // The option and its values are blank now; the loop skips them.
    return parsed != Parsed::error;
  });
  // False only when some option's values failed to parse.
  return result != Scan::error;
}

namespace {

// A row with a null option opens a new section with its text; the others pair an example option
// with its description.
const OptionHelp kTransformHelp[] = {
    {nullptr, "Transform coordinates (in the points' units):"},
    {"-translate_x -2.5", "add this to x; -translate_y, -translate_z the same for y, z"},
    {"-scale_z 0.3048", "multiply z by this; -scale_x, -scale_y the same for x, y"},
    {"-scale_xyz 1.0 1.0 0.3048", "multiply x, y and z by these"},
    {"-rotate_xy 15.0 620000 4100000", "turn x and y by this angle (degrees) about this origin"},
    {"-translate_xyz 0.5 0.5 0", "add these to x, y and z"},
    {"-translate_then_scale_y -0.5 1.001",
     "add the first value to y, then multiply it by the second"},
    {"-transform_helmert -199.87,74.79,246.62",
     "move x, y, z by a datum shift of 3 parameters (dx,dy,dz) ..."},
    {"-transform_helmert 598.1,73.7,418.2,0.202,0.045,-2.455,6.7",
     "... or of 7 (rotations in arc seconds, scale in ppm)"},
    {"-transform_affine 0.9999652,0.903571,171.67,736.26",
     "scale, turn (arc seconds) and shift x, y (k,angle,tx,ty)"},
    {"-switch_x_y", "swap x and y; -switch_x_z, -switch_y_z the same for the others"},
    {"-clamp_z_below 70.5", "raise z below this to this"},
    {"-clamp_z_above 72.5", "lower z above this to this"},
    {"-clamp_z 70.5 72.5", "keep z between these two, moving the others to the nearer"},
    {"-copy_attribute_into_z 0", "z becomes the value of extra attribute 0"},
    {"-add_attribute_to_z 1", "add the value of extra attribute 1 to z"},
    {"-add_scaled_attribute_to_z 1 -1.2", "add extra attribute 1 times -1.2 to z"},
    {"-copy_intensity_into_z", "z becomes the intensity"},
    {"-copy_user_data_into_z", "z becomes the user data"},
    {nullptr, "Transform the stored integer coordinates:"},
    {"-translate_raw_z 20", "add this to the stored integer z; -translate_raw_x, _y the same"},
    {"-translate_raw_xyz 1 1 0", "add these to the stored integers x, y, z"},
    {"-translate_raw_xy_at_random 2 2", "move the stored x, y by a random integer from -2 to 2"},
    {"-clamp_raw_z 500 800", "keep the stored integer z between these two"},
    {nullptr, "Transform the intensity:"},
    {"-set_intensity 0", "intensity becomes this"},
    {"-scale_intensity 2.5", "multiply the intensity by this"},
    {"-translate_intensity 50", "add this to the intensity"},
    {"-translate_then_scale_intensity 0.5 3.1", "add the first value, then multiply by the second"},
    {"-clamp_intensity 0 255", "keep the intensity between these two"},
    {"-clamp_intensity_above 255", "lower intensities above this to this"},
    {"-map_intensity map_file.txt", "replace intensities by a file of \"from to\" lines"},
    {"-copy_RGB_into_intensity", "intensity becomes the brightness 0.299 R + 0.587 G + 0.114 B"},
    {"-copy_NIR_into_intensity", "intensity becomes the near infrared value"},
    {"-copy_attribute_into_intensity 0", "intensity becomes the value of extra attribute 0"},
    {"-bin_gps_time_into_intensity 0.5",
     "intensity becomes the number of the GPS time bin of this size"},
    {nullptr, "Transform the scan angle (degrees):"},
    {"-set_scan_angle 0.0", "scan angle becomes this"},
    {"-scale_scan_angle 1.944445", "multiply the scan angle by this"},
    {"-translate_scan_angle -5", "add this to the scan angle"},
    {"-translate_then_scale_scan_angle -0.5 2.1",
     "add the first value, then multiply by the second"},
    {nullptr, "Change the return numbering:"},
    {"-repair_zero_returns", "a return number or count of 0 becomes 1"},
    {"-set_return_number 1", "return number becomes this"},
    {"-set_extended_return_number 10", "the same for LAS 1.4 return numbers (up to 15)"},
    {"-change_return_number_from_to 2 1", "return number 2 becomes 1"},
    {"-change_extended_return_number_from_to 2 8", "the same for LAS 1.4 return numbers"},
    {"-set_number_of_returns 2", "number of returns becomes this"},
    {"-set_extended_number_of_returns 15", "the same for LAS 1.4 counts (up to 15)"},
    {"-change_number_of_returns_from_to 0 2", "number of returns 0 becomes 2"},
    {"-change_extended_number_of_returns_from_to 5 10", "the same for LAS 1.4 counts"},
    {nullptr, "Change the classification:"},
    {"-set_classification 2", "every point gets this class"},
    {"-set_extended_classification 41", "the same with classes up to 255 (LAS 1.4)"},
    {"-change_classification_from_to 2 4", "class 2 becomes class 4"},
    {"-classify_z_below_as -5.0 7", "points with z below -5.0 become class 7"},
    {"-classify_z_above_as 70.0 7", "points with z above 70.0 become class 7"},
    {"-classify_z_between_as 2.0 5.0 4", "points with z from 2.0 to 5.0 become class 4"},
    {"-classify_intensity_above_as 200 9", "points with intensity above 200 become class 9"},
    {"-classify_intensity_below_as 30 11", "points with intensity below 30 become class 11"},
    {"-classify_intensity_between_as 500 900 15",
     "points with intensity from 500 to 900 become class 15"},
    {"-classify_attribute_below_as 0 -5.0 7",
     "points whose attribute 0 is below -5.0 become class 7"},
    {"-classify_attribute_above_as 1 70.0 7",
     "points whose attribute 1 is above 70.0 become class 7"},
    {"-classify_attribute_between_as 1 2.0 5.0 4",
     "points whose attribute 1 is from 2.0 to 5.0 become class 4"},
    {"-change_extended_classification_from_to 6 46", "LAS 1.4 class 6 becomes class 46"},
    {"-move_ancient_to_extended_classification",
     "old classes stored with flag bits become the LAS 1.4 class"},
    {"-copy_user_data_into_classification", "class becomes the user data"},
    {nullptr, "Change the flags:"},
    {"-set_withheld_flag 0", "withheld flag becomes 0 or 1"},
    {"-set_synthetic_flag 1", "synthetic flag becomes 0 or 1"},
    {"-set_keypoint_flag 0", "key-point flag becomes 0 or 1"},
    {"-set_overlap_flag 1", "overlap flag (LAS 1.4) becomes 0 or 1"},
    {nullptr, "Change the scanner channel (LAS 1.4):"},
    {"-set_scanner_channel 2", "scanner channel becomes this (0-3)"},
    {"-copy_user_data_into_scanner_channel", "scanner channel becomes the user data"},
    {nullptr, "Change the user data:"},
    {"-set_user_data 0", "user data becomes this"},
    {"-scale_user_data 1.5", "multiply the user data by this"},
    {"-change_user_data_from_to 23 26", "user data 23 becomes 26"},
    {"-map_user_data map_file.txt", "replace user data by a file of \"from to\" lines"},
    {"-copy_scanner_channel_into_user_data", "user data becomes the scanner channel"},
    {"-copy_attribute_into_user_data 1", "user data becomes the value of extra attribute 1"},
    {"-add_scaled_attribute_to_user_data 0 10.0",
     "add extra attribute 0 times 10.0 to the user data"},
    {nullptr, "Change the point source ID:"},
    {"-set_point_source 500", "point source ID becomes this"},
    {"-change_point_source_from_to 1023 1024", "point source ID 1023 becomes 1024"},
    {"-map_point_source map_file.txt", "replace point source IDs by a file of \"from to\" lines"},
    {"-copy_user_data_into_point_source", "point source ID becomes the user data"},
    {"-copy_scanner_channel_into_point_source", "point source ID becomes the scanner channel"},
    {"-copy_classification_into_point_source", "point source ID becomes the class"},
    {"-merge_scanner_channel_into_point_source",
     "point source ID becomes ID x 4 + scanner channel"},
    {"-split_scanner_channel_from_point_source",
     "undoes the merge: ID / 4, the rest the scanner channel"},
    {"-bin_Z_into_point_source 200",
     "point source ID becomes the number of the z bin of this size"},
    {"-bin_abs_scan_angle_into_point_source 2",
     "point source ID becomes the number of the absolute scan angle bin of this size"},
    {"-bin_gps_time_into_point_source 5.0",
     "point source ID becomes the number of the GPS time bin of this size"},
    {nullptr, "Transform the GPS time:"},
    {"-set_gps_time 113556962.005715", "GPS time becomes this"},
    {"-translate_gps_time 40.50", "add this to the GPS time"},
    {"-adjusted_to_week", "adjusted standard GPS time becomes seconds of its GPS week"},
    {"-week_to_adjusted 1671", "seconds of this GPS week become adjusted standard GPS time"},
    {nullptr, "Transform the colours:"},
    {"-set_RGB 255 0 127", "red, green and blue become these"},
    {"-set_RGB_of_class 9 0 0 255", "points of class 9 get these red, green and blue"},
    {"-scale_RGB 2 4 2", "multiply red, green and blue by these"},
    {"-scale_RGB_down", "divide red, green and blue by 256"},
    {"-scale_RGB_up", "multiply red, green and blue by 256"},
    {"-scale_RGB_to_8bit", "divide by 256 only colours that use 16 bits"},
    {"-scale_RGB_to_16bit", "multiply by 256 only colours that use 8 bits"},
    {"-switch_R_G", "swap red and green; -switch_R_B, -switch_G_B the same for the others"},
    {"-copy_R_into_NIR", "near infrared becomes red; -copy_G_into_NIR, -copy_B_into_NIR the same"},
    {"-copy_R_into_intensity",
     "intensity becomes red; -copy_G_into_intensity, -copy_B_into_intensity the same"},
    {"-copy_intensity_into_NIR", "near infrared becomes the intensity"},
    {"-switch_RGBI_into_CIR", "red, green, blue become near infrared, red, green"},
    {"-switch_RGB_intensity_into_CIR", "red, green, blue become intensity, red, green"},
    {nullptr, "Transform the extra attributes (\"extra bytes\"):"},
    {"-scale_attribute 0 1.5", "multiply attribute 0 by 1.5"},
    {"-translate_attribute 1 0.2", "add 0.2 to attribute 1"},
    {"-copy_user_data_into_attribute 0", "attribute 0 becomes the user data"},
    {"-map_attribute_into_RGB 0 map_height_to_RGB.txt",
     "colour points by attribute 0 through a file of \"value red green blue\" lines"},
};

}  // namespace

// Wraps kTransformHelp with help_table; usage() prints this same table.
OptionHelpTable LAStransform::help() {
  return help_table(kTransformHelp);
}

// Prints help() through print_option_help.
void LAStransform::usage() const {
  print_option_help(help());
}
