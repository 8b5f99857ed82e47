// Card brand, swipe data, transaction dictionary, transaction outcome and console redaction tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/dates/Date.h"
#include "reader_manager/VarneloCardBrand.h"
#include "reader_manager/VarneloCardData.h"
#include "reader_manager/VarneloLogRedaction.h"
#include "reader_manager/VarneloTransactionData.h"
#include "reader_manager/VarneloTxnOutcome.h"

using platform::Dictionary;
using platform::Value;
using Mode = VarneloSharedAttr::VarneloDeviceMode;

// Brand depends on the leading digits and, for some brands, on the length. VISA needs 13
// characters or more and AMEX more than four, while DISCOVER is recognised from its prefix alone,
// as "36" and "6011" show.
TEST(VarneloCardBrand, BrandTable) {
  struct Row {
    const char* pan;
    const char* brand;
  };
  const Row rows[] = {
      {"4111111111111111", "VISA"},
      {"5555555555554444", "MASTERCARD"},
      {"2221000000000009", "MASTERCARD"},
      {"378282246310005", "AMEX"},
      {"6011111111111117", "DISCOVER"},
      {"411111111111", "UNKNOWN"},  // 12 characters: one short of VISA
      {"", "UNKNOWN"},
      {"4111111111111", "VISA"},        // 13 characters
      {"37XXXXXXXXX0005", "AMEX"},      // mask characters count like digits
      {"3782", "UNKNOWN"},              // too short for AMEX, 37 is no DISCOVER prefix
      {"36", "DISCOVER"},
      {"6011", "DISCOVER"},
      {"2221XXXXXXXX0009", "MASTERCARD"},
      {"5655555555554444", "UNKNOWN"},  // 56 is no MASTERCARD prefix
      {"622126XX", "DISCOVER"},
      {"3530111333300000", "DISCOVER"},
      {"x4111111111111111", "UNKNOWN"},  // prefixes anchor at the start
      {"411111111111\n1111", "UNKNOWN"}, // "." never matches a line break
  };
  for (const Row& row : rows) EXPECT_EQ(VarneloCardBrand::determine(row.pan), row.brand) << row.pan;
}

