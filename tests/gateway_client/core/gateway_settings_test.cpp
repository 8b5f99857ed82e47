// Settings, configuration functions, card types, search parameters, the request's URL pieces, money and the
// console masking: the parts of the gateway client that need no network.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "gateway_client/core/TelvoraBuildConfig.h"
#include "gateway_client/core/TelvoraCCType.h"
#include "gateway_client/core/TelvoraGlobals.h"
#include "gateway_client/core/TelvoraMoney.h"
#include "gateway_client/core/TelvoraRedaction.h"
#include "gateway_client/core/TelvoraRequestForm.h"
#include "gateway_client/core/TelvoraResourceURL.h"
#include "gateway_client/core/TelvoraSearchParameter.h"
#include "gateway_client/core/TelvoraURLEncoding.h"
#include "gateway_client/model/TelvoraTxn.h"

namespace {

// The settings live in one process-wide object, so each test starts from a reset and ends with
// one. The reset in SetUp guards against what earlier tests left behind. The one in TearDown keeps
// these hosts and keys from reaching tests outside this fixture, which do no reset of their own.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { TelvoraGlobals::sharedInstance().resetForTesting(); }
  void TearDown() override { TelvoraGlobals::sharedInstance().resetForTesting(); }
};

TEST_F(SettingsTest, FreshProcessDefaults) {
  EXPECT_TRUE(TelvoraGetTestMode());
  EXPECT_EQ(TelvoraGetApiKey(), "");
  EXPECT_EQ(TelvoraGetSessionKey(), "");
  EXPECT_EQ(TelvoraGetAPIURL(), std::string("https://test-") + kTelvoraDefaultAPIHostName);
  EXPECT_EQ(TelvoraGetAPIHostname(), std::string("test-") + kTelvoraDefaultAPIHostName);
  // Nothing but the mode changes here, yet the host name loses "test-". The prefix is therefore
  // worked out when the name is read and is not part of the stored host.
  TelvoraSetTestMode(false);
  EXPECT_EQ(TelvoraGetAPIHostname(), kTelvoraDefaultAPIHostName);
}

TEST_F(SettingsTest, HostOverride) {
  struct Case {
    std::string host;
    bool testMode;
    std::string url;
  };
  // An empty host is a real override, not a request for the default. With "" the URL shrinks to
  // the bare scheme, or to the scheme and "test-" in test mode. Every row sets both the host and
  // the mode, so no row depends on the one before it.
  for (const auto& c : std::vector<Case>{{"gw.example", true, "https://test-gw.example"},
                                         {"gw.example", false, "https://gw.example"},
                                         {"", false, "https://"},
                                         {"", true, "https://test-"}}) {
    TelvoraSetAPIHostname(c.host);
    TelvoraSetTestMode(c.testMode);
    EXPECT_EQ(TelvoraGetAPIURL(), c.url);
    EXPECT_EQ(TelvoraGetAPIHostname(), c.url.substr(8));
  }
}

TEST_F(SettingsTest, Keys) {
  TelvoraSetKeys("AK", "SK");
  EXPECT_EQ(TelvoraGetApiKey(), "AK");
  EXPECT_EQ(TelvoraGetSessionKey(), "SK");
  TelvoraSetApiKey("");
  EXPECT_EQ(TelvoraGlobals::sharedInstance().ApiKey(), "") << "an empty key is present, not absent";
  // Passing nullopt clears a key, which is different from storing "". The accessors on the shared
  // object keep that difference as an optional, while TelvoraGetApiKey returns "" in both cases.
  // Code that must tell an unset key from an empty one has to ask the shared object.
  TelvoraSetKeys(std::nullopt, std::nullopt);
  EXPECT_FALSE(TelvoraGlobals::sharedInstance().ApiKey());
  EXPECT_FALSE(TelvoraGlobals::sharedInstance().SessionKey());
  EXPECT_EQ(TelvoraGetApiKey(), "");
}

TEST_F(SettingsTest, SafeFromSeveralThreads) {
  // Writers and readers at once; every snapshot must be one of the values written whole.
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &torn] {
      for (int i = 0; i < 2000; ++i) {
        // Each thread writes 64 copies of its own letter, so thread 2 writes "ccc...". The same
        // text goes into both keys in one call, which makes the two keys comparable later.
        const std::string value(64, static_cast<char>('a' + t));
        TelvoraSetKeys(value, value);
        TelvoraSetAPIHostname(value);
        auto s = TelvoraGlobals::sharedInstance().snapshot();
        // Another thread may have written since this one did, so the snapshot is not compared with
        // this thread's value. What must hold is that the two keys match. A difference would mean
        // that a snapshot fell between the two halves of one TelvoraSetKeys call.
        if (s.ApiKey != s.SessionKey) torn = true;
        auto host = TelvoraGetAPIHostname();
        // A whole host is 64 characters, or 69 with the five of "test-" in front. Another length
        // would show a name assembled from a half-written value.
        if (host.size() != 64 + 5 && host.size() != 64) torn = true;
      }
    });
  }
  // The joins must come before the flag is read and before it goes out of scope, since the threads
  // hold a reference to it. Destroying a thread that is still joinable would also end the process.
  for (auto& th : threads) th.join();
  EXPECT_FALSE(torn);
}

