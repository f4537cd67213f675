#include "tool/flightline_recovery.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

struct Span {
  F64 from, to;
};

TEST(FlightlineRecovery, NumbersLinesByGaps) {
  struct Case {
    std::vector<Span> spans;
    U32 lines;
    std::string warnings;
  } cases[] = {
      // A gap of four intervals is a plain new line.
      {{{0.0, 95.0}, {130.0, 200.0}}, 2, ""},
      // A gap of three intervals warns, naming the numbers, the gap and the interval.
      {{{0.0, 95.0}, {120.0, 200.0}},
       2,
       "WARNING: flight lines 1 and 2 seperated by only 3 GPS time intervals of 10\n"},
      {{{0.0, 9.0}}, 1, ""},
      {{{0.0, 0.0}},
       1,
       "WARNING: cannot recover flightlines because all GPS time stamps are zero in 'f.las'\n"},
      {{{5.0, 5.0}, {100.0, 100.0}, {300.0, 305.0}}, 3, ""},
  };
  for (const Case& c : cases) {
    FlightlineRecovery r(10.0f);
    F64 last = 0.0;
    for (const Span& s : c.spans) {
      for (F64 t = s.from; t <= s.to; t += 1.0) {
        ASSERT_TRUE(r.add(t));
        last = t;
      }
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.finish("f.las", last, false), c.lines);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warnings);
    U32 line = 0;
    ASSERT_TRUE(r.lookup(c.spans.front().from, &line));
    EXPECT_EQ(line, 1u);
    ASSERT_TRUE(r.lookup(c.spans.back().to, &line));
    EXPECT_EQ(line, c.lines);
  }
}

TEST(FlightlineRecovery, KeysAndMissingIntervals) {
  FlightlineRecovery r(10.0f);
  // Far-off finite times keep an interval of their own; only NaN and
  // infinite times have none.
  struct Key {
    F64 time;
    bool has;
    F64 key;
  } keys[] = {
      {-0.5, true, -1.0},
      {25.0, true, 2.0},
      {1e300, true, std::floor(1e300 / 10.0)},
      {-1e300, true, std::floor(-1e300 / 10.0)},
      {std::nan(""), false, 0.0},
      {INFINITY, false, 0.0},
      {-INFINITY, false, 0.0},
  };
  for (const Key& k : keys) {
    F64 key = 0;
    EXPECT_EQ(r.key_of(k.time, &key), k.has) << k.time;
    if (k.has) {
      EXPECT_EQ(key, k.key) << k.time;
    }
    EXPECT_EQ(r.add(k.time), k.has) << k.time;
  }
  r.clear();

  ASSERT_TRUE(r.add(3.0));
  ASSERT_TRUE(r.add(1e300));
  EXPECT_EQ(r.finish("f.las", 1e300, false), 2u);
  U32 line = 99;
  ASSERT_TRUE(r.lookup(1e300, &line));
  EXPECT_EQ(line, 2u);
  // A point without an interval is no error: it is left out (line 0).
  ASSERT_TRUE(r.lookup(std::nan(""), &line));
  EXPECT_EQ(line, 0u);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(r.lookup(25.0, &line));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: could not find interval 2 for GPS time 25 in map\n");
}

TEST(FlightlineRecovery, CountsLinesPastWhatTheIdsHold) {
  // Every line is counted, so that the caller can refuse more than the
  // 16-bit point source IDs hold instead of wrapping line 65536 to 0.
  for (U32 lines : {FlightlineRecovery::kMaxLines, FlightlineRecovery::kMaxLines + 2}) {
    FlightlineRecovery r(10.0f);
    for (U32 k = 0; k < lines; k++) ASSERT_TRUE(r.add(F64(k) * 50.0));
    EXPECT_EQ(r.finish("f.las", 0.0, false), lines);
    U32 line = 0;
    ASSERT_TRUE(r.lookup(F64(lines - 1) * 50.0, &line));
    EXPECT_EQ(line, lines);
  }
}

TEST(FlightlineRecovery, TellsAFewCloseGapsAndCountsTheRest) {
  // Lines two intervals apart: every gap is close. Tens of thousands of
  // them gave as many warning lines.
  FlightlineRecovery r(10.0f);
  const U32 lines = 50000;
  for (U32 k = 0; k < lines; k++) ASSERT_TRUE(r.add(F64(k) * 30.0));
  testing::internal::CaptureStderr();
  EXPECT_EQ(r.finish("f.las", 0.0, false), lines);
  std::string expected;
  for (U32 k = 1; k <= FlightlineRecovery::kToldCloseGaps; k++) {
    expected += "WARNING: flight lines " + std::to_string(k) + " and " + std::to_string(k + 1) +
                " seperated by only 3 GPS time intervals of 10\n";
  }
  expected += "WARNING: " + std::to_string(lines - 1 - FlightlineRecovery::kToldCloseGaps) +
              " more flight lines seperated by only 3 or fewer GPS time intervals of 10\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
}

TEST(FlightlineRecovery, VerboseCountAndCustomInterval) {
  FlightlineRecovery r(5.0f);
  for (F64 t : {0.0, 4.0, 12.0, 30.0}) ASSERT_TRUE(r.add(t));
  testing::internal::CaptureStderr();
  EXPECT_EQ(r.finish("f.las", 30.0, true), 3u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WARNING: flight lines 1 and 2 seperated by only 2 GPS time intervals of 5\n"
            "recovered 3 flight lines\n");
}

}  // namespace
