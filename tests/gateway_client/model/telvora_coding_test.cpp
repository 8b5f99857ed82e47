// The coding kernel under hostile or unusual input: decimal text, nesting limits, invalid text on encoding,
// error paths through nested records.
#include <gtest/gtest.h>

#include "gateway_client/core/TelvoraUtilities.h"
#include "gateway_client/model/detail/TelvoraCoding.h"
#include "gateway_client/model/TelvoraLogin.h"
#include "gateway_client/model/TelvoraMember.h"
#include "gateway_client/model/TelvoraTxn.h"
#include "platform/json/Json.h"
#include "tests/gateway_client/model/RecordTestSupport.h"

using namespace record_test;

TEST(Coding, DecimalTextIsStrict) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  } cases[] = {
      {"12", 12},
      {"+12", 12},
      {"-7", -7},
      {"007", 7},
      {" 12", {}},
      {"12 ", {}},
      {"12.0", {}},
      {"", {}},
      {"+", {}},
      {"-", {}},
      {"1e3", {}},
      {"abc", {}},
      {"٣", {}},  // a non-ASCII digit
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", {}},
      {"-9223372036854775809", {}},
      {"99999999999999999999999", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(telvora_coding::decimalTextValue(c.text), c.value) << c.text;
}

TEST(Coding, LoginChainsPastTheNestingCapFailAsDataCorruptedNotByStackExhaustion) {
  // A chain of logins, each nesting the next under "login"; the innermost refers by id.
  auto chain = [](int depth) {
    nlohmann::json login = "l-last";
    for (int i = 0; i < depth; ++i) login = nlohmann::json{{"login", login}, {"creator", "c"}, {"modifier", "m"}};
    return login;
  };
  EXPECT_NO_THROW(decode<TelvoraLogin>(chain(60)));
  // Past the cap the deepest object fails as data corrupted; the reference rule then reads it as text, which an
  // object is not, so the record fails as a type mismatch instead of recursing further.
  auto e = errorOf<TelvoraLogin>(chain(70));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind(), Kind::typeMismatch);

  // The same through the JSON parser: a reply nested deeper than 64 levels never reaches the decoder.
  const std::string deep = chain(70).dump();
  try {
    TelvoraUtilities::decode<TelvoraLogin>(platform::Bytes(deep.begin(), deep.end()));
    FAIL();
  } catch (const platform::json::DecodingError& error) {
    EXPECT_EQ(error.kind(), Kind::dataCorrupted);
    EXPECT_EQ(error.debugDescription(), "The given data was not valid JSON.");
    ASSERT_TRUE(error.context().underlyingError);
    EXPECT_NE(error.context().underlyingError->find("deeper than 64"), std::string::npos);
  }
}

