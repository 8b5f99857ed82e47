#pragma once
// Transport failures, with the numeric codes and descriptions of the platform's URL-loading errors, so that callers
// that put "the error's code" into their own records see the values they always did.
#include "platform/PlatformExport.h"
#include <string>

namespace platform::http {

enum class ErrorCode : int {
  Unknown = -1,
  Cancelled = -999,
  BadURL = -1000,
  TimedOut = -1001,
  UnsupportedURL = -1002,
  CannotFindHost = -1003,
  CannotConnectToHost = -1004,
  NetworkConnectionLost = -1005,
  BadServerResponse = -1011,
  CannotDecodeContentData = -1016,
  SecureConnectionFailed = -1200,
  ServerCertificateUntrusted = -1202,
};

struct PLATFORM_EXPORT Error {
  ErrorCode code = ErrorCode::Unknown;
  std::string localizedDescription;  // a sentence for people, e.g. "The request timed out."
  std::string debugDescription;      // what the transport library said, for logs

  int numericCode() const { return static_cast<int>(code); }

  [[nodiscard]] static Error make(ErrorCode code, std::string debugDescription = {});
  // The sentence that goes with a code.
  static const char* describe(ErrorCode code);
};

}  // namespace platform::http
