/*
 * Pairs each transport failure code with a fixed sentence for people: make looks the sentence up
 * through describe and stores it beside the code and the caller's own debug text.
 */
#include "platform/http/Error.h"

#include <utility>

namespace platform::http {

// The pointer refers to a string literal, so it stays valid for the whole run and must not be
// freed.
const char* Error::describe(ErrorCode code) {
  static const struct {
    ErrorCode code;
    const char* text;
  } kTexts[] = {
      {ErrorCode::Cancelled, "cancelled"},
      {ErrorCode::BadURL, "unsupported URL"},
      {ErrorCode::TimedOut, "The request timed out."},
      {ErrorCode::UnsupportedURL, "unsupported URL"},
      {ErrorCode::CannotFindHost, "A server with the specified hostname could not be found."},
      {ErrorCode::CannotConnectToHost, "Could not connect to the server."},
      {ErrorCode::NetworkConnectionLost, "The network connection was lost."},
      {ErrorCode::BadServerResponse, "The server returned a bad response."},
      {ErrorCode::CannotDecodeContentData, "The content of the response could not be decoded."},
      {ErrorCode::SecureConnectionFailed,
       "An SSL error has occurred and a secure connection to the server cannot be made."},
      {ErrorCode::ServerCertificateUntrusted,
       "The certificate for this server is invalid. You might be connecting to a server that is pretending to be "
       "the requested host, which could put your confidential information at risk."},
  };
  for (const auto& t : kTexts) {
    if (t.code == code) return t.text;
  }
  // Reached by ErrorCode::Unknown, which has no row above, so the result is never null and make
  // can build a std::string from it.
  return "An unknown error occurred.";
}

Error Error::make(ErrorCode code, std::string debugDescription) {
  return Error{code, describe(code), std::move(debugDescription)};
}

}  // namespace platform::http
