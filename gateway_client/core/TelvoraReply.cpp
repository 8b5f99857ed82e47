/*
 * Decides whether a reply's body may be decoded, and delivers errors that arise before anything is
 * sent. Both produce locally made error records, the first as a return value, the second through
 * the main queue.
 */
#include "gateway_client/core/TelvoraReply.h"

#include "gateway_client/core/TelvoraRedaction.h"
#include "platform/Console.h"
#include "platform/core/DispatchQueue.h"

namespace telvora_core {

// The status is tested first, so a 404 with an empty body reports 404 and not missing data, and a
// transport error beside it reaches only the console.
std::optional<TelvoraError> replyFailure(const std::optional<platform::Bytes>& data,
                                         const std::optional<platform::http::Response>& response,
                                         const std::optional<platform::http::Error>& error) {
  if (response && (response->statusCode < 200 || response->statusCode > 299)) {
    std::string message = kTelvoraMessageHTTPStatusPrefix + std::to_string(response->statusCode);
    platform::Console::log("TelvoraFramework: " + message);
    platform::Console::log("All Headers: " + maskedHeadersDescription(response->headerFields));
    platform::Console::log("Description: " + (error ? error->localizedDescription : std::string("none")));
    platform::Console::log("Debug Desc: " + (error ? error->debugDescription : std::string("none")));
    return TelvoraError::local(response->statusCode, std::move(message));
  }
  if (error) return TelvoraError::local(error->numericCode(), error->localizedDescription);
  if (!data || data->empty()) return TelvoraError::local(std::nullopt, kTelvoraMessageNoData);
  return std::nullopt;
}

void completeWithLocalError(std::string message, std::function<void(TelvoraErrors)> complete) {
  // Queued even when the caller is already on the main queue, so the completion never runs inside
  // the refused call.
  platform::mainQueue().async([message = std::move(message), complete = std::move(complete)]() {
    complete(std::vector<TelvoraError>{TelvoraError::local(std::nullopt, message)});
  });
}

}  // namespace telvora_core
