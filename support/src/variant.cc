/*
 * Converts a tagged value to text or to a 32-bit integer, and parses numeric text. ToInt32 sends
 * text through ParseNumber and then FromDouble, so text and doubles round alike. Currency uses
 * exact integer arithmetic in FromCurrency. Both paths round halves to even and report results
 * outside int32 as overflow. IsNumeric reuses ParseNumber, so it accepts the same text that
 * ToInt32 can parse.
 */
#include "orv/support/variant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

namespace orv::support {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// NaN, and values whose rounded form falls outside int32 (infinities included), report overflow.
// nearbyint follows the current rounding mode, so under the default 2.5 becomes 2 and 3.5 becomes
// 4.
Converted<std::int32_t> FromDouble(double d) {
  if (std::isnan(d)) return {0, ConversionError::kOverflow};
  const double r = std::nearbyint(d);  // the default rounding mode: halves to even
  if (r < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
      r > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return {0, ConversionError::kOverflow};
  }
  return {static_cast<std::int32_t>(r), ConversionError::kNone};
}

// Division truncates toward zero and the remainder keeps the amount's sign. For 35000, q is 3 and
// rem is 5000; q is odd, so the result is 4. For -25000, q is -2 and rem is -5000; q is even, so
// it stays -2.
Converted<std::int32_t> FromCurrency(Currency c) {
  std::int64_t q = c.ten_thousandths / 10000;
  const std::int64_t rem = c.ten_thousandths % 10000;
  // Round halves to even, like the other numeric kinds.
  if (rem > 5000 || (rem == 5000 && (q % 2) != 0)) ++q;
  if (rem < -5000 || (rem == -5000 && (q % 2) != 0)) --q;
  if (q < std::numeric_limits<std::int32_t>::min() ||
      q > std::numeric_limits<std::int32_t>::max()) {
    return {0, ConversionError::kOverflow};
  }
  return {static_cast<std::int32_t>(q), ConversionError::kNone};
}

std::string DoubleText(double d) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  return {buf, res.ptr};
}

// Prints up to four decimals with trailing zeros dropped: 125000 gives 12.5, -12345 gives -1.2345,
// and -30000 gives -3 with no point.
std::string CurrencyText(Currency c) {
  const bool negative = c.ten_thousandths < 0;
  // Unsigned arithmetic keeps the most negative value representable.
  std::uint64_t magnitude = negative ? 0U - static_cast<std::uint64_t>(c.ten_thousandths)
                                     : static_cast<std::uint64_t>(c.ten_thousandths);
  std::string text = negative ? "-" : "";
  text += std::to_string(magnitude / 10000);
  std::uint64_t frac = magnitude % 10000;
  if (frac != 0) {
    std::string digits = std::to_string(frac);
    // Padding to four digits keeps the fraction's leading zeros: 10500 leaves frac 500, which is
    // padded to 0500 and trimmed to 05, giving 1.05.
    digits.insert(0, 4 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text;
}

// Flooring to whole days rather than truncating keeps instants before the epoch on the earlier
// day, with a non-negative time of day. The output is year-month-day hours:minutes:seconds.
std::string DateText(Date d) {
  const auto day = std::chrono::floor<std::chrono::days>(d);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{d - day};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

}  // namespace

// Only spaces and tabs are trimmed. At most one leading sign is taken here, so a second sign fails
// the first-character check.
std::optional<double> ParseNumber(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Digits or a fraction must follow: no "inf", "nan" or a second sign.
  if (text.empty() || !((text.front() >= '0' && text.front() <= '9') || text.front() == '.')) {
    return std::nullopt;
  }
  double value = 0;
  const char* end = text.data() + text.size();
  auto res = std::from_chars(text.data(), end, value, std::chars_format::general);
  // The whole remainder must parse, so trailing characters as in 12px, or a value outside the
  // range of double, yield nullopt.
  if (res.ec != std::errc() || res.ptr != end) return std::nullopt;
  return negative ? -value : value;
}

Variant Variant::Texts(const std::vector<std::string>& items) {
  VariantArray array;
  array.reserve(items.size());
  for (const auto& item : items) array.emplace_back(item);
  return {std::move(array)};
}

// Empty, text, array, date and bool all fall to the default case and are not numbers.
bool Variant::IsNumber() const {
  switch (kind()) {
    case VariantKind::kInt16:
    case VariantKind::kInt32:
    case VariantKind::kDouble:
    case VariantKind::kCurrency:
    case VariantKind::kByte:
      return true;
    default:
      return false;
  }
}

bool Variant::IsNumeric() const {
  if (IsNumber()) return true;
  const std::string* t = text();
  return t != nullptr && ParseNumber(*t).has_value();
}

Converted<std::string> Variant::ToText() const {
  switch (kind()) {
    case VariantKind::kEmpty:
      // Empty converts to the default result, which the tests treat as an empty string with no
      // error.
      return {};
    case VariantKind::kText:
      return {std::get<std::string>(v_), ConversionError::kNone};
    case VariantKind::kInt16:
      return {std::to_string(std::get<std::int16_t>(v_)), ConversionError::kNone};
    case VariantKind::kInt32:
      return {std::to_string(std::get<std::int32_t>(v_)), ConversionError::kNone};
    case VariantKind::kArray:
      return {{}, ConversionError::kTypeMismatch};
    case VariantKind::kDouble:
      return {DoubleText(std::get<double>(v_)), ConversionError::kNone};
    case VariantKind::kCurrency:
      return {CurrencyText(std::get<Currency>(v_)), ConversionError::kNone};
    case VariantKind::kDate:
      return {DateText(std::get<Date>(v_)), ConversionError::kNone};
    case VariantKind::kBool:
      return {std::get<bool>(v_) ? "True" : "False", ConversionError::kNone};
    case VariantKind::kByte:
      return {std::to_string(std::get<std::uint8_t>(v_)), ConversionError::kNone};
  }
  return {{}, ConversionError::kTypeMismatch};
}

Converted<std::int32_t> Variant::ToInt32() const {
  switch (kind()) {
    case VariantKind::kEmpty:
      return {};
    // Text is parsed to a double first, so fractional or exponent text such as 2.5 or 1e3 rounds
    // the same way a double does.
    case VariantKind::kText: {
      auto number = ParseNumber(std::get<std::string>(v_));
      if (!number) return {0, ConversionError::kTypeMismatch};
      return FromDouble(*number);
    }
    case VariantKind::kInt16:
      return {std::get<std::int16_t>(v_), ConversionError::kNone};
    case VariantKind::kInt32:
      return {std::get<std::int32_t>(v_), ConversionError::kNone};
    case VariantKind::kDouble:
      return FromDouble(std::get<double>(v_));
    case VariantKind::kCurrency:
      return FromCurrency(std::get<Currency>(v_));
    case VariantKind::kBool:
      return {std::get<bool>(v_) ? 1 : 0, ConversionError::kNone};
    case VariantKind::kByte:
      return {std::get<std::uint8_t>(v_), ConversionError::kNone};
    case VariantKind::kArray:
    case VariantKind::kDate:
      break;
  }
  return {0, ConversionError::kTypeMismatch};
}

}  // namespace orv::support
