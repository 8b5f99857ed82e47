/*
 * Converts between decimal text, digit strings, integers and doubles. Amounts stay digit strings
 * throughout, so scaling and comparing work character by character and have no upper limit;
 * intValue alone goes through a fixed-width integer and therefore saturates. The functions keep no
 * state. scaledDigits returns its result and compareDigits normalises its inputs through
 * withoutLeadingZeros, so equal values have equal text.
 */
#include "drivers/halvek/sdk/emv/ZazEvezov3_DecimalText.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace drennik::zaz_decimal {

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
std::string_view skipBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  return s;
}
}  // namespace

bool isDigits(std::string_view text) noexcept { return !text.empty() && std::all_of(text.begin(), text.end(), isDigit); }

int32_t intValue(std::string_view text) noexcept {
  text = skipBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int64_t value = 0;
  // One above the int32 maximum, which is the magnitude of the int32 minimum. Clamping after each
  // digit keeps value * 10 + 9 well inside 64 bits: "-99999999999" gives -2147483648, the same
  // digits without the sign 2147483647.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (char c : text) {
    if (!isDigit(c)) break;
    value = std::min(value * 10 + (c - '0'), kLimit);
  }
  if (negative) return static_cast<int32_t>(-value);
  return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

std::string withoutLeadingZeros(std::string_view digits) {
  const size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string("0") : std::string(digits.substr(first));
}

std::string padLeft(std::string_view digits, size_t width) {
  std::string out;
  if (digits.size() < width) out.assign(width - digits.size(), '0');
  out.append(digits);
  return out;
}

std::string scaledDigits(std::string_view text, int decimals) {
  text = skipBlanks(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  size_t i = 0;
  while (i < text.size() && isDigit(text[i])) ++i;
  std::string digits(text.substr(0, i));
  std::string fraction;
  if (i < text.size() && text[i] == '.') {
    size_t j = i + 1;
    while (j < text.size() && isDigit(text[j])) ++j;
    fraction.assign(text.substr(i + 1, j - i - 1));
  }
  if (decimals < 0) decimals = 0;
  const auto keep = static_cast<size_t>(decimals);
  // Decided on the first dropped digit, before resize cuts it off or pads a short fraction with
  // zeros.
  const bool roundUp = fraction.size() > keep && fraction[keep] >= '5';
  fraction.resize(keep, '0');
  digits += fraction;
  if (roundUp) {
    // The carry runs left over trailing nines: ("9.99", 1) keeps "99", which turns into "00" and
    // gains a leading 1, giving "100".
    size_t k = digits.size();
    while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
    if (k == 0) {
      digits.insert(digits.begin(), '1');
    } else {
      ++digits[k - 1];
    }
  }
  return withoutLeadingZeros(digits);
}

int compareDigits(std::string_view a, std::string_view b) {
  const std::string x = withoutLeadingZeros(a);
  const std::string y = withoutLeadingZeros(b);
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  // Without leading zeros and at equal length, text order is numeric order.
  const int c = x.compare(y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string formatFixed(double value, int decimals) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

double doubleValue(std::string_view text) noexcept {
  text = skipBlanks(text);
  // from_chars accepts a minus sign but not a plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  return r.ec == std::errc() ? value : 0.0;
}

}  // namespace drennik::zaz_decimal
