/*
 * Translates dispute cycles between enum cases and texts by searching one table in either
 * direction. decodeTelvoraChargebackDisputeState reads a JSON string, passes it to the lookup from
 * text and throws when no case matches.
 */
#include "gateway_client/model/TelvoraChargebackDisputeState.h"

#include <array>
#include <string>
#include <utility>

#include "platform/json/Decoder.h"

namespace {
using State = TelvoraChargebackDisputeState;
// The size must equal the number of rows: a larger one would add pairs of retrieval and an empty
// text, and an empty string would then be read as retrieval.
constexpr std::array<std::pair<State, std::string_view>, 12> kTexts{{
    {State::retrieval, "retrieval"},
    {State::first, "first"},
    {State::arbitration, "arbitration"},
    {State::reversal, "reversal"},
    {State::representment, "representment"},
    {State::preArbitration, "preArbitration"},
    {State::arbitrationLost, "arbitrationLost"},
    {State::arbitrationSplit, "arbitrationSplit"},
    {State::arbitrationWon, "arbitrationWon"},
    {State::issuerAcceptPreArbitration, "issuerAcceptPreArbitration"},
    {State::issuerDeclinedPreArbitration, "issuerDeclinedPreArbitration"},
    {State::responseToIssuerPreArbitration, "responseToIssuerPreArbitration"},
}};
}  // namespace

std::string_view TelvoraChargebackDisputeStateRawValue(TelvoraChargebackDisputeState state) {
  for (const auto& [s, text] : kTexts) {
    if (s == state) return text;
  }
  return {};
}

std::optional<TelvoraChargebackDisputeState> TelvoraChargebackDisputeStateFromRawValue(std::string_view text) {
  for (const auto& [s, t] : kTexts) {
    if (t == text) return s;
  }
  return std::nullopt;
}

TelvoraChargebackDisputeState decodeTelvoraChargebackDisputeState(const platform::json::Decoder& decoder) {
  const std::string text = decoder.decodeString();
  if (auto state = TelvoraChargebackDisputeStateFromRawValue(text)) return *state;
  // A text such as "First" gets here, since the comparison is case-sensitive; the message repeats
  // it to show what arrived.
  decoder.throwDataCorrupted("Cannot initialize TelvoraChargebackDisputeState from invalid String value " + text);
}
