// Amount checks, encoders, payloads, exponents, received amounts and currency glyphs.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "drivers/halvek/sdk/emv/ZazEvezov3_Amount.h"
#include "platform/Hex.h"

namespace {

using drennik::ZazEvezov3_Amount;
using drennik::ZazEvezov3_AmountCheck;
using drennik::ZazEvezov3_AmountError;
using platform::Array;
using platform::Bytes;
using platform::Dictionary;
using A = ZazEvezov3_Amount;

// Renders payload bytes as text so that an expected message can be written as a literal. The
// literals below use upper-case digits, so the comparisons depend on toHex writing upper case too.
std::string hex(const Bytes& b) { return platform::toHex(b); }
// A check returns an optional: a value carries the error type and message of a refusal, and an
// empty optional means the input passed.
ZazEvezov3_AmountCheck err(int type, std::string message) { return ZazEvezov3_AmountError{type, std::move(message)}; }
const ZazEvezov3_AmountCheck ok = std::nullopt;

// Folds type and message into one string, so a single comparison covers both and a failure prints
// readable text: err(52, "Not numeric") becomes "52: Not numeric" and an empty optional becomes
// "ok".
std::string describe(const ZazEvezov3_AmountCheck& c) {
  return c ? std::to_string(c->errorType) + ": " + c->errorMessage : "ok";
}

// Each row gives one text and one exponent. Where a text breaks several rules, the expected error
// also fixes which check speaks first, so reordering the checks breaks rows even if each check
// still works.
TEST(ZazEvezov3Amount, AmountTextChecks) {
  struct Case {
    const char* amount;
    int exponent;
    ZazEvezov3_AmountCheck expected;
  };
  // The limit is twelve digits in minor units. "9999999999.99" with exponent 2 is 999999999999 and
  // just fits, while "999999999999" with exponent 2 would need fourteen digits and is refused.
  // Thirteen or more digits before the point get the separate (01) message. Empty text passes.
  const Case cases[] = {
      {"12,5", 2, ok},
      {"12.50", 2, ok},
      {"12", 0, ok},
      {"", 2, ok},
      {"12.345", 2, err(54, "Invalid decimal places. Maximum decimal places is 2.")},
      {"12.5", 0, err(54, "Invalid decimal places. Maximum decimal places is 0.")},
      // Two of one kind are refused first; one of each goes on to the later checks, each of which may refuse it.
      {"1..5", 2, err(54, "Only accept one '.' or ','")},
      {"1,,5", 2, err(54, "Only accept one '.' or ','")},
      {"1.000,50", 2, err(54, "Invalid decimal places. Maximum decimal places is 2.")},
      {"1,000.50", 2, err(54, "Invalid decimal places. Maximum decimal places is 2.")},
      {"1.5,0", 2, err(54, "Invalid decimal places. Maximum decimal places is 2.")},
      {"1.5,x", 3, err(52, "Not numeric")},
      {"1.5,0", 0, err(54, "Invalid decimal places. Maximum decimal places is 0.")},
      {"9999999999999.5,0", 4, err(53, "Invalid amount (01)")},
      // One of each that passes every other check is still refused: it would be read as one decimal point.
      {"1.5,0", 3, err(54, "Only accept one '.' or ','")},
      {"1,5.0", 3, err(54, "Only accept one '.' or ','")},
      {"1.0,5", 4, err(54, "Only accept one '.' or ','")},
      {"12a", 2, err(52, "Not numeric")},
      {"-5", 2, err(52, "Not numeric")},
      {" 5", 2, err(52, "Not numeric")},
      {"999999999999", 2, err(53, "Exceeded maximum amount limit.")},
      {"999999999999", 0, ok},
      {"9999999999.99", 2, ok},
      {"1000000000000", 0, err(53, "Invalid amount (01)")},
      {"123456789012345678901234567890", 2, err(53, "Invalid amount (01)")},
  };
  for (const Case& c : cases) {
    // The exponent belongs in the trace because the same text appears with several exponents:
    // "1.5,0" is tried with 0, 2 and 3 and gets a different message each time.
    SCOPED_TRACE(std::string(c.amount) + " / " + std::to_string(c.exponent));
    EXPECT_EQ(describe(A::check_AmountOrCashbackFormat(c.amount, c.exponent)), describe(c.expected));
  }
}

// The encoder scales the amount to minor units and pads it on the left to twelve digits: "1.5"
// with exponent 4 is 15000, so "000000015000".
TEST(ZazEvezov3Amount, AmountEncoding) {
  struct Case {
    const char* amount;
    int exponent;
    const char* digits;
  };
  // Exponent 9 gives the same result as exponent 2. "0.125" with exponent 2 is 12.5 minor units
  // and is rounded up to 13, not cut to 12. Twelve digits are a minimum width only: "999999999999"
  // with exponent 2 comes out fourteen digits long, an input that the amount check above refuses.
  const Case cases[] = {
      {"12,5", 2, "000000001250"},   {"12.5", 2, "000000001250"},   {"0.00", 2, "000000000000"},
      {"7", 0, "000000000007"},      {"1.234", 3, "000000001234"},  {"1.5", 4, "000000015000"},
      {"12.5", 9, "000000001250"},   {"999999999999", 2, "99999999999900"},
      {"0.125", 2, "000000000013"},  {"", 2, "000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    EXPECT_EQ(A::getAmountTagValue_AmountOrCashback(c.amount, c.exponent), c.digits);
  }
  // Percentages take no exponent argument and are always scaled by one hundred, so "12.5" becomes
  // 1250 and the full "100" becomes 10000.
  EXPECT_EQ(A::getAmountTagValue_TipsPercentage("15"), "000000001500");
  EXPECT_EQ(A::getAmountTagValue_TipsPercentage("12.5"), "000000001250");
  EXPECT_EQ(A::getAmountTagValue_TipsPercentage("100"), "000000010000");
}

// Each table below feeds one field check, and the dictionaries hold just the fields that check
// reads. A missing currencyCode passes here; demanding a code or an exponent is left to the
// StartEmv check.
TEST(ZazEvezov3Amount, CurrencyFieldChecks) {
  struct Case {
    Dictionary input;
    ZazEvezov3_AmountCheck expected;
  };
  // Three or four digits are accepted; (02) marks a code that is too short and (01) one that is
  // too long. An empty code is reported as not numeric, not as too short. The unlisted code "999"
  // is refused on its own but passes once currencyExponent is given, since the exponent no longer
  // has to come from the table.
  const Case codes[] = {
      {{}, ok},
      {{{"currencyCode", "840"}}, ok},
      {{{"currencyCode", "0840"}}, ok},
      {{{"currencyCode", "84"}}, err(54, "Invalid currencyCode length (02)")},
      {{{"currencyCode", "12345"}}, err(54, "Invalid currencyCode length (01)")},
      {{{"currencyCode", "000000000000000000000840"}}, err(54, "Invalid currencyCode length (01)")},
      // "8.40" would go out as the bytes of "08.40".
      {{{"currencyCode", "8.40"}}, err(54, "currencyCode is not numeric.")},
      {{{"currencyCode", ""}}, err(54, "currencyCode is not numeric.")},
      {{{"currencyCode", 840}}, err(54, "currencyCode is not numeric.")},
      {{{"currencyCode", "999"}}, err(51, "Does not support currency code: '999'.")},
      {{{"currencyCode", "999"}, {"currencyExponent", 2}}, ok},
  };
  for (const Case& c : codes) {
    SCOPED_TRACE(platform::Value(c.input).description());
    EXPECT_EQ(describe(A::check_CurrencyCode(c.input)), describe(c.expected));
  }
  // Whole values from 0 to 4 pass, also when held as a double such as 2.0. 4.5 and -0.5 must be
  // refused before any conversion to an integer, because truncation would turn them into the valid
  // values 4 and 0. A wrong type gets error 54, a wrong value 53.
  const Case exponents[] = {
      {{{"currencyExponent", 0}}, ok},
      {{{"currencyExponent", 4}}, ok},
      {{{"currencyExponent", 5}}, err(53, "Invalid currencyExponent length.")},
      {{{"currencyExponent", -1}}, err(53, "Invalid currencyExponent length.")},
      {{{"currencyExponent", "2"}}, err(54, "currencyExponent is not class of NSNumber.")},
      {{{"currencyExponent", 2.0}}, ok},
      {{{"currencyExponent", 4.5}}, err(53, "Invalid currencyExponent length.")},
      {{{"currencyExponent", -0.5}}, err(53, "Invalid currencyExponent length.")},
      // Doubles no integer holds have no integer value: none of them may pass as exponent 0.
      {{{"currencyExponent", 1e300}}, err(53, "Invalid currencyExponent length.")},
      {{{"currencyExponent", -1e300}}, err(53, "Invalid currencyExponent length.")},
      {{{"currencyExponent", 9.3e18}}, err(53, "Invalid currencyExponent length.")},
      {{{"currencyExponent", HUGE_VAL}}, err(53, "Invalid currencyExponent length.")},
      {{{"currencyExponent", -HUGE_VAL}}, err(53, "Invalid currencyExponent length.")},
      {{{"currencyExponent", std::nan("")}}, err(53, "Invalid currencyExponent length.")},
  };
  for (const Case& c : exponents) {
    SCOPED_TRACE(platform::Value(c.input).description());
    EXPECT_EQ(describe(A::check_CurrencyExponent(c.input)), describe(c.expected));
  }
  // The container is judged first, then its size of one to three, then its elements. 163 lies one
  // below the first known character code, 164, so it tests the lower edge of the range.
  const Case characters[] = {
      {{{"currencyCharacters", Array{192}}}, ok},
      {{{"currencyCharacters", Array{164, 165, 166}}}, ok},
      {{{"currencyCharacters", Array{}}},
       err(53, "Invalid currencyCharacters - [currencyCharacters count] should between 1 and 3.")},
      {{{"currencyCharacters", Array{164, 165, 166, 167}}},
       err(53, "Invalid currencyCharacters - [currencyCharacters count] should between 1 and 3.")},
      {{{"currencyCharacters", Array{"A"}}}, err(0, "Objects inside currencyCharacters must be class of NSNumber")},
      {{{"currencyCharacters", Array{163}}}, err(0, "Invalid CurrencyCharacter")},
      {{{"currencyCharacters", 192}}, err(54, "currencyCharacters is not class of NSArray/NSMutableArray.")},
  };
  for (const Case& c : characters) {
    SCOPED_TRACE(platform::Value(c.input).description());
    EXPECT_EQ(describe(A::check_CurrencyCharacters(c.input)), describe(c.expected));
  }
}

// The check stops at its first refusal, so rows with two faults fix the order: with amount and
// transactionType both missing, the amount is reported, and a bad exponent is reported ahead of a
// bad currency code.
TEST(ZazEvezov3Amount, StartEmvOrSetAmountCheckInOrder) {
  const Dictionary goods{{"amount", "12.50"}, {"transactionType", 107}, {"currencyCode", "840"}};
  // Copies the valid goods input, removes the dropped keys, then writes the changes over it. Drops
  // come first, so a key named in both lists would end up present with its new value.
  const auto with = [&](Dictionary changes, std::initializer_list<const char*> drop = {}) {
    Dictionary d = goods;
    for (const char* k : drop) d.erase(k);
    for (auto& [k, v] : changes) d[k] = v;
    return d;
  };
  struct Case {
    Dictionary input;
    ZazEvezov3_AmountCheck expected;
  };
  // The NaN and 1e300 rows use amount "12" on purpose: it has no decimals, so an exponent wrongly
  // read as 0 would let it pass. The limit on the sum counts minor units: 5000000000 +
  // 4999999999.99 gives 999999999999 and fits, one cent more needs thirteen digits. Cashback
  // format is checked before the question whether the type takes cashback, so "1.234" with type
  // 107 gets 54 and not 56.
  const Case cases[] = {
      {goods, ok},
      {with({}, {"amount"}), err(51, "Missing amount input")},
      {with({}, {"amount", "transactionType"}), err(51, "Missing amount input")},
      {with({}, {"transactionType"}), err(51, "Missing transactionType input")},
      {with({}, {"currencyCode"}), err(51, "Missing currencyCode or currencyExponent input")},
      {with({{"currencyExponent", 9}, {"currencyCode", "84"}}), err(53, "Invalid currencyExponent length.")},
      {with({{"currencyExponent", std::nan("")}, {"amount", "12"}}), err(53, "Invalid currencyExponent length.")},
      {with({{"currencyExponent", 1e300}, {"amount", "12"}}), err(53, "Invalid currencyExponent length.")},
      {with({{"currencyCode", "999"}}), err(51, "Does not support currency code: '999'.")},
      {with({{"currencyCode", "999"}, {"currencyExponent", 2}}), ok},
      {with({{"currencyCharacters", Array{192, 193, 194, 195}}}),
       err(53, "Invalid currencyCharacters - [currencyCharacters count] should between 1 and 3.")},
      {with({{"amount", "12.345"}}), err(54, "Invalid decimal places. Maximum decimal places is 2.")},
      {with({{"amount", "12.345"}, {"currencyCode", "048"}}), ok},
      {with({{"amount", 12}}), err(52, "Not numeric")},
      {with({{"cashbackAmount", "1.234"}}), err(54, "Invalid decimal places. Maximum decimal places is 2.")},
      {with({{"transactionType", 110}, {"amount", "0.00"}}), ok},
      {with({{"transactionType", 110}, {"amount", "1"}}),
       err(55, "ErrorType_InvalidInput_NoAcceptAmountForThisTransactionType")},
      {with({{"transactionType", 114}, {"amount", "0"}}), ok},
      {with({{"transactionType", 115}, {"amount", "0"}}), ok},
      {with({{"amount", "0,00"}}), err(53, "Amount must be larger than zero.")},
      {with({{"cashbackAmount", "10"}}), err(56, "Not accept cashback for this transactionType")},
      {with({{"transactionType", 109}}), err(53, "Cashback must be larger than zero.")},
      {with({{"transactionType", 109}, {"cashbackAmount", "5"}}), ok},
      {with({{"transactionType", 109}, {"amount", "5000000000"}, {"cashbackAmount", "4999999999.99"}}), ok},
      {with({{"transactionType", 109}, {"amount", "5000000000"}, {"cashbackAmount", "5000000000"}}),
       err(53, "Invalid amount and cashback. Amount + cashback cannot larger than 999999999999.")},
      {with({{"transactionType", 109}, {"amount", "600000000000"}, {"cashbackAmount", "400000000000"},
             {"currencyCode", "392"}}),
       err(53, "Invalid amount and cashback. Amount + cashback cannot larger than 999999999999.")},
  };
  for (const Case& c : cases) {
    // Rows have no names, so the dictionary itself is printed to show which one failed.
    SCOPED_TRACE(platform::Value(c.input).description());
    EXPECT_EQ(describe(A::check_InputData_StartEmvOrSetAmount(c.input)), describe(c.expected));
  }
}

TEST(ZazEvezov3Amount, StartEmvPayload) {
  const Dictionary goods{{"amount", "12,5"},
                         {"transactionType", 107},
                         {"currencyCode", "840"},
                         {"currencyCharacters", Array{192}}};
  // Each field is a tag, a length byte and a value: 9F02, 06, then twelve digits packed into six
  // bytes. 9F03 goes out as zeros when there is no cashback. The length 10 after DF32 is
  // hexadecimal, for the sixteen bytes of one glyph. Comparing the whole string also fixes the
  // order of the fields.
  EXPECT_EQ(hex(A::getAmountPayload_CompletedAmount_StartEmvOrSetAmount(goods)),
            "9C0104"
            "9F0206000000001250"
            "9F0306000000000000"
            "5F2A020840"
            "5F360102"
            "DF3210" + A::getCurrencyCharacterHexString(192));
  // An inquiry sends zeros whatever the amount; a cashback sale sends its cashback.
  const Dictionary inquiry{{"amount", "0.00"}, {"transactionType", 110}, {"currencyCode", "0840"}};
  // Without currencyCharacters the DF32 field is left out altogether. The four-digit code "0840"
  // yields the same two bytes as "840" does above.
  EXPECT_EQ(hex(A::getAmountPayload_CompletedAmount_StartEmvOrSetAmount(inquiry)),
            "9C0106" "9F0206000000000000" "9F0306000000000000" "5F2A020840" "5F360102");
  // No currencyCode is given, so 5F2A still goes out but with length 00. Exponent 3 scales both
  // amounts: "10" becomes 10000 and "2.5" becomes 2500.
  const Dictionary cashback{{"amount", "10"}, {"cashbackAmount", "2.5"}, {"transactionType", 109},
                            {"currencyExponent", 3}};
  EXPECT_EQ(hex(A::getAmountPayload_CompletedAmount_StartEmvOrSetAmount(cashback)),
            "9C0102" "9F0206000000010000" "9F0306000000002500" "5F2A00" "5F360103");
}

// Unlike the StartEmv check, this one requires no field at all: an empty dictionary passes, and a
// field is judged only when it is present.
TEST(ZazEvezov3Amount, AmountEntryChecksAndPayloads) {
  struct Case {
    Dictionary input;
    ZazEvezov3_AmountCheck expected;
  };
  // Tip amounts follow the currency's decimals, so "1.234" fails with 840. Percentages may reach
  // 100 but not pass it: "100.0" is accepted and "100.5" is not.
  const Case cases[] = {
      {{}, ok},
      {{{"amount", "12.5"}, {"currencyCode", "840"}, {"tipsPercentage1", "15"}, {"setAmountTimeout", 30}}, ok},
      {{{"tipsAmount2", "1.234"}, {"currencyCode", "840"}}, err(54, "Invalid decimal places. Maximum decimal places is 2.")},
      {{{"tipsPercentage1", "100.5"}}, err(53, "Invalid percentage input: Percentage value out of range.")},
      {{{"tipsPercentage1", "100.0"}}, ok},
      {{{"tipsPercentage2", "1.2.3"}}, err(54, "Invalid percentage input: Only accept one dot character.")},
      {{{"tipsPercentage3", "1x"}}, err(52, "Invalid percentage input: Non-numeric.")},
      {{{"setAmountTimeout", "30"}}, err(54, "Invalid setAmountTimeout: expected NSNumber.")},
      // Four decimal digits go out; 10000 would wrap to 0000.
      {{{"setAmountTimeout", 10000}}, err(53, "ErrorType_InvalidInput_InputValueOutOfRange: Invalid setAmountTimeout.")},
      {{{"setAmountTimeout", -1}}, err(53, "ErrorType_InvalidInput_InputValueOutOfRange: Invalid setAmountTimeout.")},
      {{{"setAmountTimeout", 9999.0}}, ok},
      {{{"amountInputType", "13"}}, err(54, "Invalid amountInputType: expected NSNumber.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Value(c.input).description());
    EXPECT_EQ(describe(A::check_InputData_EnableInputAmount(c.input)), describe(c.expected));
  }
  // Numbers with no four digits of whole seconds are refused, never sent as DF65 0000.
  for (double seconds : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e300, 9.3e18, -0.5, 0.5, 9999.5}) {
    SCOPED_TRACE(seconds);
    // Truncation would turn 0.5 and -0.5 into 0 and 9999.5 into 9999, all of them in range, so
    // testing only the truncated number would miss them.
    EXPECT_EQ(describe(A::check_InputData_EnableInputAmount({{"setAmountTimeout", seconds}})),
              describe(err(53, "ErrorType_InvalidInput_InputValueOutOfRange: Invalid setAmountTimeout.")));
  }

  // The empty tipsAmount3 must leave no field behind, while tipsAmount1 and tipsPercentage2 are
  // sent with the tags of their own positions.
  const Dictionary tips{{"amount", "12.5"},        {"currencyCode", "840"},  {"currencyCharacters", Array{164}},
                        {"amountInputType", 13},   {"setAmountTimeout", 120}, {"tipsAmount1", "1"},
                        {"tipsAmount3", ""},       {"tipsPercentage2", "15"}};
  // Taken from the encoder's own table, so this test covers where the glyph is placed. The
  // CurrencyGlyphs test covers its content.
  const std::string glyph = A::getCurrencyCharacterHexString(164);
  // The time-out is sent as decimal digits: 120 seconds become the bytes 01 20, not the binary
  // value 00 78. Tip "1" with exponent 2 becomes 100, and 15 percent becomes 1500.
  EXPECT_EQ(hex(A::getAmountPayload_CompletedAmount_EnableInputAmount(tips, false)),
            "9F0206000000001250" "5F2A020840" "5F360102" "DF3210" + glyph + "DF851E0104" "DF65020120"
            "DF852D06000000000100" "DF854306000000001500");
  // Tips go out only with the tip input types; characters travel even when there are none.
  Dictionary plain = tips;
  // Input type 9 encodes as 00, and both tip fields disappear although their keys are still in the
  // dictionary.
  plain["amountInputType"] = 9;
  plain.erase("currencyCharacters");
  plain.erase("setAmountTimeout");
  EXPECT_EQ(hex(A::getAmountPayload_CompletedAmount_EnableInputAmount(plain, false)),
            "9F0206000000001250" "5F2A020840" "5F360102" "DF3200" "DF851E0100" "DF65020000");
  // With the flag set, tags, lengths and amounts are gone. What is left is the two code bytes, the
  // exponent byte, a count of characters and the glyphs.
  EXPECT_EQ(hex(A::getAmountPayload_CompletedAmount_EnableInputAmount(tips, true)), "0840" "02" "01" + glyph);
}

TEST(ZazEvezov3Amount, SmallEncoders) {
  EXPECT_EQ(A::getAmountTagValue_TransactionType(107), "04");
  EXPECT_EQ(A::getAmountTagValue_TransactionType(114), "5A");
  // An unknown type falls back to 04, the same value as goods (107), so the encoded byte alone
  // does not show that the type was unknown.
  EXPECT_EQ(A::getAmountTagValue_TransactionType(999), "04");
  EXPECT_EQ(A::getAmountTagValue_TransactionType_UC(116), 0x17);
  EXPECT_EQ(A::getAmountTagValue_AmountInputType(14), "05");
  EXPECT_EQ(A::getAmountTagValue_AmountInputType(8), "00");
  EXPECT_EQ(hex(A::getAmountTagValue_CurrencyCode("840")), "0840");
  EXPECT_EQ(hex(A::getAmountTagValue_CurrencyCode("0978")), "0978");
  EXPECT_EQ(hex(A::getAmountTagValue_CurrencyExponent(2)), "02");
  EXPECT_EQ(hex(A::getAmountTagValue_CurrencyExponentByCode(48)), "03");
  // An unlisted code gives no bytes, so the lookup's -1 never reaches the payload as an exponent
  // byte.
  EXPECT_TRUE(A::getAmountTagValue_CurrencyExponentByCode(999).empty());
  const platform::Value three = Array{164, 190, 192};
  // With the flag set, the number of characters comes before the glyphs. Character 190 draws
  // nothing but still counts and still takes up its sixteen bytes.
  EXPECT_EQ(hex(*A::getAmountTagValue_CurrencyCharacters(&three, true)),
            "03" + A::getCurrencyCharacterHexString(164) + A::getCurrencyCharacterHexString(190) +
                A::getCurrencyCharacterHexString(192));
  // A null value gives an empty byte string, neither an absent optional nor a count byte of 00.
  EXPECT_EQ(A::getAmountTagValue_CurrencyCharacters(nullptr, true), Bytes{});
  EXPECT_EQ(A::getAmountDebugString_TransactionType(107), "💰 TransactionType: Goods (0x04)");
  // The debug text names the type as unknown yet prints 0x04, because that fallback is what is
  // sent.
  EXPECT_EQ(A::getAmountDebugString_TransactionType(42), "💰 TransactionType: ❌ Unknown (0x04)");
  EXPECT_EQ(A::getAmountDebugString_AmountInputType(14), "💰 AmountInputType: AmountAndTipsInPercentage (0x05)");
  EXPECT_EQ(A::getAmountDebugString_AmountInputType(3), "💰 AmountInputType: ❌ Unknown (0x00)");
}

TEST(ZazEvezov3Amount, ExponentTable) {
  std::map<int, int> counts;
  // Sweeps every code that four digits can hold, so an entry added, removed or moved to another
  // exponent changes a count.
  for (int code = 0; code < 10000; ++code) ++counts[A::getNumberOfExponentByCode(code)];
  // The four counts add up to 167 listed codes, which leaves 9833 at -1. Together with the size of
  // five this also shows that no code has exponent 1.
  EXPECT_EQ(counts[0], 18);
  EXPECT_EQ(counts[3], 7);
  EXPECT_EQ(counts[4], 2);
  EXPECT_EQ(counts[2], 140);
  EXPECT_EQ(counts.size(), 5u);  // and -1 for the rest
  EXPECT_EQ(A::getNumberOfExponentByCode(840), 2);
  EXPECT_EQ(A::getNumberOfExponentByCode(392), 0);
  EXPECT_EQ(A::getNumberOfExponentByCode(48), 3);
  EXPECT_EQ(A::getNumberOfExponentByCodeString("0990"), 4);
  // An explicit exponent wins over the code: 840 alone would give 2. With neither field the result
  // is -1.
  EXPECT_EQ(A::getNumberOfExponent({{"currencyCode", "840"}, {"currencyExponent", 3}}), 3);
  EXPECT_EQ(A::getNumberOfExponent({{"currencyCode", "0392"}}), 0);
  EXPECT_EQ(A::getNumberOfExponent({}), -1);
}

TEST(ZazEvezov3Amount, ReceivedAmounts) {
  struct Case {
    int exponent;
    const char* digits;
    const char* text;
  };
  // The point is placed in the digit string itself, with no conversion to a number, so thirty
  // digits survive exactly. Surplus leading zeros go, but one stays before the point. Bad input
  // gives empty text, and that includes -1, the exponent returned for an unknown currency.
  const Case cases[] = {
      {2, "000000001250", "12.50"},
      {0, "000000001250", "1250"},
      {3, "000000001250", "1.250"},
      {4, "000000000000", "0.0000"},
      // Shorter than the exponent: leading zeros fill the fraction.
      {2, "5", "0.05"},
      {4, "12", "0.0012"},
      {2, "", ""},
      {5, "000000001250", ""},
      {-1, "000000001250", ""},
      {2, "00000000AB12", ""},
      {2, "123456789012345678901234567890", "1234567890123456789012345678.90"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.digits) + " / " + std::to_string(c.exponent));
    EXPECT_EQ(A::getAmountStringByNumberOfExponent(c.exponent, c.digits), c.text);
  }
}

TEST(ZazEvezov3Amount, CurrencyGlyphs) {
  EXPECT_EQ(A::getCurrencyCharacterHexString(164), "0000E03F1002080204020402FC3F0000");
  EXPECT_EQ(A::getCurrencyCharacterHexString(190), std::string(32, '0'));
  EXPECT_EQ(A::getCurrencyCharacterHexString(199), A::getCurrencyCharacterHexString(202));  // Yen = Yuan
  // 163 and 204 are the neighbours just outside the range 164 to 203, so both ends are tested.
  EXPECT_EQ(A::getCurrencyCharacterHexString(163), "NotFound");
  EXPECT_EQ(A::getCurrencyCharacterHexString(204), "NotFound");
  std::set<std::string> seen;
  for (int c = A::kFirstCurrencyCharacter; c <= A::kLastCurrencyCharacter; ++c) {
    SCOPED_TRACE(c);
    const std::string glyph = A::getCurrencyCharacterHexString(c);
    // A failed length or hex test ends the test at once, since comparing a malformed glyph further
    // would say nothing useful.
    ASSERT_EQ(glyph.size(), 32u);
    ASSERT_TRUE(platform::isHexText(glyph));
    // 190 is blank and 202 repeats 199, as asserted above, so neither can take part in the
    // uniqueness test.
    if (c == 190 || c == 202) continue;
    EXPECT_NE(glyph, std::string(32, '0'));
    EXPECT_TRUE(seen.insert(glyph).second) << "drawn twice";
  }
  // The range 164 to 203 has forty codes; without the two skipped ones, thirty-eight distinct
  // drawings remain.
  EXPECT_EQ(seen.size(), 38u);
}

}  // namespace