TEST_F(SettingsTest, ResourceURLFollowsTheSettings) {
  TelvoraTxn txn;
  EXPECT_EQ(TelvoraResourceURL(txn), std::string("https://test-") + kTelvoraDefaultAPIHostName + "/txns");
  TelvoraSetAPIHostname("gw.example");
  TelvoraSetTestMode(false);
  // The same record gives a different address once the settings change, so the URL is put together
  // at each call and not kept with the record.
  EXPECT_EQ(TelvoraResourceURL(txn), "https://gw.example/txns");
}

TEST(CardType, RawValues) {
  // An unknown raw value gives an empty optional instead of falling back to some card type, so
  // callers have to handle the absent case.
  EXPECT_FALSE(TelvoraCCTypeFromRaw(0));
  EXPECT_FALSE(TelvoraCCTypeFromRaw(6));
  EXPECT_EQ(TelvoraCCTypeFromRaw(3), TelvoraCCType::MasterCard);
  EXPECT_EQ(TelvoraCCTypeFromRaw(1), TelvoraCCType::AmericanExpress);
}

TEST(SearchParameters, FunctionsAndEncoding) {
  EXPECT_EQ(TelvoraSearchFunctionFromRaw("equals"), TelvoraSearchFunction::equals);
  EXPECT_EQ(TelvoraSearchFunctionFromRaw("in"), TelvoraSearchFunction::in);
  EXPECT_FALSE(TelvoraSearchFunctionFromRaw("Equals"));
  EXPECT_FALSE(TelvoraSearchFunctionFromRaw(""));
  struct Case {
    std::string value, stored;
  };
  // The constructor encodes the value byte by byte and leaves the name alone. "&" and "=" must be
  // escaped or they would split the query, and "%" becomes "%25" so that it is not read as the
  // start of an escape. The two UTF-8 bytes of an accented letter become two escapes, %C3%A9. The
  // fourth row lists punctuation that passes through unchanged.
  for (const auto& c : std::vector<Case>{{"a b/c", "a%20b%2Fc"},
                                         {"x&y=z", "x%26y%3Dz"},
                                         {"user@host%", "user%40host%25"},
                                         {"[a],b;c:d!$'()*+-._~", "[a],b;c:d!$'()*+-._~"},
                                         {"\xC3\xA9\n", "%C3%A9%0A"}}) {
    TelvoraSearchParameter p("name", TelvoraSearchFunction::like, c.value);
    EXPECT_EQ(p.parameterValue, c.stored) << c.value;
    EXPECT_EQ(p.propertyName, "name");
  }
  TelvoraSearchParameter assigned("k", TelvoraSearchFunction::sort, "v");
  // Encoding happens in the constructor, not on assignment, so the space stays a space here. A
  // caller who assigns this field has to supply text that is already encoded.
  assigned.parameterValue = "raw value";
  TelvoraRequestForm form;
  form.addSearchParameter(assigned);
  form.addSearchParameter(TelvoraSearchParameter("s", TelvoraSearchFunction::greater, "1"));
  EXPECT_EQ(form.searchParameterString(), "k[sort]=raw value&s[greater]=1") << "assigned values are used as they are";
}

TEST(RequestForm, ExpansionsHeadersAndQuery) {
  TelvoraRequestForm form;
  EXPECT_EQ(form.loadQuery(), "");
  EXPECT_TRUE(form.loadHeaders().empty());
  EXPECT_FALSE(form.customHTTPHeaders());
  // An empty path is not ignored: it still adds "expand[]". Each call adds one string, and the
  // names within a call nest, so {"a", "b"} becomes "expand[a][b][]".
  form.addPropertyExpansion({});
  form.addPropertyExpansion({"a", "b"});
  EXPECT_EQ(form.expansionStrings(), (std::vector<std::string>{"expand[]", "expand[a][b][]"}));
  form.pageLimit = 7;
  // Each piece of the query ends with "&", the last one included, and expansions come before the
  // page limit. An empty form gives "" without even the "?".
  EXPECT_EQ(form.loadQuery(), "?expand[]&expand[a][b][]&page[limit]=7&");
  form.addHTTPHeader("X", "1");
  form.addHTTPHeader("X", "2");
  EXPECT_EQ(form.customHTTPHeaders()->at("X"), "2");
}

