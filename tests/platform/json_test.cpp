/*
 * Exercises JSON parsing, dumping, conversion to Value and typed decoding through their public
 * calls. Text goes through parse or tryParse into a nlohmann document; exactInteger reads numbers
 * from that document, and Decoder walks it through nested containers. Parse failures arrive as
 * ParseError with an offset or as a message, decoding failures as DecodingError with a kind and a
 * path of keys. Numbers too large for a double are followed through both stages. The tests share
 * no state, so they can run in any order.
 */
#include "platform/json/Json.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "platform/Console.h"
#include "platform/json/Decoder.h"

using namespace platform;
using namespace platform::json;

namespace {
// The innermost array is empty, so the nesting equals depth exactly: 2 gives [[]]. A depth of 0
// gives an empty text, which parse refuses.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }
}  // namespace

TEST(Json, DepthLimitRefusesDeepDocumentsBeforeParsing) {
  // The limit is inclusive: kMaxDepth levels pass and one more throws.
  EXPECT_NO_THROW(parse(nested(kMaxDepth)));
  EXPECT_THROW(parse(nested(kMaxDepth + 1)), ParseError);
  // Far beyond any stack: refused by the pre-scan, not by running out of stack.
  std::string error;
  EXPECT_FALSE(tryParse(nested(1'000'000), &error).has_value());
  // The limit is written out as text here, so changing it breaks this line, while the two checks
  // at the top follow kMaxDepth.
  EXPECT_NE(error.find("deeper than 64"), std::string::npos) << error;
  // Brackets inside strings do not count.
  EXPECT_NO_THROW(parse("[\"" + std::string(500, '[') + "\\\"{\"]"));
  // The outer object, the array and the inner object make 3.
  EXPECT_EQ(nestingDepth(R"({"a":[{"b":"]]]"}]})", 100), 3);
}

TEST(Json, MalformedInputGivesAClearError) {
  // A number beyond the range of a double is no help to an invalid text.
  for (std::string_view text : {"", "{", "{\"a\":}", "[1,2", "tru", "{\"a\" 1}", "<html>", "[1e400", "[1e400 2]",
                                "[01e400]", "[1e400e5]", "[-1e400x]", "{\"a\":1e400,}"}) {
    // A fresh string for each text, so a message left by the previous one cannot satisfy the
    // search below.
    std::string error;
    EXPECT_FALSE(tryParse(text, &error).has_value()) << text;
    EXPECT_NE(error.find("malformed JSON"), std::string::npos) << error;
  }
  // The whole input is one JSON text: a NUL byte does not end it early.
  using namespace std::string_view_literals;
  // The sv suffix keeps the bytes after the NUL. Built from a plain char pointer, the view would
  // end at the NUL, and texts such as 123 would be valid.
  for (std::string_view text : {"123\0"sv, "{\"a\":1}\0<html>"sv, "\0"sv, "[\"a\0\"]"sv, "{} \0"sv}) {
    std::string error;
    EXPECT_FALSE(tryParse(text, &error).has_value()) << error;
    EXPECT_NE(error.find("malformed JSON"), std::string::npos) << error;
  }
  try {
    parse("{\"a\":1}\0<html>"sv);
    FAIL();
  } catch (const ParseError& e) {
    // Offsets count from 0: the object fills 0 to 6, so the NUL is at 7.
    EXPECT_EQ(e.offset(), 7u);
  }
  try {
    parse("[1, 2, x]");
    FAIL();
  } catch (const ParseError& e) {
    EXPECT_EQ(e.offset(), 7u);
  }
}

TEST(Json, DumpRefusesInvalidUTF8InsteadOfCrashing) {
  nlohmann::json bad = {{"k", std::string("\xff\xfe")}};
  // The byte 0xff never occurs in UTF-8, so the string has no JSON form. The failure has to
  // surface as EncodeError, not as the library's own exception.
  EXPECT_THROW(dump(bad), EncodeError);
  EXPECT_EQ(dump(nlohmann::json{{"k", "v"}}), R"({"k":"v"})");
}

