#pragma once
// The dispute cycles of a chargeback, as texts. A chargeback keeps its cycle as plain text; this names the texts.
#include "gateway_client/TelvoraExport.h"
#include <optional>
#include <string_view>

#include "gateway_client/core/TelvoraJSON.h"

enum class TelvoraChargebackDisputeState {
  retrieval,
  first,
  arbitration,
  reversal,
  representment,
  preArbitration,
  arbitrationLost,
  arbitrationSplit,
  arbitrationWon,
  issuerAcceptPreArbitration,
  issuerDeclinedPreArbitration,
  responseToIssuerPreArbitration,
};

// The case's text, equal to its name.
TELVORA_EXPORT std::string_view TelvoraChargebackDisputeStateRawValue(TelvoraChargebackDisputeState state);
// The case whose text equals the argument exactly (case-sensitive, no trimming), or nullopt.
TELVORA_EXPORT std::optional<TelvoraChargebackDisputeState> TelvoraChargebackDisputeStateFromRawValue(std::string_view text);
// Decodes one JSON text; a text that names no case is data corrupted, any other JSON type a type mismatch.
TELVORA_EXPORT TelvoraChargebackDisputeState decodeTelvoraChargebackDisputeState(const platform::json::Decoder& decoder);
