/*
 * Filters, sorts and pages JSON records by text parameters. GatewaySearch::parse() turns a header
 * of name[function]=value terms joined by & into a search, or stops with an error at the first bad
 * term; apply() keeps the matching records and sorts them. GatewayPage::parse() reads the page
 * number and limit, from which slice() and last() work out index ranges and the last page. Loose
 * equality and ordering go by number when both sides are numeric, and otherwise by the text from
 * searchableText().
 */
#include "tools/gateway/GatewaySearch.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>

#include "tools/gateway/GatewaySimulator.h"

namespace toolgateway {
namespace {

constexpr std::array<std::string_view, 7> kFunctions = {"equals", "exact", "like", "less", "greater", "in", "sort"};

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t next = text.find(separator, start);
    // Empty parts are kept: "a,,b" gives three parts and an empty text gives one. At the last part
    // next is npos, and substr() stops at the end of the text.
    parts.push_back(text.substr(start, next - start));
    if (next == std::string::npos) return parts;
    start = next + 1;
  }
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::optional<int64_t> wholeInteger(const std::string& text) {
  int64_t value = 0;
  const char* begin = text.data();
  // from_chars() does not take a leading plus sign, so it is skipped. The rest must be used up
  // entirely: "12a" and numbers beyond 64 bits give no value.
  if (!text.empty() && text.front() == '+') ++begin;
  const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || begin == end) return std::nullopt;
  return value;
}

// A number written in decimal ("12", "-3", "12.50"); no value for anything else.
std::optional<double> numberIn(const std::string& text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars() also reads "inf" and "nan", which are turned away here. "+5" is no number either
  // and is compared as text.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> numberOf(const nlohmann::json& field) {
  if (field.is_boolean()) return field.get<bool>() ? 1.0 : 0.0;
  if (field.is_number()) return field.get<double>();
  return std::nullopt;
}

// Three-way comparison of a field with an operand: numbers by value when both are numbers, else as text.
std::optional<int> compare(const nlohmann::json& field, const std::string& operand) {
  // A JSON string never counts as a number, even if it holds digits: the field "10" sorts before
  // the operand "9" as text, while the number 10 comes after it.
  const auto a = numberOf(field);
  const auto b = numberIn(operand);
  if (a && b) return *a < *b ? -1 : (*a > *b ? 1 : 0);
  const auto text = searchableText(field);
  if (!text) return std::nullopt;
  const int c = text->compare(operand);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool equalsLoosely(const nlohmann::json& field, const std::string& operand) {
  const auto a = numberOf(field);
  const auto b = numberIn(operand);
  // The number 12.5 equals "12.50" here; the string "12.5" does not, as it is compared as text.
  if (a && b) return *a == *b;
  const auto text = searchableText(field);
  return text && lower(*text) == lower(operand);
}

// SQL LIKE: '%' matches any run of characters, '_' exactly one; letter case is ignored.
bool likeMatches(const std::string& text, const std::string& pattern) {
  const std::string t = lower(text), p = lower(pattern);
  size_t ti = 0, pi = 0, starP = std::string::npos, starT = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '_' || p[pi] == t[ti])) {
      ++ti;
      ++pi;
    } else if (pi < p.size() && p[pi] == '%') {
      starP = pi++;
      starT = ti;
    } else if (starP != std::string::npos) {
      // On a mismatch the latest % takes in one more character and matching resumes behind it. For
      // "abcb" against "a%b" the first b leads nowhere, and the retry finds the last one.
      pi = starP + 1;
      ti = ++starT;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '%') ++pi;
  // Any % left over matches an empty run, so "abc" fits "abc%".
  return pi == p.size();
}

bool termMatches(const GatewaySearch::Term& term, const nlohmann::json& record) {
  // Sort terms never filter, so records without the sort field stay in the result.
  if (term.function == "sort") return true;
  const auto it = record.find(term.name);
  // A missing or null field fails every filter function, even when the operand is empty.
  if (it == record.end() || it->is_null()) return false;
  const nlohmann::json& field = *it;
  if (term.function == "equals") return equalsLoosely(field, term.value);
  // Case and spelling count: the number 12.5 does not match "12.50". A field without searchable
  // text matches nothing.
  if (term.function == "exact") return searchableText(field) == term.value;
  if (term.function == "like") {
    const auto text = searchableText(field);
    return text && likeMatches(*text, term.value);
  }
  if (term.function == "in") {
    for (const auto& option : split(term.value, ','))
      if (equalsLoosely(field, option)) return true;
    return false;
  }
  const auto order = compare(field, term.value);
  // Fields that cannot be compared, such as arrays, are neither less nor greater.
  if (!order) return false;
  return term.function == "less" ? *order < 0 : *order > 0;
}