TEST(Json, ValueRoundTrip) {
  const auto j = parse(R"({"a":1,"b":[true,null,2.5,"x"],"c":{"d":18446744073709551615}})");
  const Value v = toValue(j);
  EXPECT_EQ(v.find("a")->asInteger(), 1);
  EXPECT_TRUE(v.find("b")->at(1)->isNull());
  // 18446744073709551615 is 2^64 - 1. It becomes an approximate double instead of wrapping round
  // to -1.
  EXPECT_TRUE(v.find("c")->find("d")->isDouble());  // beyond int64
  EXPECT_EQ(fromValue(toValue(parse(R"({"a":1,"b":[true,null,2.5,"x"]})"))),
            parse(R"({"a":1,"b":[true,null,2.5,"x"]})"));
  // JSON has no byte type, so bytes leave as a base64 string: the first three give TWFu, and the
  // single one left over gives eQ plus two padding signs.
  EXPECT_EQ(fromValue(Value(Bytes{'M', 'a', 'n', 'y'})), "TWFueQ==");
}

// Reading through a double would get several rows wrong. 9007199254740993 is 2^53 + 1 and would
// round to ...992; 12.0000000000000001 would round to 12 and look whole. In
// -92233720368547758.08e2 the exponent moves the point two places, which gives exactly INT64_MIN.
TEST(JsonDecoding, IntegerReadsAreExact) {
  struct Case {
    const char* json;
    // nullopt means that the text parses but holds no whole number within int64: it has a
    // fraction, is out of range or is another JSON type.
    std::optional<int64_t> expected;
  } cases[] = {
      {"12", 12},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},  // unsigned above INT64_MAX
      {"12.0", 12},
      {"12.5", std::nullopt},
      {"1e300", std::nullopt},
      {"9.3e18", std::nullopt},
      {"true", std::nullopt},
      {"\"12\"", std::nullopt},
      // Whole value and range come from the text, not from the double nearest to it: every number below is one
      // a double cannot tell from its neighbour.
      {"-9223372036854775809", std::nullopt},
      {"-9223372036854776832", std::nullopt},
      {"-9223372036854775809.0", std::nullopt},
      {"-9.223372036854775809e18", std::nullopt},
      {"-9223372036854775808.5", std::nullopt},
      {"-9223372036854775808.0", INT64_MIN},
      {"-92233720368547758.08e2", INT64_MIN},
      {"9223372036854775807.0", INT64_MAX},
      {"9223372036854775807e0", INT64_MAX},
      {"9007199254740993.0", 9007199254740993},
      {"4611686018427387903.5", std::nullopt},
      {"12.0000000000000001", std::nullopt},
      {"1e-400", std::nullopt},
      {"1.5e1", 15},
      {"1E2", 100},
      {"-0.0", 0},
      {"0e999999999", 0},
      {"0.000e-5", 0},
      {"100e-2", 1},
      {"1e400", std::nullopt},
      {"-1e400", std::nullopt},
      // A short mantissa with a large exponent: every power of ten a 64-bit integer holds, and the first it does not.
      {"1e15", 1'000'000'000'000'000},
      {"1e16", 10'000'000'000'000'000},
      {"1e17", 100'000'000'000'000'000},
      {"1e18", 1'000'000'000'000'000'000},
      {"9e18", 9'000'000'000'000'000'000},
      {"-9e18", -9'000'000'000'000'000'000},
      {"92e17", 9'200'000'000'000'000'000},
      {"1e19", std::nullopt},
      {"-1E+18", -1'000'000'000'000'000'000},
  };
  for (const auto& c : cases) EXPECT_EQ(exactInteger(parse(c.json)), c.expected) << c.json;
}

// Mantissas longer than any exponent cap: the whole value is counted from the text, digit by digit.
TEST(JsonDecoding, LongMantissasKeepTheirExponent) {
  // This is 1,000,001 zeros, so a 1 in front makes 10^1000001 and e-1000001 brings it back to 1.
  // After "0." the 7 stands at decimal place 1000002, so e1000003 gives 70. The twenty-digit
  // exponents do not fit in 64 bits themselves and must not wrap into a plausible value.
  const std::string million(1'000'001, '0');
  struct Case {
    // An owning string, unlike the table above: these texts are joined at run time, and a pointer
    // into the temporary would dangle.
    std::string json;
    std::optional<int64_t> expected;
  } cases[] = {
      {"1" + million + "e-1000001", 1},
      {"1" + million + "e-1000000", 10},
      {"1" + million + "e-1000002", std::nullopt},  // 0.1
      {"-25" + million + "e-1000001", -25},
      {"0." + million + "7e1000003", 70},
      {"1" + million + "e-99999999999999999999", std::nullopt},
      {"0." + million + "1e99999999999999999999", std::nullopt},
  };
  // Only the start of the text is printed, as a failure would otherwise dump a million digits.
  for (const auto& c : cases) EXPECT_EQ(exactInteger(parse(c.json)), c.expected) << c.json.substr(0, 8);
}

// A number beyond the range of a double is valid JSON: it fails only a read of its own member.
TEST(JsonDecoding, NumbersBeyondDoubleFailOnlyTheirReader) {
  const std::string big(400, '9');
  // Member d stays out of range despite its negative exponent: 401 digits scaled by e-3 are still
  // about 1e398, and a double ends near 1.8e308. The string in b looks like such a number and
  // holds an escaped quote, yet must come through unchanged.
  const auto doc = parse(R"({"a":1e400,"b":[-1e400,)" + big + R"(,"1e400\"x",2],"c":"s","d":-)" + big + "5.5e-3}");
  EXPECT_EQ(doc.at("c"), "s");
  EXPECT_EQ(exactInteger(doc.at("b").at(3)), 2);
  EXPECT_EQ(doc.at("b").at(2), "1e400\"x");
  // The temporary Decoder ends with this statement while the container is read further down, so a
  // container must not point back into it.
  const auto container = Decoder(doc).container();
  EXPECT_EQ(container.decodeIfPresentString("c"), "s");
  struct Case {
    const char* key;
    // Integer and string reads report the wrong type, whereas a double read has the right type but
    // no finite value to return. The decodeIfPresent calls throw too: an unreadable value does not
    // count as absent.
    DecodingError::Kind kind;
    std::function<void(const KeyedContainer&)> read;
  } cases[] = {
      {"a", DecodingError::Kind::typeMismatch, [](const KeyedContainer& k) { (void)k.decodeIfPresentInt64("a"); }},
      {"a", DecodingError::Kind::typeMismatch, [](const KeyedContainer& k) { (void)k.decodeInt64("a"); }},
      {"a", DecodingError::Kind::typeMismatch, [](const KeyedContainer& k) { (void)k.decodeIfPresentString("a"); }},
      {"a", DecodingError::Kind::dataCorrupted, [](const KeyedContainer& k) { (void)k.decodeIfPresentDouble("a"); }},
      {"d", DecodingError::Kind::dataCorrupted,
       [](const KeyedContainer& k) { k.nested("d", [](const Decoder& d) { return d.decodeDouble(); }); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    try {
      c.read(container);
      ADD_FAILURE() << "read";
    } catch (const DecodingError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      // Fatal on purpose, since the next line indexes the path.
      ASSERT_EQ(e.codingPath().size(), 1u);
      EXPECT_EQ(e.codingPath()[0].stringValue, c.key);
    }
  }
  // The sign survives, for the console's copy of the value.
  EXPECT_EQ(doc.at("a").get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(doc.at("b").at(0).get<double>(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(doc.at("b").at(1).get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(doc.at("d").get<double>(), -std::numeric_limits<double>::infinity());
  // Parse errors after a blanked number keep their offsets.
  try {
    parse("[1e400, x]");
    FAIL();
  } catch (const ParseError& e) {
    // The number fills 1 to 5, the comma is 6 and the space 7, which puts x at 8.
    EXPECT_EQ(e.offset(), 8u);
  }
}

TEST(JsonDecoding, ErrorKindsCarryTheirCodingPath) {
  const auto doc = parse(R"({"outer":{"n":"text","z":null},"list":[1,{"s":5}]})");
  const Decoder root(doc);
  // Runs f and returns the DecodingError it throws, so path and key can be checked as well as the
  // kind. If f throws nothing, the test is marked failed and continues with a placeholder error.
  auto kindOf = [](auto&& f) {
    try {
      f();
    } catch (const DecodingError& e) {
      return e;
    }
    ADD_FAILURE() << "no error";
    return DecodingError::dataCorrupted({});
  };
  auto e1 = kindOf(
      [&] { root.container().nested("outer", [](const Decoder& d) { return d.container().decodeInt64("n"); }); });
  EXPECT_EQ(e1.kind(), DecodingError::Kind::typeMismatch);
  EXPECT_EQ(e1.expectedType(), "Int");
  ASSERT_EQ(e1.codingPath().size(), 2u);
  EXPECT_EQ(e1.codingPath()[1].description(), R"(CodingKeys(stringValue: "n", intValue: nil))");

  // The key is present but null, which is valueNotFound; the absent key below gives keyNotFound.
  auto e2 = kindOf(
      [&] { root.container().nested("outer", [](const Decoder& d) { return d.container().decodeString("z"); }); });
  EXPECT_EQ(e2.kind(), DecodingError::Kind::valueNotFound);

  auto e3 = kindOf([&] {
    root.container().nested("outer", [](const Decoder& d) { return d.container().decodeString("missing"); });
  });
  EXPECT_EQ(e3.kind(), DecodingError::Kind::keyNotFound);
  EXPECT_EQ(e3.key()->stringValue, "missing");
  EXPECT_EQ(e3.codingPath().size(), 1u);  // the container's path, not the key's

  // The first element is the number 1, so asking it for a container throws before the second
  // element is reached.
  auto e4 = kindOf([&] {
    root.container().nested("list", [](const Decoder& d) {
      d.forEachElement([](const Decoder& element) { static_cast<void>(element.container().decodeIfPresentString("s")); });
    });
  });
  EXPECT_EQ(e4.kind(), DecodingError::Kind::typeMismatch);  // element 0 is not an object
  EXPECT_EQ(e4.codingPath()[1].description(), R"(_JSONKey(stringValue: "Index 0", intValue: 0))");

  // The capture has to exist before the path is printed, because its lines are compared below,
  // outermost key first.
  ConsoleCapture capture;
  e1.context().printCodingPath();
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"DecodingError.Context: codingPath:",
                                                       R"(  [0] = CodingKeys(stringValue: "outer", intValue: nil))",
                                                       R"(  [1] = CodingKeys(stringValue: "n", intValue: nil))"}));
}

TEST(JsonDecoding, NestingPastTheLimitIsDataCorrupted) {
  nlohmann::json deep = nlohmann::json::object();
  // Each turn wraps the previous object, so walk makes ten nested calls before it meets the empty
  // one. A limit of 10 allows them; with 9 the tenth fails.
  for (int i = 0; i < 10; ++i) deep = nlohmann::json{{"x", deep}};
  std::function<void(const Decoder&)> walk = [&](const Decoder& d) {
    auto c = d.container();
    if (c.contains("x")) c.nested("x", walk);
  };
  EXPECT_NO_THROW(walk(Decoder(deep, 10)));
  try {
    walk(Decoder(deep, 9));
    FAIL();
  } catch (const DecodingError& e) {
    EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted);
  }
}
