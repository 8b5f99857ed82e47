#pragma once
// An error record: decoded from the gateway's reply, or made locally when a request could not be sent or answered.
#include "gateway_client/TelvoraExport.h"
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TELVORA_EXPORT TelvoraError {
  std::optional<int64_t> code;
  std::optional<int64_t> severity;
  std::optional<std::string> message;  // JSON key "msg"
  std::optional<std::string> field;

  // A record made by the client itself: severity 1, no field.
  static TelvoraError local(std::optional<int64_t> code, std::string message) {
    return TelvoraError{code, 1, std::move(message), std::nullopt};
  }

  friend bool operator==(const TelvoraError&, const TelvoraError&) = default;
};

using TelvoraErrors = std::optional<std::vector<TelvoraError>>;

// Messages of the client's own error records.
inline constexpr const char* kTelvoraMessageNoData = "Request returned no data";
inline constexpr const char* kTelvoraMessageHTTPStatusPrefix = "Request returned HTTP Status Code ";
inline constexpr const char* kTelvoraMessageUndecodable = "Response could not be decoded";
inline constexpr const char* kTelvoraMessageInvalidURL = "Request URL is not valid";
inline constexpr const char* kTelvoraMessageInvalidHeader = "Request header contains CR, LF or NUL";
inline constexpr const char* kTelvoraMessageUnencodable = "Request body could not be encoded";
inline constexpr const char* kTelvoraMessageMissingRecordId = "Record has no id";
inline constexpr const char* kTelvoraMessageMissingTransactionId = "Transaction has no id";
inline constexpr const char* kTelvoraMessageMissingMerchantId = "Transaction has no merchant id";
inline constexpr const char* kTelvoraMessageInvalidAmount = "Amount is not a valid number of cents";
