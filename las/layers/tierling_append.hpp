// The layer that appends points after the point file's own.
#pragma once

#include "las/io/laswriter.hpp"
#include "las/layers/tierling.hpp"

// Stores the points written beyond the point file's own count and delivers
// them after the file's points. Ignore rules do not apply: every point
// given to the layer is kept.
class TierlingAppendPointsRaw : public Tierling {
 public:
  TierlingAppendPointsRaw();
  ~TierlingAppendPointsRaw() override;

  // Reading side, after start_reading: the counts of the data.
  U64 get_file_count() const { return file_count_; }
  U64 get_total_count() const { return total_count_; }
  const LASwriterInventory& get_inventory() const { return inventory_; }

  bool record(const LASpoint& read, const LASpoint& written) override;
  void skip_point() override;
  bool next_appended_point(LASpoint* point) override;

 protected:
  bool start_writing_data(ByteStreamOut* data) override;
  bool end_writing_data() override;
  bool start_reading_data(ByteStreamIn* data) override;
  void update_header(LASheader* header) override;

 private:
  U64 file_count_ = 0;
  U64 total_count_ = 0;
  U64 count_ = 0;   // points written through the layer, or appended points delivered
  U64 stored_ = 0;  // appended points stored
  I64 total_position_ = -1;
  LASwriterInventory inventory_;
};
