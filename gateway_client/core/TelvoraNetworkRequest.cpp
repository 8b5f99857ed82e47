/*
 * Builds and starts HTTP requests for both downloads and uploads, which share one path and differ
 * only in whether a body is present. Each request gets its own session configuration, with headers
 * assembled from the credentials in force at the time of the call, so a credential scope must
 * already be open by then. The headers are checked before a session is created. The timeout is
 * shared state behind a mutex and is read afresh for each request.
 */
#include "gateway_client/core/TelvoraNetworkRequest.h"

#include <mutex>
#include <utility>

#include "gateway_client/core/TelvoraCredentials.h"
#include "gateway_client/core/TelvoraUtilities.h"
#include "platform/Console.h"
#include "platform/core/DispatchQueue.h"

namespace {
constexpr auto kDefaultTimeout = std::chrono::seconds(60);

// The mutex and the override are function-local statics, so they are initialized on first use,
// whatever the order of static initialization elsewhere.
std::mutex& timeoutMutex() {
  static std::mutex m;
  return m;
}
// Hands out a reference to shared state, so the caller must hold timeoutMutex for as long as it
// uses it.
std::optional<platform::Duration>& timeoutOverride() {
  static std::optional<platform::Duration> timeout;
  return timeout;
}
platform::Duration requestTimeout() {
  std::lock_guard<std::mutex> lock(timeoutMutex());
  return timeoutOverride().value_or(kDefaultTimeout);
}

void start(const std::string& url, TelvoraNetworkRequest::HTTPRequestType httpMethod,
           std::optional<platform::Bytes> body, const std::optional<TelvoraHeaderMap>& customHttpHeaders,
           TelvoraNetworkRequest::Completion completion) {
  auto configuration = TelvoraNetworkRequest::configureURLSession(customHttpHeaders);
  // A header value holding CR, LF or NUL could smuggle further headers; such a request is never sent.
  if (!telvora_core::areAcceptableHeaders(configuration.httpAdditionalHeaders)) {
    // The refusal is queued rather than called directly, so the caller gets its error after this
    // function has moved on, not from within its own call.
    platform::mainQueue().async([completion = std::move(completion)]() {
      completion(std::nullopt, std::nullopt,
                 platform::http::Error::make(platform::http::ErrorCode::BadURL, "header contains CR, LF or NUL"));
    });
    return;
  }
  // Read once and reused for the request below, so session and request agree even if another
  // thread changes the override in between.
  configuration.timeoutIntervalForRequest = requestTimeout();
  platform::http::Session session(configuration);
  platform::http::Request request;
  request.url = url;
  request.httpMethod = TelvoraNetworkRequest::methodString(httpMethod);
  request.timeoutInterval = configuration.timeoutIntervalForRequest;
  std::shared_ptr<platform::http::Task> task;
  // Presence decides, not size: an empty but present body still goes out as an upload task.
  if (body) {
    platform::Console::log("\n\nURL Request: \n " + url + " \n");
    platform::Console::log("\n Data Bytes: " + std::to_string(body->size()) + " bytes \n\n");
    task = session.uploadTask(std::move(request), std::move(*body), std::move(completion));
  } else {
    task = session.dataTask(std::move(request), std::move(completion));
  }
  task->resume();
}
}  // namespace

const char* TelvoraNetworkRequest::methodString(HTTPRequestType type) {
  switch (type) {
    case HTTPRequestType::get:
      return "GET";
    case HTTPRequestType::post:
      return "POST";
    case HTTPRequestType::put:
      return "PUT";
    case HTTPRequestType::delete_:
      return "DELETE";
  }
  // Reached only for a value outside the enumerators, for example one made by a cast.
  return "GET";
}

platform::http::SessionConfiguration TelvoraNetworkRequest::configureURLSession(
    const std::optional<TelvoraHeaderMap>& withHttpHeaders) {
  auto configuration = platform::http::SessionConfiguration::ephemeral();
  TelvoraHeaderMap headers{{"Content-Type", "text/json; charset=UTF-8"}};
  const TelvoraCredentials credentials = telvora_core::credentialsInForce();
  // At most one credential header is added from the credentials; when both keys are set, the API
  // key wins and the session key is left out.
  if (credentials.ApiKey) {
    headers["APIKEY"] = *credentials.ApiKey;
  } else if (credentials.SessionKey) {
    headers["SESSIONKEY"] = *credentials.SessionKey;
  }
  // Caller headers are merged after the defaults and credentials, and the check in start runs on
  // the merged result, so they are covered too.
  if (withHttpHeaders) TelvoraUtilities::concatDictionaries(headers, *withHttpHeaders);
  configuration.httpAdditionalHeaders = std::move(headers);
  return configuration;
}

void TelvoraNetworkRequest::netDownload(const std::string& url, HTTPRequestType httpMethod,
                                        const std::optional<TelvoraHeaderMap>& customHttpHeaders,
                                        Completion completion) {
  start(url, httpMethod, std::nullopt, customHttpHeaders, std::move(completion));
}

void TelvoraNetworkRequest::netUpload(const std::string& url, HTTPRequestType httpMethod,
                                      const platform::Bytes& dataToUpload,
                                      const std::optional<TelvoraHeaderMap>& customHttpHeaders, Completion completion) {
  // The data is copied into a by-value parameter here, so the caller's buffer need not outlive the
  // call.
  start(url, httpMethod, dataToUpload, customHttpHeaders, std::move(completion));
}

platform::Duration TelvoraNetworkRequest::timeoutInterval() { return requestTimeout(); }

// Passing no value restores the 60-second default. Requests already started keep the timeout they
// read.
void TelvoraNetworkRequest::setTimeoutIntervalForTesting(std::optional<platform::Duration> timeout) {
  std::lock_guard<std::mutex> lock(timeoutMutex());
  timeoutOverride() = timeout;
}