// Orders two records by one field: records without it first, then numbers by value, then text.
int compareRecords(const nlohmann::json& a, const nlohmann::json& b, const std::string& name) {
  const auto fa = a.find(name);
  const auto fb = b.find(name);
  const bool hasA = fa != a.end() && !fa->is_null();
  const bool hasB = fb != b.end() && !fb->is_null();
  // Null counts as missing, and two records without the field tie, leaving the decision to the
  // next sort term.
  if (!hasA || !hasB) return hasA == hasB ? 0 : (hasA ? 1 : -1);
  const auto na = numberOf(*fa);
  const auto nb = numberOf(*fb);
  if (na && nb) return *na < *nb ? -1 : (*na > *nb ? 1 : 0);
  // Arrays, and objects without a string id, have no searchable text and are ordered by their JSON
  // text.
  const std::string ta = searchableText(*fa).value_or(fa->dump());
  const std::string tb = searchableText(*fb).value_or(fb->dump());
  return ta < tb ? -1 : (ta > tb ? 1 : 0);
}

}  // namespace

std::optional<std::string> searchableText(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  if (value.is_number()) return value.dump();
  // An object stands for its id, so a search can name a nested record by that id.
  if (value.is_object() && value.contains("id") && value["id"].is_string()) return value["id"].get<std::string>();
  return std::nullopt;
}

GatewaySearch::Parsed GatewaySearch::parse(const std::string& header) {
  Parsed parsed;
  GatewaySearch search;
  if (!header.empty()) {
    for (const auto& item : split(header, '&')) {
      const auto open = item.find('[');
      // In "price[greater]=10" the bracket is at 5 and "]=" at 13, giving the name "price", the
      // function "greater" and the value "10". Later brackets belong to the value.
      const auto close = open == std::string::npos ? std::string::npos : item.find("]=", open);
      if (open == std::string::npos || open == 0 || close == std::string::npos) {
        parsed.error = "Invalid search term: " + item;
        return parsed;
      }
      // Only the value is decoded, and only after the split at &, so an encoded & stays part of
      // it.
      Term term{item.substr(0, open), item.substr(open + 1, close - open - 1), percentDecode(item.substr(close + 2))};
      if (std::find(kFunctions.begin(), kFunctions.end(), term.function) == kFunctions.end()) {
        parsed.error = "Invalid search function: " + term.function;
        return parsed;
      }
      if (term.function == "sort" && lower(term.value) != "asc" && lower(term.value) != "desc") {
        parsed.error = "Invalid sort order: " + term.value;
        return parsed;
      }
      search.terms_.push_back(std::move(term));
    }
  }
  // Set only once every term has passed. An empty header gives a search without terms, which
  // matches every record.
  parsed.search = std::move(search);
  return parsed;
}

bool GatewaySearch::matches(const nlohmann::json& record) const {
  return std::all_of(terms_.begin(), terms_.end(), [&](const Term& t) { return termMatches(t, record); });
}

std::vector<nlohmann::json> GatewaySearch::apply(const std::vector<nlohmann::json>& records) const {
  std::vector<nlohmann::json> found;
  for (const auto& record : records)
    if (matches(record)) found.push_back(record);
  // The first sort term that tells two records apart decides. Full ties keep their input order, as
  // does the whole list when there is no sort term. Under "desc" records without the field come
  // last.
  std::stable_sort(found.begin(), found.end(), [this](const nlohmann::json& a, const nlohmann::json& b) {
    for (const auto& term : terms_) {
      if (term.function != "sort") continue;
      const int order = compareRecords(a, b, term.name);
      if (order != 0) return lower(term.value) == "desc" ? order > 0 : order < 0;
    }
    return false;
  });
  return found;
}

std::optional<GatewayPage> GatewayPage::parse(const std::optional<std::string>& number,
                                              const std::optional<std::string>& limit, std::string* error) {
  GatewayPage page;
  if (number) {
    // Zero and negative page numbers are accepted here; slice() gives them an empty range.
    const auto n = wholeInteger(*number);
    if (!n) {
      *error = "Invalid page number: " + *number;
      return std::nullopt;
    }
    page.number = *n;
  }
  if (limit) {
    const auto l = wholeInteger(*limit);
    // A limit of at least 1 keeps the divisions in slice() and last() valid.
    if (!l || *l < 1) {
      *error = "Invalid page limit: " + *limit;
      return std::nullopt;
    }
    page.limit = *l;
  }
  return page;
}

std::pair<size_t, size_t> GatewayPage::slice(size_t total) const {
  // Without a limit page 1 holds everything and every other page is empty.
  if (!limit) return number == 1 ? std::pair<size_t, size_t>{0, total} : std::pair<size_t, size_t>{total, total};
  const auto perPage = static_cast<uint64_t>(*limit);
  // Pages before the first, and pages past the end, are empty; the arithmetic never overflows.
  if (number < 1 || static_cast<uint64_t>(number - 1) > total / perPage) return {total, total};
  // With 25 records and a limit of 10, page 3 starts at 20 and ends at 25 rather than 30; page 4
  // was already answered as empty above.
  const uint64_t begin = static_cast<uint64_t>(number - 1) * perPage;
  return {static_cast<size_t>(begin), static_cast<size_t>(std::min<uint64_t>(total, begin + perPage))};
}

int64_t GatewayPage::last(size_t total) const {
  if (!limit || total == 0) return 1;
  // Rounds up: 25 records at 10 a page give (25 + 9) / 10 = 3. An empty list still has a page 1.
  return static_cast<int64_t>((total + static_cast<uint64_t>(*limit) - 1) / static_cast<uint64_t>(*limit));
}

}  // namespace toolgateway
