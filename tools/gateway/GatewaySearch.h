#pragma once
// The gateway's list rules, apart from the HTTP side: the "SEARCH" header's terms and the page parameters.
//
//   auto search = toolgateway::GatewaySearch::parse(request.header("SEARCH").value_or(""));
//   if (!search) ... 400 with search.error() ...
//   std::vector<nlohmann::json> found = search->apply(records);   // filtered, then sorted
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace toolgateway {

class GatewaySearch {
 public:
  struct Term {
    std::string name;
    std::string function;  // equals, exact, like, less, greater, in, sort
    std::string value;     // percent-decoded
  };

  // The terms of a SEARCH header ("" for none), or the reason it is refused.
  struct Parsed;
  static Parsed parse(const std::string& header);

  // True when the record passes every filtering term.
  bool matches(const nlohmann::json& record) const;
  // The records that match, ordered by the sort terms (the first one first; stable otherwise).
  std::vector<nlohmann::json> apply(const std::vector<nlohmann::json>& records) const;

  const std::vector<Term>& terms() const { return terms_; }

 private:
  std::vector<Term> terms_;
};

struct GatewaySearch::Parsed {
  std::optional<GatewaySearch> search;
  std::string error;
  explicit operator bool() const { return search.has_value(); }
  const GatewaySearch* operator->() const { return &*search; }
};

// One page of a list: page[number] as sent (pages before the first are empty), page[limit] of at least 1 (no
// limit: everything on one page).
struct GatewayPage {
  int64_t number = 1;
  std::optional<int64_t> limit;

  // The page's parameters from the query items, or the reason they are refused.
  static std::optional<GatewayPage> parse(const std::optional<std::string>& number,
                                          const std::optional<std::string>& limit, std::string* error);
  // The slice of `total` records on this page, as [begin, end).
  std::pair<size_t, size_t> slice(size_t total) const;
  // The last page's number (at least 1).
  int64_t last(size_t total) const;
};

// The text a search compares: strings as they are, numbers in decimal, booleans as 1/0, references by id.
std::optional<std::string> searchableText(const nlohmann::json& value);

}  // namespace toolgateway
