/*
 * Builds the URLs of a staged key-injection dialogue and turns each JSON answer into a reader
 * command or a failure code. One stage table serves both directions, giving the URL path and the
 * name of the member that holds the command. An answer body goes through parseJSON into
 * getJsonData, which yields a command or an error text, and serviceErrorResult can map that text
 * to a nonzero code. Nothing is sent and no state is kept here, so the order of the stages is up
 * to the caller.
 */
#include "drivers/corvane/sdk/device/DUV_RemoteKeyInjection.h"

#include <array>
#include <cctype>
#include <limits>

#include "platform/Hex.h"
#include "platform/json/Json.h"

namespace morvask::duv {

namespace {

constexpr const char* kCommandKey = "Command";
constexpr const char* kErrorKey = "Error Code: ";
constexpr const char* kFinalCommand = "Success";

struct StageRow {
  std::string_view stage;
  std::string_view path;
  std::string_view commandKey;  // empty: the stage carries no command
};
constexpr std::array<StageRow, 4> kStages = {{
    {kStageAuthorize, "KIS_WebService/rest/rki/authorize", kCommandKey},
    {kStageStep1, "KIS_WebService/rest/rki/step1", "Command4"},
    {kStageStep2, "KIS_WebService/rest/rki/step2", "Command5"},
    {kStageStep3, "KIS_WebService/rest/rki/step3", ""},
}};

// Stage names are compared exactly, including case and the space in "Step 1". An unknown name
// gives a null pointer, which callers have to test.
const StageRow* stageRow(std::string_view stage) {
  for (const auto& row : kStages) {
    if (row.stage == stage) return &row;
  }
  return nullptr;
}

}  // namespace

std::string keyServiceUrl(const std::string& host, std::string_view stage, const std::string& first,
                          const std::string& second) {
  const StageRow* row = stageRow(stage);
  std::string url = "https://" + host + ":" + std::to_string(kKeyServicePort) + "/" +
                    std::string(row ? row->path : std::string_view{}) + "/" + first;
  // An empty second argument is left out together with its slash. Both arguments are inserted
  // without escaping, so they must already be fit for a URL path.
  if (!second.empty()) url += "/" + second;
  return url;
}

std::optional<platform::Dictionary> parseJSON(const platform::Bytes& body) {
  const auto json = platform::json::tryParse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!json || !json->is_object()) return std::nullopt;
  const platform::Value value = platform::json::toValue(*json);
  if (const auto* d = value.dictionaryValue()) return *d;
  return std::nullopt;
}

bool getJsonData(const std::optional<platform::Bytes>& body, std::string_view step, std::string* command,
                 std::string* error) {
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  const auto dict = body ? parseJSON(*body) : std::nullopt;
  const StageRow* row = stageRow(step);
  if (!dict || !row) return fail(kServiceAnswerError);
  const auto stage = dict->find(step);
  if (stage == dict->end() || !stage->second.dictionaryValue()) return fail(kServiceAnswerError);
  const platform::Dictionary& members = *stage->second.dictionaryValue();
  // The error is examined before the command, so an answer that holds both counts as failed. A
  // missing, null or empty error code means no error.
  if (const auto e = members.find(kErrorKey); e != members.end() && !e->second.isNull()) {
    // An error code that is no text still says the stage failed.
    const auto text = e->second.asString();
    if (!text) return fail(kServiceAnswerError);
    if (!text->empty()) return fail(*text);
  }
  std::string found;
  if (row->commandKey.empty()) {
    found = kFinalCommand;
  } else if (const auto c = members.find(row->commandKey); c != members.end()) {
    // A command that is not text becomes empty here and fails just below, like a missing one.
    found = c->second.asString().value_or("");
  }
  if (found.empty()) return fail(kServiceAnswerError);
  if (command) *command = std::move(found);
  return true;
}

uint32_t convertReturnCode(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = platform::hexDigitValue(text[i]);
    // The scan ends at the first character that is no hex digit, so "12 bad" gives 18.
    if (digit < 0) break;
    value = value * 16 + static_cast<uint64_t>(digit);
    // Tested after each digit, so the 64-bit value never exceeds 32 bits before the next
    // multiplication and cannot wrap: "100000000" gives FFFFFFFF.
    if (value > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(value);
}

uint32_t serviceErrorResult(std::string_view text) {
  const uint32_t code = convertReturnCode(text);
  return code == 0 ? kServiceAnswerErrorCode : code;
}

}  // namespace morvask::duv
