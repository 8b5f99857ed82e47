// The reply envelope: which records, details and errors a body yields, and what the console says when it cannot
// be decoded.
#include <gtest/gtest.h>

#include "gateway_client/core/TelvoraEnvelope.h"
#include "gateway_client/model/TelvoraTxn.h"
#include "platform/Console.h"

namespace {

// Runs a reply body straight through makeModel as a TelvoraTxn reply, with no request or network
// involved. The tests below then look at three independent optionals of the result, models,
// details and errors, and at what the decoder wrote to the console. Copying by iterator range
// keeps a NUL inside the body, which one of the unparsable bodies relies on.
TelvoraModelResult<TelvoraTxn> decode(const std::string& body) {
  return makeModel<TelvoraTxn>(platform::Bytes(body.begin(), body.end()));
}

// Kept as text so that it can be spliced into larger raw bodies. It names a creator because a
// single record without one makes the entire reply undecodable.
const std::string kTxn = R"({"id":"t1","creator":"l1","modifier":"l1","total":5})";

TEST(Envelope, RecordsDetailsAndErrorPrecedence) {
  struct Case {
    std::string name, body;
    // nullopt means that models is not set at all, which is also what an empty data list is
    // expected to give.
    std::optional<size_t> records;
    bool details;
    // Three states matter here: nullopt for no error list, an empty vector for a list that was
    // there but empty, and the texts otherwise.
    std::optional<std::vector<std::string>> errors;  // messages
  };
  const std::vector<Case> cases = {
      {"empty lists", R"({"response":{"data":[],"errors":[]}})", std::nullopt, false, std::nullopt},
      {"one record", R"({"response":{"data":[)" + kTxn + R"(],"details":{"requestID":"r1"}}})", 1, true, std::nullopt},
      {"empty top-level list wins", R"({"response":{"errors":[{"msg":"inner"}]},"errors":[]})", std::nullopt, false,
       std::vector<std::string>{}},
      {"null top-level list", R"({"response":{"errors":[{"msg":"inner"}]},"errors":null})", std::nullopt, false,
       std::vector<std::string>{"inner"}},
      {"top-level errors only", R"({"errors":[{"msg":"a"},{"msg":"b"}]})", std::nullopt, false,
       std::vector<std::string>{"a", "b"}},
      {"records beside errors", R"({"response":{"data":[)" + kTxn + R"(],"errors":[{"msg":"held"}]}})", 1, false,
       std::vector<std::string>{"held"}},
      {"unknown members ignored", R"({"response":{"data":[)" + kTxn + R"(],"extra":1},"meta":{}})", 1, false,
       std::nullopt},
      // Numbers beyond the range of a double are JSON: they fail only a field that reads them.
      {"huge numbers in unread members",
       R"({"response":{"data":[{"id":"t1","creator":"l1","modifier":"l1","extra":1e400}],"extra":-1e400},)"
       R"("meta":[)" + std::string(400, '9') + "]}",
       1, false, std::nullopt},
      {"huge number in an error's unread member", R"({"errors":[{"msg":"a","weight":1e400}]})", std::nullopt, false,
       std::vector<std::string>{"a"}},
      {"huge number in a reference", R"({"response":{"data":[{"id":"t1","creator":"l1","modifier":"l1",)"
       R"("fortxn":{"total":1e400,"creator":"l1","modifier":"l1"}}]}})", 1, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each row, made before decoding, so the marker lines checked below come
    // from this row's body.
    platform::ConsoleCapture console;
    auto result = decode(c.body);
    // Maps the list to an optional size, so a list with zero records would compare as 0 and fail
    // against an expected nullopt.
    EXPECT_EQ(result.models ? std::optional<size_t>(result.models->size()) : std::nullopt, c.records);
    EXPECT_EQ(static_cast<bool>(result.details), c.details);
    std::optional<std::vector<std::string>> messages;
    if (result.errors) {
      messages.emplace();
      // The placeholder makes an error without text show up as a mismatch instead of throwing on
      // an empty optional.
      for (const auto& e : *result.errors) messages->push_back(e.message.value_or("<none>"));
    }
    EXPECT_EQ(messages, c.errors);
    EXPECT_TRUE(console.contains("TelvoraFramework: Received JSON <----------=============="));
    EXPECT_TRUE(console.contains("TelvoraFramework: End JSON      <----------=============="));
  }
}

TEST(Envelope, ErrorRecordFields) {
  auto result = decode(R"({"errors":[{"code":15,"severity":2,"field":"total","msg":"bad"},{"message":"elsewhere"}]})");
  ASSERT_TRUE(result.errors);
  ASSERT_EQ(result.errors->size(), 2u);
  // The aggregate order is code, severity, message, field, while the JSON gives the field before
  // the message.
  EXPECT_EQ(result.errors->at(0), (TelvoraError{15, 2, "bad", "total"}));
  // An entry with no known member still takes its place in the list, as a default-constructed
  // error.
  EXPECT_EQ(result.errors->at(1), TelvoraError{}) << "text under another member is no message";
}

TEST(Envelope, PagingIsReadTolerantly) {
  struct Case {
    std::string details;
    bool page;
    std::optional<int64_t> current, last;
  };
  // A page of the wrong type, or one with a member of the wrong type, costs only the page. The
  // requestID beside it survives, whereas a requestID of the wrong type fails the whole reply in
  // the next test.
  for (const auto& c : std::vector<Case>{{R"({"requestID":"r","page":{"current":2,"last":9}})", true, 2, 9},
                                         {R"({"requestID":"r","page":"two"})", false, {}, {}},
                                         {R"({"requestID":"r","page":{"current":"2"}})", false, {}, {}},
                                         {R"({"requestID":"r","page":null,"totals":[1,2]})", false, {}, {}}}) {
    SCOPED_TRACE(c.details);
    auto result = decode(R"({"response":{"details":)" + c.details + "}}");
    ASSERT_TRUE(result.details);
    EXPECT_EQ(result.details->requestID, "r");
    // Fatal on a mismatch, because the lines below dereference page.
    ASSERT_EQ(static_cast<bool>(result.details->page), c.page);
    if (c.page) {
      EXPECT_EQ(result.details->page->current, c.current);
      EXPECT_EQ(result.details->page->last, c.last);
    }
    EXPECT_FALSE(result.errors);
  }
}

TEST(Envelope, UndecodableRepliesAreToldApartFromEmptyOnes) {
  struct Case {
    std::string name, body;
    // Beginnings of console lines that must appear, in whatever order.
    std::vector<std::string> lines;
  };
  // Decoding is all or nothing. In the enumeration row a good record and good details stand beside
  // the bad record, yet neither is returned. Its coding path runs response, data, Index 1, so the
  // second record is entry [2].
  const std::vector<Case> cases = {
      {"not JSON", "<html>", {"TelvoraFramework: DecodingError.dataCorrupted: "}},
      {"top level not an object", "[1,2]", {"TelvoraFramework: DecodingError.typeMismatch: ", "nil"}},
      {"requestID a number",
       R"({"response":{"details":{"requestID":7}}})",
       {"TelvoraFramework: DecodingError.typeMismatch: ", "  [0] = CodingKeys(stringValue: \"response\", intValue: nil)",
        "  [2] = CodingKeys(stringValue: \"requestID\", intValue: nil)"}},
      {"unknown enumeration value in one record",
       R"({"response":{"data":[)" + kTxn + R"(,{"creator":"l","modifier":"l","type":6}],"details":{"requestID":"r"}}})",
       {"TelvoraFramework: DecodingError.dataCorrupted: Cannot initialize TelvoraTxnType from invalid Int value 6",
        "  [2] = _JSONKey(stringValue: \"Index 1\", intValue: 1)"}},
      {"missing creator",
       R"({"response":{"data":[{"modifier":"l"}]}})",
       {"TelvoraFramework: DecodingError.keyNotFound: creator was not found, "}},
      {"null creator",
       R"({"response":{"data":[{"creator":null,"modifier":"l"}]}})",
       {"TelvoraFramework: DecodingError.valueNotFound: No value was found for "}},
      {"error list not a list", R"({"errors":{"msg":"x"}})", {"TelvoraFramework: DecodingError.typeMismatch: "}},
      {"huge number in a field that reads it",
       R"({"response":{"data":[{"creator":"l","modifier":"l","total":-1e400}]}})",
       {"TelvoraFramework: DecodingError.typeMismatch: ",
        "  [3] = CodingKeys(stringValue: \"total\", intValue: nil)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ConsoleCapture console;
    auto result = decode(c.body);
    EXPECT_FALSE(result.models);
    EXPECT_FALSE(result.details);
    ASSERT_TRUE(result.errors);
    EXPECT_EQ(*result.errors,
              std::vector<TelvoraError>{TelvoraError::local(std::nullopt, "Response could not be decoded")});
    for (const auto& line : c.lines) {
      bool found = false;
      // rfind with position 0 matches only at the start of the line, so text that merely occurs
      // further along does not count.
      for (const auto& l : console.lines()) found = found || l.rfind(line, 0) == 0;
      EXPECT_TRUE(found) << line;
    }
    EXPECT_TRUE(console.contains("DecodingError.Context: codingPath:"));
  }
}

TEST(Envelope, BodiesThatCannotBeParsedAreNotPrinted) {
  // A fragment without braces, so that each body below can wrap it in its own kind of broken text.
  const std::string secret = R"("password":"hunter2","number":"4111111111111111")";
  const std::vector<std::string> bodies = {
      R"({"response":{"data":[{)" + secret,                                   // truncated
      "<html>" + secret + "</html>",                                          // not JSON
      std::string(65, '[') + "{" + secret + "}" + std::string(65, ']'),       // nested past the limit
      std::string(R"({"errors":[]})") + '\0' + "{" + secret + "}",            // one text, then more
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    platform::ConsoleCapture console;
    auto result = decode(body);
    ASSERT_TRUE(result.errors);
    EXPECT_EQ(result.errors->front().message, "Response could not be decoded");
    for (const auto& line : console.lines()) {
      EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
      // Half of the number is searched for, so that a shortened print is caught as well.
      EXPECT_EQ(line.find("41111111"), std::string::npos) << line;
    }
    // The size counts every byte, embedded NUL included: the last body is 13 bytes of JSON, one
    // NUL and 50 bytes of braces and fragment, so 64.
    EXPECT_TRUE(console.contains("<body of " + std::to_string(body.size()) + " bytes not shown: not JSON>"));
  }
}

TEST(Envelope, HostileNestingIsRefused) {
  // Unbounded recursion over 5000 levels could exhaust the stack. The expected outcome is the
  // ordinary decoding error.
  std::string deep(5000, '[');
  auto result = decode(R"({"response":{"data":)" + deep + "}}");
  ASSERT_TRUE(result.errors);
  EXPECT_EQ(result.errors->front().message, "Response could not be decoded");
}

}  // namespace
