#pragma once
// The example's command line: which simulated reader and link, the card, the amount and how many payments.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pos {

enum class Reader { halvek, corvane };
enum class Link { ble, accessory, audio };
enum class Card { chip, swipe, tap };

struct Options {
  Reader reader = Reader::halvek;
  Link link = Link::ble;
  Card card = Card::chip;
  int64_t amountCents = 1234;
  bool decline = false;
  uint64_t seed = 1;
  int repeat = 1;
  bool day = false;                       // a day of sales instead of one payment
  bool verbose = false;                   // the libraries' diagnostic lines on standard error
  bool quiet = false;                      // only the receipt of each payment, no step lines
  std::optional<std::string> gatewayHost;  // a real gateway instead of the simulated one
};

struct ParsedOptions {
  std::optional<Options> options;
  std::string error;  // set when options is empty and help was not asked for
  bool help = false;
};

[[nodiscard]] ParsedOptions parseOptions(const std::vector<std::string>& args);
std::string usage();
std::string nameOf(Reader reader);
std::string nameOf(Link link);
std::string nameOf(Card card);
// "12.34" from 1234.
std::string amountText(int64_t cents);

}  // namespace pos
