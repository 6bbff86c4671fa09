// atoi-like reading and float-to-integer conversion on hostile text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "settings/settings.h"

namespace kestrel {
namespace {

// Runs tables of texts and doubles through read_int and float_to_int32 and compares the results,
// with the edge string naming the row that failed. Both functions give the two limits below once a
// value leaves the 32-bit range, so the tables hold each limit and its nearest neighbour outside.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

struct ReadCase {
  const char* edge;
  std::string text;
  int32_t value;
  // Stays 0 when no digit was read, even after a sign: for "- 5" the pointer goes back to the
  // start of the text, not to behind the minus.
  size_t digits_end;  // offset `end` receives
};

TEST(ReadInt, ReadsLeadingDecimalLikeAtoi) {
  const std::string many_nines(400, '9');
  const ReadCase cases[] = {
      {"plain", "42", 42, 2},
      {"leading white space", " \t\n42", 42, 5},
      {"plus sign", "+7", 7, 2},
      {"minus sign", "-45", -45, 3},
      {"minus zero", "-0", 0, 2},
      {"stops at the first non-digit", "12mm", 12, 2},
      {"digits after text are not read", "x2", 0, 0},
      {"no digits", "abc", 0, 0},
      {"empty", "", 0, 0},
      {"sign alone", "-", 0, 0},
      {"sign and space", "- 5", 0, 0},
      {"exponent is not read", "1e30", 1, 1},
      {"nan is no number", "nan", 0, 0},
      {"inf is no number", "inf", 0, 0},
      {"decimal point ends it", "3.9", 3, 1},
      {"largest 32-bit", "2147483647", kMax, 10},
      {"smallest 32-bit", "-2147483648", kMin, 11},
      {"one past the largest saturates", "2147483648", kMax, 10},
      {"one past the smallest saturates", "-2147483649", kMin, 11},
      {"beyond 64 bits saturates", "99999999999999999999999", kMax, 23},
      {"400 digits saturate and are all read", many_nines, kMax, 400},
      {"400 digits negative", "-" + many_nines, kMin, 401},
      {"leading zeros", "000000000000000000000000000070000", 70000, 33},
  };
  for (const ReadCase& c : cases) {
    const char* end = nullptr;
    EXPECT_EQ(read_int(c.text.c_str(), &end), c.value) << c.edge;
    EXPECT_EQ(static_cast<size_t>(end - c.text.c_str()), c.digits_end) << c.edge;
  }
}

TEST(ReadInt, NullTextReadsZero) {
  // A non-null start value that is not dereferenced: a read_int that left `end` untouched for null
  // text would fail the second check.
  const char* end = reinterpret_cast<const char*>(1);
  EXPECT_EQ(read_int(nullptr, &end), 0);
  EXPECT_EQ(end, nullptr);
}

// 2147483647.99 and -2147483648.99 still fit once the fraction is dropped, while 2^31 and -2^31 -
// 1 are the first whole values that must be clamped. A plain cast of NaN or an out-of-range double
// is undefined in C++, so those rows pin a defined result, 0 for NaN.
TEST(FloatToInt32, TruncatesTowardZeroAndSaturates) {
  const struct {
    const char* edge;
    double value;
    int32_t result;
  } cases[] = {
      {"positive fraction", 1.9, 1},
      {"negative fraction", -1.9, -1},
      {"minus zero", -0.0, 0},
      {"just below 2^31", 2147483647.99, kMax},
      {"2^31 saturates", 2147483648.0, kMax},
      {"just above -2^31 - 1", -2147483648.99, kMin},
      {"-2^31 - 1 saturates", -2147483649.0, kMin},
      {"1e30", 1e30, kMax},
      {"-1e30", -1e30, kMin},
      {"infinity", std::numeric_limits<double>::infinity(), kMax},
      {"minus infinity", -std::numeric_limits<double>::infinity(), kMin},
      {"NaN", std::nan(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(float_to_int32(c.value), c.result) << c.edge;
}

}  // namespace
}  // namespace kestrel
