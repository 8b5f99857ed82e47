#pragma once
// The gateway client's one door to the network: one HTTPS request per call, on a new ephemeral session, carrying
// the content type and the credential header of the settings of the moment; the raw outcome (body, response,
// error) arrives on the main queue, exactly once.
#include "gateway_client/TelvoraExport.h"
#include <functional>
#include <optional>
#include <string>

#include "gateway_client/core/TelvoraRequestForm.h"
#include "platform/Value.h"
#include "platform/core/Time.h"
#include "platform/http/Error.h"
#include "platform/http/Response.h"
#include "platform/http/Session.h"

class TELVORA_EXPORT TelvoraNetworkRequest {
 public:
  enum class HTTPRequestType { get, post, put, delete_ };

  using Completion = std::function<void(std::optional<platform::Bytes> data,
                                        std::optional<platform::http::Response> response,
                                        std::optional<platform::http::Error> error)>;

  // "GET", "POST", "PUT", "DELETE".
  static const char* methodString(HTTPRequestType type);

  // A new ephemeral configuration whose additional headers are "Content-Type: text/json; charset=UTF-8", then
  // "APIKEY" (or, without an API key, "SESSIONKEY") from the settings, then the caller's extra headers over them.
  // The keys are those of the calling thread's call in progress: a facade operation or reader sale that was handed
  // a session key sends that key, and a request sent from the gateway request's own operations sends what the
  // settings held when the operation was called, whatever other threads store meanwhile.
  static platform::http::SessionConfiguration configureURLSession(
      const std::optional<TelvoraHeaderMap>& withHttpHeaders);

  // Sends a request without a body.
  static void netDownload(const std::string& url, HTTPRequestType httpMethod,
                          const std::optional<TelvoraHeaderMap>& customHttpHeaders, Completion completion);
  // Sends dataToUpload as the request's body; writes the request's URL and the body's length to the console first.
  static void netUpload(const std::string& url, HTTPRequestType httpMethod, const platform::Bytes& dataToUpload,
                        const std::optional<TelvoraHeaderMap>& customHttpHeaders, Completion completion);

  // The idle time-out of every request (60 seconds); tests shorten it. nullopt restores the default.
  static void setTimeoutIntervalForTesting(std::optional<platform::Duration> timeout);
  // The idle time-out that requests sent now get.
  static platform::Duration timeoutInterval();
};