// Counting bytes would give other brands here. The literals are split after an escape because a
// hex escape in C++ takes in every hex digit that follows it.
TEST(VarneloCardBrand, LengthsCountUTF16Units) {
  // "é" is one UTF-16 unit (two UTF-8 bytes): 13 units in all, so VISA.
  EXPECT_EQ(VarneloCardBrand::determine("4\xC3\xA9" "11111111111"), "VISA");
  // Eleven UTF-16 units (22 UTF-8 bytes) after the 4 are still too short.
  EXPECT_EQ(VarneloCardBrand::determine("4\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                                        "\xC3\xA9\xC3\xA9"),
            "UNKNOWN");
}

// In these rows a first character of 2 or 6 marks a chip card, and a last character of 0, 6 or 7
// asks for a PIN, but only when there is an enciphered track 2. A code that is not a string of
// exactly three characters gives neither, even "2010", whose first and last characters would
// qualify.
TEST(VarneloCardData, ServiceCodeTable) {
  struct Row {
    Value serviceCode;
    // No value leaves the key out of the dictionary, which is a different case from an empty
    // string.
    std::optional<std::string> encTrack2;
    bool chip;
    bool pin;
  };
  const Row rows[] = {
      {"201", "ABCD", true, false},
      {"206", "ABCD", true, true},
      {"101", "ABCD", false, false},
      {"120", std::nullopt, false, false},  // PIN wanted but nothing to enter it against
      {"120", "", false, false},
      {"120", "ABCD", false, true},
      {"607", "ABCD", true, true},
      {"20", "ABCD", false, false},     // not three characters
      {"2010", "ABCD", false, false},
      {"2a0", "ABCD", true, true},      // only the first and last characters matter
      {"x01", "ABCD", false, false},
      {"2\xC2\xBD" "0", "ABCD", true, true},  // "2½0" is three characters, not four bytes
      {"\xC2\xBD" "0", "ABCD", false, false}, // two characters
      {201, "ABCD", false, false},      // not a string
  };
  for (const Row& row : rows) {
    Dictionary cardData{{"serviceCode", row.serviceCode}};
    if (row.encTrack2) cardData["encTrack2"] = *row.encTrack2;
    const auto actions = VarneloCardData::serviceCodeActions(cardData);
    // The failure text names the service code only, so rows that share a code, such as the three
    // for "120", differ by their track.
    EXPECT_EQ(actions.chipCard, row.chip) << row.serviceCode.description();
    EXPECT_EQ(actions.pinRequired, row.pin) << row.serviceCode.description();
  }
}

TEST(VarneloCardData, TrackAndExpiryTable) {
  // Track 1 wins when both are there. A blank, an empty string or a value that is not a string
  // counts as no track, and "N/A" stands for neither.
  EXPECT_EQ(VarneloCardData::chooseTrack({{"encTrack1", "T1"}, {"encTrack2", "T2"}}), "T1");
  EXPECT_EQ(VarneloCardData::chooseTrack({{"encTrack1", " "}, {"encTrack2", "T2"}}), "T2");
  // A swipe without track 1 (the Corvane driver's "") goes on with track 2, not with an empty track.
  EXPECT_EQ(VarneloCardData::chooseTrack({{"encTrack1", ""}, {"encTrack2", "T2"}}), "T2");
  EXPECT_EQ(VarneloCardData::chooseTrack({{"encTrack1", ""}, {"encTrack2", ""}}), "N/A");
  EXPECT_EQ(VarneloCardData::chooseTrack({{"encTrack1", 5}, {"encTrack2", " "}}), "N/A");
  EXPECT_EQ(VarneloCardData::chooseTrack({}), "N/A");

  // A brand function with one fixed answer shows that cardType comes from the function passed in,
  // not from the card number.
  auto brand = [](const std::string&) { return std::string("BRAND"); };
  struct Row {
    // The text is year then month. The first two characters are the year and the rest the month,
    // so "25" gives an empty month, while fewer than two characters give neither.
    std::string expiry;
    std::optional<std::string> year;
    std::optional<std::string> month;
  };
  const Row rows[] = {
      {"2512", "25", "12"},
      {"25", "25", ""},
      {"2", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"\xC2\xBD" "5" "12", "\xC2\xBD" "5", "12"},  // characters, not bytes
  };
  for (const Row& row : rows) {
    // The plus sign turns the lambda, which captures nothing, into a plain function pointer.
    const auto info = VarneloCardData::cardInfo({{"expiryDate", row.expiry}}, +brand);
    // An absent key and a key without a value are treated alike.
    EXPECT_EQ(info.count("cardExpiryYear") ? info.at("cardExpiryYear") : std::nullopt, row.year) << row.expiry;
    EXPECT_EQ(info.count("cardExpiryMonth") ? info.at("cardExpiryMonth") : std::nullopt, row.month) << row.expiry;
  }
  const auto full = VarneloCardData::cardInfo(
      {{"cardholderName", "DOE/JANE"}, {"maskedPAN", "4111XXXXXXXX1111"}, {"expiryDate", 2512}}, +brand);
  // The expiry date is a number here, not text, so it adds neither year nor month and three
  // entries remain.
  EXPECT_EQ(full.size(), 3u);
  EXPECT_EQ(full.at("cardHolderName"), "DOE/JANE");
  EXPECT_EQ(full.at("cardNumber"), "4111XXXXXXXX1111");
  EXPECT_EQ(full.at("cardType"), "BRAND");
}

// Malformed UTF-8 must neither fail nor be skipped: each byte that starts no complete sequence
// counts as one character. A sequence cut short at the end is where a decoder that trusts the lead
// byte would read too far.
TEST(VarneloCardData, CharactersNeverReadPastTheText) {
  EXPECT_EQ(VarneloCardData::characters("ab").size(), 2u);
  EXPECT_EQ(VarneloCardData::characters("\xF0\x9F\x92\xB3").size(), 1u);  // one scalar value
  EXPECT_EQ(VarneloCardData::characters("\xF0\x9F").size(), 2u);          // cut short: byte by byte
  EXPECT_EQ(VarneloCardData::characters("\xC3" "A").size(), 2u);          // bad continuation
  EXPECT_TRUE(VarneloCardData::characters("").empty());
}

namespace {
// Builds a time from calendar parts taken as UTC. The parts are not checked, so callers pass a
// real day and time.
platform::dates::Date utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  using namespace std::chrono;
  return sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss);
}
}  // namespace

