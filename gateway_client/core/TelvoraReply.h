#pragma once
// The checks every gateway reply goes through before its body is decoded, and the client's own error records.
#include "gateway_client/TelvoraExport.h"
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gateway_client/core/TelvoraError.h"
#include "platform/Value.h"
#include "platform/http/Error.h"
#include "platform/http/Response.h"

namespace telvora_core {

// The error record that ends the reply, when one of these holds (in this order): an HTTP status outside 200-299
// (the body is not decoded; the response's headers are written to the console), a transport error, an absent or
// empty body. nullopt when the body is to be decoded.
TELVORA_EXPORT std::optional<TelvoraError> replyFailure(const std::optional<platform::Bytes>& data,
                                         const std::optional<platform::http::Response>& response,
                                         const std::optional<platform::http::Error>& error);

// Calls `complete` later on the main queue with one locally made error record (no code, severity 1).
TELVORA_EXPORT void completeWithLocalError(std::string message, std::function<void(TelvoraErrors)> complete);

}  // namespace telvora_core
