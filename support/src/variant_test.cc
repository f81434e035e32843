/*
 * Table-driven tests of Variant's integer and text conversions and of its numeric-kind checks.
 * Each row gives an input and the expected value or error; values are compared only when no error
 * is expected.
 */
#include "orv/support/variant.h"

#include <gtest/gtest.h>

#include <chrono>

namespace orv::support {
namespace {

using std::chrono::seconds;

// One ToInt32 row; want is compared only when error is kNone.
struct IntCase {
  const char* label;
  Variant in;
  std::int32_t want;
  ConversionError error;
};

TEST(VariantTest, ToInt32) {
  // Rows cover blanks and signs, half-to-even rounding for text, doubles and currency, rejected
  // text, the int32 limits, and kinds that cannot convert.
  const IntCase cases[] = {
      {"empty", Variant(), 0, ConversionError::kNone},
      {"text", Variant("8700"), 8700, ConversionError::kNone},
      {"blanks and sign", Variant("  +42\t"), 42, ConversionError::kNone},
      {"negative text", Variant("-7"), -7, ConversionError::kNone},
      {"half down to even", Variant("2.5"), 2, ConversionError::kNone},
      {"half up to even", Variant("3.5"), 4, ConversionError::kNone},
      {"negative half", Variant("-2.5"), -2, ConversionError::kNone},
      {"exponent", Variant("1e3"), 1000, ConversionError::kNone},
      {"word", Variant("abc"), 0, ConversionError::kTypeMismatch},
      {"empty text", Variant(""), 0, ConversionError::kTypeMismatch},
      {"trailing junk", Variant("12px"), 0, ConversionError::kTypeMismatch},
      {"infinity", Variant("inf"), 0, ConversionError::kTypeMismatch},
      {"two signs", Variant("--1"), 0, ConversionError::kTypeMismatch},
      {"past 32 bits", Variant("2147483648"), 0, ConversionError::kOverflow},
      {"lowest", Variant("-2147483648"), INT32_MIN, ConversionError::kNone},
      {"int16", Variant(std::int16_t{-300}), -300, ConversionError::kNone},
      {"double", Variant(6.5), 6, ConversionError::kNone},
      {"currency half", Variant(Currency{35000}), 4, ConversionError::kNone},
      {"negative currency half", Variant(Currency{-25000}), -2, ConversionError::kNone},
      {"true", Variant(true), 1, ConversionError::kNone},
      {"byte", Variant(std::uint8_t{200}), 200, ConversionError::kNone},
      {"array", Variant::Texts({"1"}), 0, ConversionError::kTypeMismatch},
      {"date", Variant(Date(seconds(0))), 0, ConversionError::kTypeMismatch},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE attaches the label to any failure in this iteration, naming the failing row.
    SCOPED_TRACE(c.label);
    const auto got = c.in.ToInt32();
    EXPECT_EQ(got.error, c.error);
    if (c.error == ConversionError::kNone) {
      EXPECT_EQ(got.value, c.want);
    }
  }
}

TEST(VariantTest, ToText) {
  struct TextCase {
    Variant in;
    const char* want;
  };
  // Currency rows are in ten-thousandths, so 125000 is 12.5. The date row is one day plus 3 h 4
  // min 5 s past the epoch.
  const std::vector<TextCase> cases = {
      {Variant(), ""},
      {Variant("x y"), "x y"},
      {Variant(std::int16_t{-5}), "-5"},
      {Variant(std::int32_t{8700}), "8700"},
      {Variant(1.5), "1.5"},
      {Variant(0.1), "0.1"},
      {Variant(Currency{125000}), "12.5"},
      {Variant(Currency{-12345}), "-1.2345"},
      {Variant(Currency{-30000}), "-3"},
      {Variant(Date(seconds(86400 + 3 * 3600 + 4 * 60 + 5))), "1970-01-02 03:04:05"},
      {Variant(false), "False"},
      {Variant(std::uint8_t{255}), "255"},
  };
  for (const auto& [in, want] : cases) {
    const auto got = in.ToText();
    // Streams the expected text into the failure message to identify the row.
    EXPECT_TRUE(got.ok()) << want;
    EXPECT_EQ(got.value, want);
  }
  // Arrays have no text form and report a type mismatch.
  EXPECT_EQ(Variant::Texts({"a"}).ToText().error, ConversionError::kTypeMismatch);
}

// IsNumber counts only numeric kinds, so bool and numeric text fail it. IsNumeric also accepts
// parseable text, but not an empty value.
TEST(VariantTest, NumericKinds) {
  EXPECT_TRUE(Variant(std::int16_t{1}).IsNumber());
  EXPECT_TRUE(Variant(2.0).IsNumber());
  EXPECT_FALSE(Variant("5").IsNumber());
  EXPECT_TRUE(Variant("5").IsNumeric());
  EXPECT_FALSE(Variant("five").IsNumeric());
  EXPECT_FALSE(Variant(true).IsNumber());
  EXPECT_FALSE(Variant().IsNumeric());
}

}  // namespace
}  // namespace orv::support
