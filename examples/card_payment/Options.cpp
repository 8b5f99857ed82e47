/*
 * Turns the command line's words into an Options value, and readers, links, cards and cents back
 * into text. parseOptions walks the arguments once from left to right and passes an option's value
 * to a table lookup or a number parser; an empty result from either ends the parse with a message
 * and no options. The name tables serve both directions, so an entry added for parsing is also
 * what nameOf prints.
 */
#include "Options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <utility>

namespace pos {

namespace {

// The match is exact and case-sensitive: "chip" is found, "Chip" is not. An empty result leaves
// the wording of the error to the caller.
template <typename E, std::size_t N>
std::optional<E> lookup(const std::array<std::pair<const char*, E>, N>& table, const std::string& text) {
  for (const auto& [name, value] : table) {
    if (text == name) return value;
  }
  return std::nullopt;
}

// A value without a table entry still compiles and comes out as "?", so a new enumerator needs its
// entry too.
template <typename E, std::size_t N>
std::string nameIn(const std::array<std::pair<const char*, E>, N>& table, E value) {
  for (const auto& [name, v] : table) {
    if (v == value) return name;
  }
  return "?";
}

// The written size has to equal the number of entries: a larger one would leave null names at the
// end, which the string comparison in lookup must not meet.
constexpr std::array<std::pair<const char*, Reader>, 2> kReaders = {{{"halvek", Reader::halvek},
                                                                      {"corvane", Reader::corvane}}};
constexpr std::array<std::pair<const char*, Link>, 3> kLinks = {
    {{"ble", Link::ble}, {"accessory", Link::accessory}, {"audio", Link::audio}}};
constexpr std::array<std::pair<const char*, Card>, 3> kCards = {
    {{"chip", Card::chip}, {"swipe", Card::swipe}, {"tap", Card::tap}}};

// The options that take a value.
constexpr std::array<std::string_view, 7> kValueOptions = {"--reader", "--link",   "--card",        "--amount",
                                                           "--seed",   "--repeat", "--gateway-host"};

// Dollars and cents as a user types them: "12", "12.3", "12.34"; at most 999,999.99.
std::optional<int64_t> parseAmount(const std::string& text) {
  const auto dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  const std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  // Six whole digits keep std::stoll far from overflow. "12." and ".50" are both refused here.
  if (whole.empty() || whole.size() > 6 || fraction.size() > 2 || (dot != std::string::npos && fraction.empty())) {
    return std::nullopt;
  }
  // This has to come before std::stoll, which would accept a sign or leading spaces and throw on
  // text without digits. It also stops a second dot, as in "1.2.".
  for (char c : whole + fraction) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int64_t cents = std::stoll(whole) * 100;
  // A single digit means tens of cents: "12.3" gives 1200 + 3 * 10 = 1230, while "12.05" gives
  // 1200 + 5 = 1205.
  if (!fraction.empty()) cents += std::stoll(fraction) * (fraction.size() == 1 ? 10 : 1);
  // "0" and "0.00" are well formed and get this far.
  if (cents <= 0) return std::nullopt;
  return cents;
}

template <typename T>
std::optional<T> parseNumber(const std::string& text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing stops at the first character that doesn't fit, so "12x" is refused only by the end
  // check; empty text and overflow set ec.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string usage() {
  return "usage: card_payment [--reader halvek|corvane] [--link ble|accessory|audio] [--amount 12.34]\n"
         "                    [--card chip|swipe|tap] [--decline] [--seed N] [--repeat N] [--day] [--quiet]\n"
         "                    [--verbose] [--gateway-host HOST]\n"
         "Takes a card payment on a simulated reader and gateway. With --gateway-host the sale goes to that\n"
         "gateway instead, with TELVORA_USERNAME and TELVORA_PASSWORD (or TELVORA_API_KEY) and TELVORA_MERCHANT\n"
         "from the environment; TELVORA_TEST_MODE=0 for the live host (test host by default). --day runs a till's\n"
         "day instead: sales, a swiped sale with \"charge\" pressed twice after it, and the reader's link lost\n"
         "(the jack unplugged, or the reader hung up) during a sale and connected again.\n";
}

std::string nameOf(Reader reader) { return nameIn(kReaders, reader); }
std::string nameOf(Link link) { return nameIn(kLinks, link); }
std::string nameOf(Card card) { return nameIn(kCards, card); }

// Expects zero or more cents. The padding keeps 1205 from reading "12.5": 1205 % 100 is 5, which
// becomes "05".
std::string amountText(int64_t cents) {
  std::string c = std::to_string(cents % 100);
  return std::to_string(cents / 100) + "." + (c.size() == 1 ? "0" + c : c);
}

ParsedOptions parseOptions(const std::vector<std::string>& args) {
  Options o;
  auto fail = [](std::string why) { return ParsedOptions{std::nullopt, std::move(why), false}; };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Help ends the parse at once, but a bad option before it has already returned its error.
    if (a == "--help" || a == "-h") return ParsedOptions{std::nullopt, "", true};
    if (a == "--decline") {
      o.decline = true;
      continue;
    }
    if (a == "--verbose") {
      o.verbose = true;
      continue;
    }
    if (a == "--quiet") {
      o.quiet = true;
      continue;
    }
    if (a == "--day") {
      o.day = true;
      continue;
    }
    // An unknown option is named as such, whatever follows it.
    if (std::find(kValueOptions.begin(), kValueOptions.end(), a) == kValueOptions.end()) return fail("unknown option " + a);
    if (i + 1 >= args.size()) return fail("option " + a + " needs a value");
    // Stepping i here keeps the value from being read as an option. It is taken as it stands, so
    // "--card --help" fails as an unknown card.
    const std::string& v = args[++i];
    // A name listed in kValueOptions but without a branch here would be swallowed with its value
    // and no error.
    if (a == "--reader") {
      auto r = lookup(kReaders, v);
      if (!r) return fail("unknown reader '" + v + "' (halvek or corvane)");
      o.reader = *r;
    } else if (a == "--link") {
      auto l = lookup(kLinks, v);
      if (!l) return fail("unknown link '" + v + "' (ble, accessory or audio)");
      o.link = *l;
    } else if (a == "--card") {
      auto c = lookup(kCards, v);
      if (!c) return fail("unknown card '" + v + "' (chip, swipe or tap)");
      o.card = *c;
    } else if (a == "--amount") {
      auto cents = parseAmount(v);
      if (!cents) return fail("bad amount '" + v + "' (dollars and cents, e.g. 12.34)");
      o.amountCents = *cents;
    } else if (a == "--seed") {
      auto s = parseNumber<uint64_t>(v);
      if (!s) return fail("bad seed '" + v + "'");
      o.seed = *s;
    } else if (a == "--repeat") {
      auto n = parseNumber<int>(v);
      if (!n || *n < 1) return fail("bad repeat count '" + v + "'");
      o.repeat = *n;
    } else if (a == "--gateway-host") {
      if (v.empty()) return fail("empty gateway host");
      o.gatewayHost = v;
    }
  }
  // With no arguments this returns the defaults from Options; when an option is repeated, its last
  // value stands.
  return ParsedOptions{o, "", false};
}

}  // namespace pos