// Tax and tip are given but do not enter the amount, which is the total alone: 1234.5 becomes
// "1234.50". The terminal time is two digits each for year, month, day, hour, minute and second,
// so 14 March 2026, 15:09:26 reads "260314150926".
TEST(VarneloTransactionData, GoldenDictionary) {
  platform::dates::ScopedDeviceSettings zone(std::string("UTC"), std::string("en_US"));
  const Dictionary gateway{{"total", 1234.5}, {"currency", "EUR"}, {"tax", 1.0}, {"tip", 2.0}};
  const Dictionary txn = VarneloTransactionData::build(Mode::cardDeviceMode_SwipeOrInsert, {}, gateway,
                                                       utc(2026, 3, 14, 15, 9, 26));
  const Dictionary expected{
      {"checkCardTimeout", 60},    {"setAmountTimeout", 60},     {"selectApplicationTimeout", 60},
      {"pinEntryTimeout", 60},     {"onlineProcessTimeout", 60}, {"finalConfirmTimeout", 60},
      {"checkCardMode", 3},        {"emvOption", 1},             {"terminalTime", "260314150926"},
      {"transactionType", 0},      {"amount", "1234.50"},        {"currencyCode", "840"},
      {"currencyCharacters", platform::Array{28}},
  };
  // Comparing whole values also catches an entry too many, and the description shows the full
  // dictionary on failure.
  EXPECT_EQ(Value(txn), Value(expected)) << Value(txn).description();

  const auto block = VarneloTransactionData::startBlock(txn);
  const std::vector<std::string> expectedBlock = {
      "\n\n ------------ startEMV Data Begins ----------------\n",
      "Card Input Mode: 3\n",
      "Terminal Time: 260314150926\n",
      "Transaction Type: 0\n",
      "Amount: 1234.50",
      "Currency Code: 840",
      "Currency Characters: [28]\n",
      " ------------ startEMV Data Ends ----------------\n",
  };
  // The order of the lines and their exact text are both fixed, line breaks included.
  EXPECT_EQ(block, expectedBlock);
}

TEST(VarneloTransactionData, TerminalTimeUsesTheCalendarYearAtNewYear) {
  platform::dates::ScopedDeviceSettings zone(std::string("UTC"));
  // 30 December 2024 already belongs to week 1 of 2025; the reader must still be told 24.
  EXPECT_EQ(VarneloTransactionData::terminalTime(utc(2024, 12, 30, 10, 20, 30)), "241230102030");
  // The first second of a year, where the year, month and day all change at once.
  EXPECT_EQ(VarneloTransactionData::terminalTime(utc(2027, 1, 1, 0, 0, 0)), "270101000000");
  // Local time, not UTC.
  platform::dates::ScopedDeviceSettings newYork(std::string("America/New_York"));
  // The later setting is the one in force. New York is five hours behind in winter, so 03:00 on 1
  // January becomes 22:00 on 31 December, in the old year.
  EXPECT_EQ(VarneloTransactionData::terminalTime(utc(2025, 1, 1, 3, 0, 0)), "241231220000");
}

