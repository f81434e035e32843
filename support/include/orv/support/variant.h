#pragma once

// The value a caller hands to or gets from the registry manager: empty, a
// text, a 16- or 32-bit integer, an array, or another scalar.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orv::support {

class Variant;
using VariantArray = std::vector<Variant>;

// Fixed point with four decimals: units of 1/10000.
struct Currency {
  std::int64_t ten_thousandths = 0;
  friend bool operator==(Currency, Currency) = default;
};

// A point in time, whole seconds, UTC.
using Date = std::chrono::sys_seconds;

enum class VariantKind {
  kEmpty,
  kText,
  kInt16,
  kInt32,
  kArray,
  kDouble,
  kCurrency,
  kDate,
  kBool,
  kByte
};

// Why a conversion could not be made.
enum class ConversionError {
  kNone,
  kTypeMismatch,  // the kind (or text) cannot become the wanted kind
  kOverflow,      // a number outside the wanted range
};

template <typename T>
struct Converted {
  T value{};
  ConversionError error = ConversionError::kNone;
  [[nodiscard]] bool ok() const { return error == ConversionError::kNone; }
};

class Variant {
 public:
  Variant() = default;  // empty
  Variant(std::string text) : v_(std::move(text)) {}
  Variant(std::string_view text) : v_(std::string(text)) {}
  Variant(const char* text) : v_(std::string(text)) {}
  Variant(std::int16_t n) : v_(n) {}
  Variant(std::int32_t n) : v_(n) {}
  Variant(VariantArray items) : v_(std::move(items)) {}
  Variant(double d) : v_(d) {}
  Variant(Currency c) : v_(c) {}
  Variant(Date d) : v_(d) {}
  Variant(bool b) : v_(b) {}
  Variant(std::uint8_t b) : v_(b) {}

  // An array of texts.
  static Variant Texts(const std::vector<std::string>& items);

  [[nodiscard]] VariantKind kind() const { return static_cast<VariantKind>(v_.index()); }
  [[nodiscard]] bool is_empty() const { return kind() == VariantKind::kEmpty; }
  [[nodiscard]] bool is_array() const { return kind() == VariantKind::kArray; }

  // The held value when it is of that kind, else null.
  [[nodiscard]] const std::string* text() const { return std::get_if<std::string>(&v_); }
  [[nodiscard]] const std::int16_t* int16() const { return std::get_if<std::int16_t>(&v_); }
  [[nodiscard]] const std::int32_t* int32() const { return std::get_if<std::int32_t>(&v_); }
  [[nodiscard]] const VariantArray* array() const { return std::get_if<VariantArray>(&v_); }

  // A number of any kind (booleans and dates are not).
  [[nodiscard]] bool IsNumber() const;
  // A number, or a text that reads as one (see ParseNumber).
  [[nodiscard]] bool IsNumeric() const;

  // Text form: empty gives "", numbers in decimal ("." as separator,
  // shortest form that reads back), booleans "True"/"False", dates
  // "YYYY-MM-DD HH:MM:SS". An array has no text form (type mismatch).
  [[nodiscard]] Converted<std::string> ToText() const;
  // To a 32-bit integer, rounding to nearest with halves to even. Empty
  // gives 0, true gives 1; a text must read as a number; arrays and dates
  // do not convert.
  [[nodiscard]] Converted<std::int32_t> ToInt32() const;

  friend bool operator==(const Variant&, const Variant&) = default;

 private:
  std::variant<std::monostate, std::string, std::int16_t, std::int32_t, VariantArray, double,
               Currency, Date, bool, std::uint8_t>
      v_;
};

// Reads a text as a number: optional surrounding blanks, a sign, digits with
// an optional "." fraction and exponent. Independent of the process locale,
// so stored values read the same in every program.
std::optional<double> ParseNumber(std::string_view text);

}  // namespace orv::support
