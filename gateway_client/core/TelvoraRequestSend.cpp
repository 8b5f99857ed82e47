// The sending half of TelvoraRequestForm: URL and body forms of load, create, update and delete, and their hand-over
// to the transport.
#include <string>

#include "gateway_client/core/TelvoraBase.h"
#include "gateway_client/core/TelvoraCredentials.h"
#include "gateway_client/core/TelvoraNetworkRequest.h"
#include "gateway_client/core/TelvoraRedaction.h"
#include "gateway_client/core/TelvoraReply.h"
#include "gateway_client/core/TelvoraRequestForm.h"
#include "gateway_client/core/TelvoraURLEncoding.h"
#include "gateway_client/core/TelvoraUtilities.h"
#include "platform/Console.h"
#include "platform/http/URL.h"

namespace telvora_core {

// Encoding comes first, so a record that cannot be encoded throws before anything is logged. The
// console gets a masked copy; the returned body is the unmasked one to send.
platform::Bytes JSONencodeModelObject(const TelvoraBase& object) {
  platform::Bytes body = TelvoraUtilities::encode(object);
  platform::Console::log("TelvoraFramework: Encoded JSON for upload");
  platform::Console::log(consoleJSONText(body, true));
  platform::Console::log("TelvoraFramework: End JSON      <----------==============");
  return body;
}

}  // namespace telvora_core

namespace {
using Method = TelvoraNetworkRequest::HTTPRequestType;
using telvora_core::TelvoraCredentialScope;

bool acceptable(const std::string& url) {
  return telvora_core::isAcceptableRequestURL(url) && platform::http::URL::parse(url).has_value();
}

// Only the identifier is percent-encoded. The resource URL is used as it stands and must already
// be in URL form.
std::string withIdentifier(const std::string& resourceURL, const std::string& identifier) {
  return resourceURL + "/" + telvora_core::percentEncodePathSegment(identifier);
}

// Refuses what must not be sent; true when the request may go out.
bool admit(const std::string& url, const std::optional<TelvoraHeaderMap>& headers,
           const std::function<void(TelvoraErrors)>& onRefused) {
  // The URL is judged before the headers, so a request failing both reports the URL. After a false
  // result onRefused is already queued, and the caller must return without calling either handler.
  if (!acceptable(url)) {
    telvora_core::completeWithLocalError(kTelvoraMessageInvalidURL, onRefused);
    return false;
  }
  // The session configuration can hold headers beyond the caller's own, so its complete set is
  // checked as well. Callers open their credential scope before this, which keeps the check and
  // the later send on the same credentials.
  if (!telvora_core::areAcceptableHeaders(headers) ||
      !telvora_core::areAcceptableHeaders(TelvoraNetworkRequest::configureURLSession(headers).httpAdditionalHeaders)) {
    telvora_core::completeWithLocalError(kTelvoraMessageInvalidHeader, onRefused);
    return false;
  }
  return true;
}
}  // namespace

void TelvoraRequestForm::sendLoad(const std::string& resourceURL, const std::optional<std::string>& identifier,
                                  TelvoraReplyHandler onReply, LocalFailure onRefused) {
  // Read once: the headers checked and the headers sent are the same, whatever other threads store.
  TelvoraCredentialScope credentials(telvora_core::credentialsInForce());
  std::string url = resourceURL;
  platform::Console::log("\n\n URL String Before ID Concat: " + url);
  // Without an identifier the URL stays that of the resource, and the load reads the list.
  if (identifier) {
    url = withIdentifier(url, *identifier);
    platform::Console::log("\n URL String After ID Concat: " + url);
  }
  url += loadQuery();
  // Only a load sends the search string; create, update and delete pass the extra headers alone.
  TelvoraHeaderMap headers = loadHeaders();
  if (!admit(url, headers, onRefused)) return;
  // Set after admission, so a refused request leaves the previous URL in place.
  lastURL = url;
  platform::Console::log("\n FINAL URL String: " + url);
  TelvoraNetworkRequest::netDownload(url, Method::get, headers, std::move(onReply));
}

void TelvoraRequestForm::sendCreate(const std::string& resourceURL, const TelvoraBase* object,
                                    TelvoraReplyHandler onReply, LocalFailure onRefused) {
  // Held until the function returns, so both the header check and the hand-over to the transport
  // happen inside the scope.
  TelvoraCredentialScope credentials(telvora_core::credentialsInForce());
  // Checked before encoding, so a refused request writes no body to the console.
  if (!admit(resourceURL, customHTTPHeaders(), onRefused)) return;
  platform::Bytes body;
  std::string logText;
  if (object == nullptr) {
    body = {'{', '}'};
    logText = "{}";
  } else {
    // An encoding failure is turned into the refusal callback here, so the caller gets its one
    // completion and no exception. lastURL is still unchanged at this point.
    try {
      body = telvora_core::JSONencodeModelObject(*object);
    } catch (const std::exception&) {
      telvora_core::completeWithLocalError(kTelvoraMessageUnencodable, onRefused);
      return;
    }
    logText = telvora_core::consoleJSONText(body, false);
  }
  lastURL = resourceURL;
  platform::Console::log("\n Data: " + logText);
  platform::Console::log("\n Headers: " + telvora_core::maskedHeadersDescription(customHTTPHeaders()) + " \n");
  TelvoraNetworkRequest::netUpload(resourceURL, Method::post, body, customHTTPHeaders(), std::move(onReply));
}

void TelvoraRequestForm::sendUpdate(const std::string& resourceURL, const TelvoraBase& object,
                                    TelvoraReplyHandler onReply, LocalFailure onRefused) {
  TelvoraCredentialScope credentials(telvora_core::credentialsInForce());
  // Tested before the URL is built, because dereferencing an empty optional is undefined. The
  // identifier comes from the record; the form's own id plays no part in an update.
  if (!object.id) {
    telvora_core::completeWithLocalError(kTelvoraMessageMissingRecordId, onRefused);
    return;
  }
  std::string url = withIdentifier(resourceURL, *object.id);
  if (!admit(url, customHTTPHeaders(), onRefused)) return;
  platform::Bytes body;
  try {
    body = telvora_core::JSONencodeModelObject(object);
  } catch (const std::exception&) {
    telvora_core::completeWithLocalError(kTelvoraMessageUnencodable, onRefused);
    return;
  }
  // Reached only once the URL, the headers and the body have all been accepted.
  lastURL = url;
  TelvoraNetworkRequest::netUpload(url, Method::put, body, customHTTPHeaders(), std::move(onReply));
}

void TelvoraRequestForm::sendDelete(const std::string& resourceURL, const std::optional<std::string>& identifier,
                                    TelvoraReplyHandler onReply, LocalFailure onRefused) {
  TelvoraCredentialScope credentials(telvora_core::credentialsInForce());
  // Without this test there would be no record to name, and a DELETE must not go to the bare
  // resource URL.
  if (!identifier) {
    telvora_core::completeWithLocalError(kTelvoraMessageMissingRecordId, onRefused);
    return;
  }
  std::string url = withIdentifier(resourceURL, *identifier);
  if (!admit(url, customHTTPHeaders(), onRefused)) return;
  lastURL = url;
  // A delete carries no body, so it uses the same transport call as a load, with a different
  // method. onReply is moved only here, after the last possible refusal.
  TelvoraNetworkRequest::netDownload(url, Method::delete_, customHTTPHeaders(), std::move(onReply));
}