// Swipe gives 0 and swipe or insert gives 3. With tap added, the device must say whether it
// supports NFC: true gives 5, false falls back to 3. Without a real boolean there, or for any
// other mode listed, there is no value.
TEST(VarneloTransactionData, CheckCardModeRule) {
  struct Row {
    std::optional<Mode> mode;
    Dictionary deviceInfo;
    std::optional<int64_t> expected;
  };
  const Row rows[] = {
      {Mode::cardDeviceMode_Swipe, {}, 0},
      {Mode::cardDeviceMode_SwipeOrInsert, {}, 3},
      {Mode::cardDeviceMode_SwipeOrInsertOrTap, {{"isSupportedNfc", true}}, 5},
      {Mode::cardDeviceMode_SwipeOrInsertOrTap, {{"isSupportedNfc", false}}, 3},
      {Mode::cardDeviceMode_SwipeOrInsertOrTap, {}, std::nullopt},
      {Mode::cardDeviceMode_SwipeOrInsertOrTap, {{"isSupportedNfc", 1}}, std::nullopt},
      {Mode::cardDeviceMode_Insert, {{"isSupportedNfc", true}}, std::nullopt},
      {Mode::cardDeviceMode_Tap, {}, std::nullopt},
      {Mode::cardDeviceMode_InsertOrTap, {}, std::nullopt},
      {std::nullopt, {}, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(VarneloTransactionData::checkCardMode(row.mode, row.deviceInfo), row.expected)
        << (row.mode ? VarneloSharedAttr::caseName(*row.mode) : "none");
  }
  const Dictionary txn = VarneloTransactionData::build(Mode::cardDeviceMode_Insert, {}, {{"total", 5.0}},
                                                       utc(2026, 1, 1, 0, 0, 0));
  // A mode without a value leaves the key out of the dictionary instead of storing a default, and
  // the printed block says *EMPTY* in its place.
  EXPECT_EQ(platform::lookup(txn, "checkCardMode"), nullptr);
  EXPECT_EQ(VarneloTransactionData::startBlock(txn)[1], "Card Input Mode: *EMPTY*\n");
}

// The total must be stored as a double: the integer 5 counts as no total and gives "0.00".
// Negative zero needs care because "%.2f" alone would print it with a minus sign.
TEST(VarneloTransactionData, AmountTextAndLimits) {
  EXPECT_EQ(VarneloTransactionData::amountText({{"total", 5.0}}), "5.00");
  EXPECT_EQ(VarneloTransactionData::amountText({{"total", 1234.5}}), "1234.50");
  EXPECT_EQ(VarneloTransactionData::amountText({{"total", 1234567.891}}), "1234567.89");
  EXPECT_EQ(VarneloTransactionData::amountText({{"total", 5}}), "0.00");  // not a double
  EXPECT_EQ(VarneloTransactionData::amountText({}), "0.00");
  EXPECT_EQ(VarneloTransactionData::amountText({{"total", -0.0}}), "0.00");

  // The largest amount has ten digits before the point.
  EXPECT_TRUE(VarneloTransactionData::isAcceptableAmount(9999999999.99));
  EXPECT_FALSE(VarneloTransactionData::isAcceptableAmount(1e10));
  // Would print as 10000000000.00.
  EXPECT_FALSE(VarneloTransactionData::isAcceptableAmount(9999999999.996));
  EXPECT_FALSE(VarneloTransactionData::isAcceptableAmount(-0.01));
  // NaN compares false with every number, so a test written only as "too small or too large" would
  // let it through.
  EXPECT_FALSE(VarneloTransactionData::isAcceptableAmount(std::nan("")));
  EXPECT_FALSE(VarneloTransactionData::isAcceptableAmount(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(VarneloTransactionData::isAcceptableAmount(-std::numeric_limits<double>::infinity()));
}

TEST(VarneloTransactionData, OnlyAPositiveWholeNumberOfCentsStartsARead) {
  // Known answers worked out by hand: the cents a two-decimal amount names, and its reader text.
  struct Accepted {
    // Each amount must be accepted and also print as its exact cents, since either alone could
    // pass while the other is off. 0.29 is a good probe: 0.29 * 100 in doubles falls just below
    // 29, and cutting off the fraction would give 28.
    double amount;
    const char* text;
  };
  const Accepted accepted[] = {{12.34, "12.34"},  {0.01, "0.01"},         {1e-2, "0.01"},
                               {19.99, "19.99"},  {0.29, "0.29"},         {1234.5, "1234.50"},
                               {5.0, "5.00"},     {1000000000.07, "1000000000.07"}, {9999999999.99, "9999999999.99"}};
  for (const Accepted& a : accepted) {
    EXPECT_TRUE(VarneloTransactionData::isAcceptableAmount(a.amount)) << a.text;
    EXPECT_EQ(VarneloTransactionData::amountText({{"total", a.amount}}), a.text);
  }
  // A fraction of a cent (which "%.2f" and rounding to cents would settle apart), nothing at all, or less than a
  // cent that still prints as digits.
  for (double amount : {0.125, 0.015, 1e-9, 12.345, 12.3400001, 0.005, 5e-324, 0.0, -0.0}) {
    // 0.125 is exact in binary, so the two roundings really part: "%.2f" settles the tie on the
    // even digit and prints 0.12, while std::round(12.5) gives 13 cents. Zero is refused because a
    // read needs something to charge, and 5e-324 is the smallest double above zero.
    EXPECT_FALSE(VarneloTransactionData::isAcceptableAmount(amount)) << amount;
  }
}

TEST(VarneloTransactionData, ATillsSumInDoublesIsItsWholeCents) {
  // Sums as a till adds prices in doubles; their binary values (worked out with Python's repr) lie a rounding error
  // off the cents they name: 0.30000000000000004, 3.4499999999999997, 0.21000000000000002, 3.3000000000000003.
  struct Row {
    double amount;
    int64_t cents;
    const char* text;
  };
  const Row rows[] = {
      {0.1 + 0.2, 30, "0.30"},          {1.15 + 2.30, 345, "3.45"},   {3 * 0.07, 21, "0.21"},
      {3 * 1.10, 330, "3.30"},          {3 * 19.99, 5997, "59.97"},   {1.1 * 1.1, 121, "1.21"},
      {0.07 + 0.07 + 0.07, 21, "0.21"}, {9999999999.99, 999999999999, "9999999999.99"},
  };
  for (const Row& r : rows) {
    // The cents, the acceptance and the printed text are checked on the same double, so the three
    // cannot disagree about one amount.
    EXPECT_EQ(VarneloTransactionData::wholeCents(r.amount), r.cents) << r.text;
    EXPECT_TRUE(VarneloTransactionData::isAcceptableAmount(r.amount)) << r.text;
    EXPECT_EQ(VarneloTransactionData::amountText({{"total", r.amount}}), r.text);
  }
  // Off a whole cent within the first 15 significant digits: a genuine fraction of a cent.
  for (double amount : {0.125, 0.015, 12.345, 0.30000000000001, 3.4500000000001, 1e-9, 9999999999.996}) {
    // 0.30000000000001 differs in its 14th significant digit, inside the 15 that count, so it is
    // no rounding error. No value is returned rather than the nearest cent, so a caller cannot
    // charge a rounded amount by accident.
    EXPECT_EQ(VarneloTransactionData::wholeCents(amount), std::nullopt) << amount;
    EXPECT_FALSE(VarneloTransactionData::isAcceptableAmount(amount)) << amount;
  }
  // Tax and tip may be zero; neither may be negative.
  EXPECT_EQ(VarneloTransactionData::wholeCents(0.0), 0);
  EXPECT_EQ(VarneloTransactionData::wholeCents(-0.0), 0);
  EXPECT_TRUE(VarneloTransactionData::isAcceptableSurcharge(0.0));
  EXPECT_FALSE(VarneloTransactionData::isAcceptableAmount(0.0));
  EXPECT_FALSE(VarneloTransactionData::isAcceptableSurcharge(-0.01));
}

TEST(VarneloTxnOutcome, ResultTable) {
  // The position in the list is the raw result code, so the order matters: 0 is "APPROVED" and 18
  // is "TIMEOUT".
  const char* messages[19] = {"APPROVED",
                              "TERMINATED",
                              "DECLINED",
                              "CANCELLED-OR-TIMEOUT",
                              "CAPK-FAIL",
                              "NOT-ICC",
                              "CARD-BLOCKED",
                              "DEVICE-ERROR",
                              "SELECT-APPLICATION-FAIL",
                              "CARD-NOT-SUPPORTED",
                              "MISSING-MANDATORY-DATA",
                              "NO-EMV-APPS",
                              "INVALID-ICC-DATA",
                              "CONDITIONS-OF-USE-NOT-SATISFIED",
                              "APPLICATION-BLOCKED",
                              "ICC-CARD-REMOVED",
                              "CARD-SCHEME-NOT-MATCHED",
                              "CANCELLED",
                              "TIMEOUT"};
  for (int64_t raw = 0; raw < 19; ++raw) {
    const auto outcome = VarneloTxnOutcome::forResult(raw);
    // Code 0 alone is a success; each other known code fails with its own message.
    EXPECT_EQ(outcome.successful, raw == 0) << raw;
    EXPECT_EQ(outcome.transactionMsg, messages[raw]) << raw;
  }
  // Just below the table, just past it and far beyond it. An unknown code must fail without a
  // message and must not index the table.
  for (int64_t raw : {int64_t{-1}, int64_t{19}, INT64_MAX}) {
    const auto outcome = VarneloTxnOutcome::forResult(raw);
    EXPECT_FALSE(outcome.successful);
    EXPECT_FALSE(outcome.transactionMsg);
  }
}

// Tags and names match in either case, as "5F20" and "5f20" show.
TEST(VarneloLogRedaction, ClearCardTagsAreMasked) {
  for (const char* key : {"5A", "57", "56", "5F20", "5F24", "9F1F", "9F20", "5f20", "9f1f", "track2", "Track1Data", "PAN",
                          "cardholderName", "expiryDate"}) {
    EXPECT_TRUE(VarneloLogRedaction::isClearCardKey(key)) << key;
  }
  // Several of these contain a masked name, such as "encTrack1" and "maskedPAN". They hold
  // enciphered or already masked data, so matching on part of a key would hide too much.
  for (const char* key : {"encTrack1", "encOnlineMessage", "onlineMessageKsn", "9F39", "95", "5F2A", "ksn", "maskedPAN"}) {
    EXPECT_FALSE(VarneloLogRedaction::isClearCardKey(key)) << key;
  }
  const Dictionary decoded{{"5A", "4111111111111111"}, {"9F39", "05"}, {"encOnlineMessage", "ABCDEF"}};
  const std::string text = Value(VarneloLogRedaction::redact(decoded)).description();
  // Both directions matter: the card number must be gone, and the enciphered message must still be
  // there for whoever reads the log.
  EXPECT_EQ(text.find("4111111111111111"), std::string::npos);
  EXPECT_NE(text.find("ABCDEF"), std::string::npos);
  // Nested records, in dictionaries and in lists, are masked too.
  const Dictionary nested{{"records", platform::Array{Dictionary{{"5F20", "DOE/JANE"}}, Value("keep")}},
                          {"inner", Dictionary{{"57", "4111111111111111D2512"}}}};
  const std::string nestedText = Value(VarneloLogRedaction::redact(nested)).description();
  EXPECT_EQ(nestedText.find("DOE/JANE"), std::string::npos) << nestedText;
  EXPECT_EQ(nestedText.find("4111111111111111"), std::string::npos) << nestedText;
  EXPECT_NE(nestedText.find("keep"), std::string::npos) << nestedText;
  EXPECT_EQ(VarneloLogRedaction::valueText("5A", "4111111111111111"), VarneloLogRedaction::kMask);
  EXPECT_EQ(VarneloLogRedaction::valueText("9F39", "05"), "05");
}

// Three outcomes are told apart. A value under a clear card key is masked whole. Text that parses
// as TLV keeps its tags and lengths and loses only the clear values. A template that does not
// parse is replaced by its length in characters, since its contents cannot be judged.
TEST(VarneloLogRedaction, ClearDataInsideValuesIsMaskedAtAnyDepth) {
  using platform::Array;
  const std::string pan = "5A084111111111111111";
  struct Case {
    const char* name;
    std::string key;
    Value value;
    // The exact text expected. In the first case tag 5A has length 08, so its 16 hex digits become
    // 16 stars, and 9F270180 after it stays readable.
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"template as text", "70", Value(pan + "9F270180"), "5A08****************9F270180"},
      {"template in lower case", "77", Value("9f6b034111119f270180"), "9f6b03******9f270180"},
      {"template too short", "70", Value("5A08411111"), "<10 characters, not TLV>"},
      {"template not hex", "BF0C", Value("4111 1111"), "<9 characters, not TLV>"},
      {"TLV text under a name", "rawTLV", Value("5A0841111111"), "<12 characters, not TLV>"},
      {"TLV text under any key", "cardBlob", Value(pan), "5A08****************"},
      {"plain value", "9F12", Value("VISA CREDIT"), "VISA CREDIT"},
      {"template as bytes", "70", Value(platform::Bytes{0x5A, 0x02, 0x41, 0x11}), "5A02****"},
      {"list of templates", "70", Value(Array{Value(pan), Value("ZZ")}),
       R"(["5A08****************","<2 characters, not TLV>"])"},
      {"nested dictionary", "card", Value(Dictionary{{"inner", Dictionary{{"57", "4111111111111111D25"}}}}),
       R"({"inner":{"57":"<redacted>"}})"},
      {"contactless track 2", "9F6B", Value("4111111111111111D25"), "<redacted>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VarneloLogRedaction::valueText(c.key, c.value), c.shown) << c.name;
    // The same value goes through redact as well, so the dictionary route and the single-value
    // route are both covered.
    EXPECT_EQ(Value(VarneloLogRedaction::redact({{c.key, c.value}})).description().find("41111111"), std::string::npos)
        << c.name;
  }
  // A nesting deeper than any record is masked whole rather than walked.
  Value deep("4111111111111111");
  // Wraps the card number in 100 lists, one inside the other.
  for (int i = 0; i < 100; ++i) deep = Value(Array{deep});
  EXPECT_EQ(VarneloLogRedaction::valueText("list", deep).find("4111"), std::string::npos);
  // These tags are templates, whose values are themselves TLV. The match ignores case, and a key
  // that merely looks like hex, such as "ABCDEF", is not one.
  EXPECT_TRUE(VarneloLogRedaction::holdsTLV("70"));
  EXPECT_TRUE(VarneloLogRedaction::holdsTLV("bf0c"));
  for (const char* key : {"9F39", "5F20", "95", "encOnlineMessage", "ABCDEF"}) {
    EXPECT_FALSE(VarneloLogRedaction::holdsTLV(key)) << key;
  }
}

TEST(VarneloLogRedaction, TLVValuesOfClearTagsAreMasked) {
  // 5A (PAN) and 9F39 at top level; 57 and 5F20 inside a constructed 70 template; 9F27 kept.
  const std::string tlv = "5A084111111111111111" "9F390105" "700B" "5702AB12" "5F200441424344" "9F270180";
  EXPECT_EQ(VarneloLogRedaction::redactTLV(tlv),
            "5A08****************" "9F390105" "700B" "5702****" "5F2004********" "9F270180");
  // Long-form length (0x81).
  EXPECT_EQ(VarneloLogRedaction::redactTLV("5A8102ABCD"), "5A8102****");
  // Malformed text is not printed at all.
  for (const char* bad : {"5A08411111", "5A", "9F", "5A8", "ZZ", "5A84FFFFFFFF00", "70035A05"}) {
    // The cases are a value shorter than its length, a tag without a length, an odd number of
    // digits, text that is not hex, a four-byte length of 4294967295 that must not overflow the
    // bounds check, and a template that claims 3 bytes but holds 2.
    const std::string out = VarneloLogRedaction::redactTLV(bad);
    EXPECT_EQ(out.find("41"), std::string::npos) << bad;
    EXPECT_NE(out.find("not TLV"), std::string::npos) << bad;
  }
  // Empty text is valid with nothing in it, so it stays empty and gets no "not TLV" note.
  EXPECT_EQ(VarneloLogRedaction::redactTLV(""), "");
}
