// The example's command line: amounts as a user types them, each option's values, and what is refused.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "examples/card_payment/Options.h"

namespace {

using pos::parseOptions;

// Runs each text through parseOptions as the value of --amount and compares the outcome with the
// table, then checks amountText, which goes the other way, from cents to text.
TEST(CardPaymentOptions, AmountsBecomeCents) {
  struct Case {
    const char* text;
    // Holds nullopt where the text must be refused; such a row also demands a non-empty error.
    std::optional<int64_t> cents;
  };
  // A single decimal counts tens of cents, so "12.3" is 1230, not 1203. The accepted rows run from
  // 1 cent to 99999999, while zero, a third decimal and a seventh whole digit are refused.
  const Case cases[] = {
      {"12.34", 1234}, {"12.3", 1230}, {"12", 1200},   {"0.01", 1},        {"999999.99", 99999999},
      {"0", std::nullopt}, {"0.00", std::nullopt}, {"12.345", std::nullopt}, {"12.", std::nullopt},
      {".5", std::nullopt}, {"-1", std::nullopt},  {"1e3", std::nullopt},    {"1000000", std::nullopt},
      {"", std::nullopt},   {"12,34", std::nullopt}, {" 12", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parseOptions({"--amount", c.text});
    // ASSERT leaves the test on a mismatch, so the dereference of parsed.options below is never
    // reached when it is empty.
    ASSERT_EQ(parsed.options.has_value(), c.cents.has_value()) << c.text;
    if (c.cents) {
      EXPECT_EQ(parsed.options->amountCents, *c.cents) << c.text;
    } else {
      EXPECT_FALSE(parsed.error.empty()) << c.text;
    }
  }
  EXPECT_EQ(pos::amountText(1234), "12.34");
  // Cents below ten keep their leading zero, and a zero whole part is still written.
  EXPECT_EQ(pos::amountText(5), "0.05");
  EXPECT_EQ(pos::amountText(1200), "12.00");
}

TEST(CardPaymentOptions, EachOptionAndItsRefusals) {
  // The flags that take no value stand directly before other options, so a flag that swallowed its
  // neighbour would upset the checks below.
  const auto all = parseOptions({"--reader", "corvane", "--link", "audio", "--card", "tap", "--decline", "--seed",
                                 "42", "--repeat", "3", "--quiet", "--verbose", "--gateway-host", "gw.example"});
  ASSERT_TRUE(all.options) << all.error;
  EXPECT_EQ(all.options->reader, pos::Reader::corvane);
  EXPECT_EQ(all.options->link, pos::Link::audio);
  EXPECT_EQ(all.options->card, pos::Card::tap);
  EXPECT_TRUE(all.options->decline && all.options->quiet && all.options->verbose);
  EXPECT_EQ(all.options->seed, 42u);
  EXPECT_EQ(all.options->repeat, 3);
  EXPECT_EQ(all.options->gatewayHost, "gw.example");

  const std::vector<std::vector<std::string>> refused = {
      {"--reader", "acme"}, {"--link", "usb"},    {"--card", "qr"},   {"--seed", "-1"},  {"--seed", "x"},
      {"--repeat", "0"},    {"--repeat", "2x"},   {"--gateway-host", ""}, {"--amount"}, {"--colour", "red"},
  };
  for (const auto& args : refused) {
    const auto parsed = parseOptions(args);
    // Only the option's name labels a failure, so the two --seed rows, like the two --repeat rows,
    // print alike.
    EXPECT_FALSE(parsed.options) << args.front();
    EXPECT_FALSE(parsed.error.empty()) << args.front();
  }
  EXPECT_TRUE(parseOptions({"--help"}).help);

  // An option the program does not know is named as such, whatever follows it; a known one without its value
  // says what is missing.
  const std::vector<std::pair<std::vector<std::string>, std::string>> errors = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--bogus", "x"}, "unknown option --bogus"},
      {{"--bogus", "--decline"}, "unknown option --bogus"},
      {{"--decline", "payment"}, "unknown option payment"},
      {{"--amount"}, "option --amount needs a value"},
      {{"--decline", "--gateway-host"}, "option --gateway-host needs a value"},
  };
  for (const auto& [args, error] : errors) {
    const auto parsed = parseOptions(args);
    EXPECT_FALSE(parsed.options) << args.front();
    // The whole message is compared, so rewording an error in the parser means changing this table
    // too.
    EXPECT_EQ(parsed.error, error) << args.front();
  }
  // An empty argument list is valid and yields the defaults.
  const auto defaults = parseOptions({});
  ASSERT_TRUE(defaults.options);
  EXPECT_EQ(defaults.options->reader, pos::Reader::halvek);
  EXPECT_EQ(defaults.options->amountCents, 1234);
}

}  // namespace
