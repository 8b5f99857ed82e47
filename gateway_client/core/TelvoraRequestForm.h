#pragma once
// What a gateway request carries besides its entity type: identifier, expansions, paging, search conditions and
// extra headers, and the URL and header forms built from them. The typed request (TelvoraRequest) adds the
// resource and the sending operations on top.
#include "gateway_client/TelvoraExport.h"
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gateway_client/core/TelvoraError.h"
#include "gateway_client/core/TelvoraSearchParameter.h"
#include "platform/Value.h"
#include "platform/http/Error.h"
#include "platform/http/Response.h"

class TelvoraBase;

using TelvoraHeaderMap = std::map<std::string, std::string>;
using TelvoraReplyHandler = std::function<void(std::optional<platform::Bytes> data,
                                               std::optional<platform::http::Response> response,
                                               std::optional<platform::http::Error> error)>;

class TELVORA_EXPORT TelvoraRequestForm {
 public:
  // URL of the last send whose URL was accepted.
  std::optional<std::string> lastURL;
  // Identifier of the record a load reads.
  std::optional<std::string> id;
  std::optional<int64_t> pageNumber;
  std::optional<int64_t> pageLimit;

  // Appends "expand[p1]...[pn][]" (names unescaped).
  void addPropertyExpansion(const std::vector<std::string>& properties);
  void clearPropertyExpansions();
  // Sets one extra header; a second call with the same name replaces the value.
  void addHTTPHeader(const std::string& header, const std::string& value);
  // Drops every extra header, whatever the arguments.
  void clearHTTPHeaders(const std::string& header, const std::string& value);
  // Appends "name[function]=value", joined to earlier conditions by "&".
  void addSearchParameter(const TelvoraSearchParameter& parameter);
  void clearSearchParameters();

  const std::vector<std::string>& expansionStrings() const { return expansionStrings_; }
  const std::string& searchParameterString() const { return searchParameterString_; }
  const std::optional<TelvoraHeaderMap>& customHTTPHeaders() const { return customHTTPHeaders_; }

  // "?" + each expansion + "&", then "page[number]=N&" and "page[limit]=N&"; empty when there is nothing to add.
  std::string loadQuery() const;
  // The extra headers (an empty map when there are none) with "SEARCH" set to the search string when it is not
  // empty.
  TelvoraHeaderMap loadHeaders() const;

 protected:
  // Sending, shared by every entity type. Each validates the URL and the headers, sets lastURL and hands the
  // request to the transport, whose reply goes to onReply on the main queue; a request that cannot be sent (URL
  // or header refused, record without id, body that cannot be encoded) ends in onRefused with one local error
  // record, later on the main queue. Either way exactly one of the two is called.
  using LocalFailure = std::function<void(TelvoraErrors)>;
  void sendLoad(const std::string& resourceURL, const std::optional<std::string>& identifier,
                TelvoraReplyHandler onReply, LocalFailure onRefused);
  // object nullptr: the body is "{}".
  void sendCreate(const std::string& resourceURL, const TelvoraBase* object, TelvoraReplyHandler onReply,
                  LocalFailure onRefused);
  void sendUpdate(const std::string& resourceURL, const TelvoraBase& object, TelvoraReplyHandler onReply,
                  LocalFailure onRefused);
  void sendDelete(const std::string& resourceURL, const std::optional<std::string>& identifier,
                  TelvoraReplyHandler onReply, LocalFailure onRefused);

 private:
  std::vector<std::string> expansionStrings_;
  std::string searchParameterString_;
  std::optional<TelvoraHeaderMap> customHTTPHeaders_;
};

namespace telvora_core {

// Checks of what a request is about to send. A URL must be https with a host made of host-name characters (or
// a bracketed IPv6 literal) and an optional port, and a path and query of printable URL characters with
// well-formed %XX escapes; header names and values must hold no CR, LF or NUL.
TELVORA_EXPORT bool isAcceptableRequestURL(const std::string& url);
TELVORA_EXPORT bool areAcceptableHeaders(const std::optional<TelvoraHeaderMap>& headers);

// The record's upload body (pretty-printed JSON of its own keys), written to the console with card data and
// credentials masked. Throws platform::json::EncodeError when the record holds text that is not UTF-8.
TELVORA_EXPORT platform::Bytes JSONencodeModelObject(const TelvoraBase& object);

}  // namespace telvora_core