TEST(RequestForm, URLChecks) {
  for (const char* good : {"https://h.example/txns", "https://test-h.example:8443/txns?expand[payment][]&",
                           "https://[::1]:443/a", "https://h/a%20b"})
    EXPECT_TRUE(telvora_core::isAcceptableRequestURL(good)) << good;
  // Each address breaks a rule the list above keeps: the https scheme, a host that is present, no
  // spaces or control characters, complete hexadecimal escapes, a numeric port, and no fragment.
  for (const char* bad : {"http://h/txns", "https:///txns", "https://bad host/txns", "https://h/a b",
                          "https://h/a%2", "https://h/a%zz", "https://h:/a", "https://h:99999x/a",
                          "https://h/a#frag", "https://h/\x7f"})
    EXPECT_FALSE(telvora_core::isAcceptableRequestURL(bad)) << bad;
  // "/", "?" and "#" would end the segment and change which resource is addressed, so they are
  // escaped, while "@" and ":" may stand in a path segment.
  EXPECT_EQ(telvora_core::percentEncodePathSegment("a b/c?d#e%f@g:h"), "a%20b%2Fc%3Fd%23e%25f@g:h");
  // The explicit length 3 keeps the NUL in the string. Built from the bare literal, the string
  // would stop at "a" and hold no break at all.
  EXPECT_TRUE(telvora_core::containsHeaderBreak(std::string("a\0b", 3)));
  EXPECT_FALSE(telvora_core::containsHeaderBreak("plain value"));
}

TEST(Money, DollarsBecomeRoundedCents) {
  struct Case {
    double dollars;
    std::optional<int64_t> cents;
  };
  // Rounding matters because 19.99 * 100 is slightly below 1999 in a double, and truncation would
  // give 1998. The large value times 100 reaches 2^63, one more than int64_t can hold, and -1e17
  // falls below its lower end. Those, the infinities and NaN give no amount instead of a wrong
  // one.
  for (const auto& c : std::vector<Case>{{19.99, 1999},
                                         {0.29, 29},
                                         {10.5, 1050},
                                         {-1.999, -200},
                                         {0.0, 0},
                                         {92233720368547758.0, std::nullopt},
                                         {std::numeric_limits<double>::infinity(), std::nullopt},
                                         {-std::numeric_limits<double>::infinity(), std::nullopt},
                                         {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
                                         {-1e17, std::nullopt}}) {
    EXPECT_EQ(telvora_core::dollarsToCents(c.dollars), c.cents) << c.dollars;
  }
}

TEST(Redaction, SecretsAreMaskedAtAnyDepth) {
  const std::string json =
      R"({"key":"K","login":{"password":"P"},"payment":{"number":"4111","cvv":123,"track":"T","emv":"E",)"
      R"("ksn":"S","routing":"R","ssn":"N","method":2},"list":[{"key":"K2"}],"total":5,"cvv":null,)"
      R"("track":["T2"],"emv":{"tlv":"E2"}})";
  auto masked = telvora_core::maskedJSONBytes(platform::Bytes(json.begin(), json.end()));
  std::string text(masked.begin(), masked.end());
  // The one-letter secrets are searched for with their quotes, so a stray capital elsewhere does
  // not count as a leak. The list also covers a number, an array, an object and a key inside a
  // list element, so masking cannot depend on the value being a string.
  for (const char* secret :
       {"\"K\"", "\"P\"", "4111", "123", "\"T\"", "\"E\"", "\"S\"", "\"R\"", "\"N\"", "K2", "T2", "E2"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  EXPECT_NE(text.find("\"method\":2"), std::string::npos);
  EXPECT_NE(text.find("\"total\":5"), std::string::npos);
  // A null stays null, so the log still tells an empty field from a hidden one.
  EXPECT_NE(text.find("\"cvv\":null"), std::string::npos);
  // What cannot be parsed cannot be masked: only its length is shown.
  for (const std::string& notJSON : {std::string("<html>"), std::string(R"({"password":"P1","key":"K)"),
                                    std::string("{\"key\":\"K\"}\0{\"key\":\"K\"}", 17)}) {
    // The third body is cut at 17 characters: a whole object of 11, a NUL and five more. Bytes
    // after a valid object therefore make the entire body count as not JSON.
    const auto shown = telvora_core::maskedJSONBytes(platform::Bytes(notJSON.begin(), notJSON.end()));
    EXPECT_EQ(std::string(shown.begin(), shown.end()),
              "<body of " + std::to_string(notJSON.size()) + " bytes not shown: not JSON>");
  }

  TelvoraHeaderMap headers{{"USERNAME", "ann"}, {"password", "p"}, {"APIKEY", "a"}, {"SessionKey", "s"}};
  // The mask is eight asterisks even for a one-letter value, so it does not give away the length.
  // Names come out in byte order, capitals before small letters.
  EXPECT_EQ(telvora_core::maskedHeadersDescription(headers),
            R"(["APIKEY": "********", "SessionKey": "********", "USERNAME": "ann", "password": "********"])");
  EXPECT_EQ(telvora_core::maskedHeadersDescription(std::optional<TelvoraHeaderMap>{}), "nil");
}

}  // namespace