TEST(Coding, ErrorPathsLeadThroughNestedRecords) {
  // A member whose merchant object is sound apart from a bad enumeration: the object read fails, the text read
  // then fails on the object, and the error reported is that of the text read, at "merchant".
  auto e = errorOf<TelvoraMember>(withBase(R"({"merchant":{"entity":"e1","status":9,"creator":"l","modifier":"l"}})"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind(), Kind::typeMismatch);
  ASSERT_EQ(e->codingPath().size(), 1u);
  EXPECT_EQ(e->codingPath()[0].stringValue, "merchant");

  // An error inside an optional nested record is dropped, but a bad key of the record itself is reported with
  // its full path.
  e = errorOf<TelvoraTxn>(withBase(R"({"fortxn":{"type":6},"captured":"never"})"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind(), Kind::dataCorrupted);
  EXPECT_EQ(e->debugDescription(), "Invalid date: never");
  EXPECT_EQ(e->codingPath().back().stringValue, "captured");

  e = errorOf<TelvoraTxn>(withBase(R"({"creator":{"login":"l0","creator":"c","modifier":5}})"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind(), Kind::typeMismatch);
  EXPECT_EQ(e->codingPath().back().stringValue, "creator");
}

TEST(Coding, InvalidUTF8IsAnEncodingErrorNotACrash) {
  TelvoraTxn txn;
  txn.first = std::string("Jos\xe9");  // Latin-1, not UTF-8
  EXPECT_THROW(TelvoraUtilities::encode(txn), platform::json::EncodeError);
  txn.first = "José";
  EXPECT_NO_THROW(TelvoraUtilities::encode(txn));
}

TEST(Coding, NonObjectsFailEveryRecord) {
  for (const char* text : {"[]", "\"t1\"", "5", "null", "true"}) {
    auto e = errorOf<TelvoraTxn>(nlohmann::json::parse(text));
    ASSERT_TRUE(e) << text;
    EXPECT_EQ(e->kind(), std::string(text) == "null" ? Kind::valueNotFound : Kind::typeMismatch) << text;
  }
}

namespace {
struct Probe {
  std::optional<std::string> a, b, c, d;
};
}  // namespace

TEST(Coding, MembersAreFoundByTheirExactKeyAmongKeysThatLookAlike) {
  using namespace telvora_coding;
  // The first three keys share their length and their first, middle and last bytes; "ab" names two fields.
  const FieldTable<Probe> table = {text("axbyc", &Probe::a), text("azbwc", &Probe::b), text("ab", &Probe::c),
                                   text("ab", &Probe::d)};
  struct Case {
    const char* name;
    std::vector<size_t> fields;
  } cases[] = {{"axbyc", {0}}, {"azbwc", {1}}, {"ab", {2, 3}}, {"aqbqc", {}}, {"a", {}}, {"abc", {}}, {"", {}}};
  for (const auto& c : cases) {
    std::vector<size_t> found;
    table.forEachNamed(c.name, [&](size_t i) { found.push_back(i); });
    EXPECT_EQ(found, c.fields) << c.name;
  }

  const nlohmann::json object = {{"azbwc", "2"}, {"ab", "x"}, {"aqbqc", 5}, {"", 6}};
  Probe probe;
  decodeFields(probe, platform::json::Decoder(object).container(), table);
  EXPECT_EQ(probe.a, std::nullopt);
  EXPECT_EQ(probe.b, "2");
  EXPECT_EQ(probe.c, "x");
  EXPECT_EQ(probe.d, "x");
}

namespace {
struct Numbers {
  std::optional<int64_t> plain, lenient;
  std::optional<bool> flag;
  std::optional<std::string> text;
};
}  // namespace

TEST(Coding, EveryIntegerKindTakesExactlyTheSigned64BitRangeOfTheText) {
  using namespace telvora_coding;
  const FieldTable<Numbers> table = {integer("n", &Numbers::plain), flag("n", &Numbers::flag),
                                     lenientInteger("n", &Numbers::lenient), textOrNumber("n", &Numbers::text)};
  auto read = [&](const std::string& number) {
    const nlohmann::json object = platform::json::parse(R"({"n":)" + number + "}");
    Numbers numbers;
    decodeFields(numbers, platform::json::Decoder(object).container(), table);
    return numbers;
  };
  // The range ends, and the numbers just past them; a double holds none of the outside ones apart from the end
  // beside it (-2^63 - 1 to -2^63 - 1024 all round to -2^63).
  const Numbers min = read("-9223372036854775808");
  EXPECT_EQ(min.plain, INT64_MIN);
  EXPECT_EQ(min.flag, false);
  EXPECT_EQ(min.lenient, INT64_MIN);
  EXPECT_EQ(min.text, "-9223372036854775808");
  const Numbers max = read("9223372036854775807");
  EXPECT_EQ(max.plain, INT64_MAX);
  EXPECT_EQ(max.flag, true);
  EXPECT_EQ(max.lenient, INT64_MAX);
  EXPECT_EQ(max.text, "9223372036854775807");
  for (const char* outside : {"-9223372036854775809", "-9223372036854776832", "-9223372036854775808.5",
                              "-9.223372036854775809e18", "9223372036854775808", "9223372036854775807.5"}) {
    for (size_t i = 0; i < table.size(); ++i) {
      const FieldTable<Numbers> one = {table[i]};
      const nlohmann::json object = platform::json::parse(std::string(R"({"n":)") + outside + "}");
      Numbers numbers;
      try {
        decodeFields(numbers, platform::json::Decoder(object).container(), one);
        ADD_FAILURE() << outside << " read by field kind " << i;
      } catch (const platform::json::DecodingError& e) {
        EXPECT_EQ(e.kind(), Kind::typeMismatch) << outside << " field kind " << i;
      }
    }
  }
}
