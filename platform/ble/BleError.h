#pragma once
// Errors of the Bluetooth LE interfaces. Operations the caller gets wrong (a write while not connected, a
// characteristic of another peripheral, an operation the characteristic does not support) return an Error at once
// and change nothing; failures found later travel in the delegate call's error argument.
#include "platform/PlatformExport.h"
#include <optional>
#include <string>

namespace platform::ble {

enum class ErrorDomain { Bluetooth, Att };

// Codes of the Bluetooth domain, as the platform numbers them.
enum class ErrorCode : int {
  Unknown = 0,
  InvalidParameters = 1,
  InvalidHandle = 2,
  NotConnected = 3,
  OutOfSpace = 4,
  OperationCancelled = 5,
  ConnectionTimeout = 6,
  PeripheralDisconnected = 7,
  UUIDNotAllowed = 8,
  ConnectionFailed = 10,
  UnknownDevice = 12,
  OperationNotSupported = 13,
};

// Attribute protocol error codes (Bluetooth Core Specification, Vol 3, Part F, 3.4.1.1).
enum class AttError : int {
  ReadNotPermitted = 0x02,
  WriteNotPermitted = 0x03,
  RequestNotSupported = 0x06,
  AttributeNotFound = 0x0A,
  InvalidAttributeValueLength = 0x0D,
  UnlikelyError = 0x0E,
};

struct PLATFORM_EXPORT Error {
  ErrorDomain domain = ErrorDomain::Bluetooth;
  int code = 0;
  std::string message;

  [[nodiscard]] static Error bluetooth(ErrorCode c, std::string message) {
    return Error{ErrorDomain::Bluetooth, static_cast<int>(c), std::move(message)};
  }
  [[nodiscard]] static Error att(AttError c, std::string message) {
    return Error{ErrorDomain::Att, static_cast<int>(c), std::move(message)};
  }
  bool is(ErrorCode c) const { return domain == ErrorDomain::Bluetooth && code == static_cast<int>(c); }
  bool is(AttError c) const { return domain == ErrorDomain::Att && code == static_cast<int>(c); }
};

using MaybeError = std::optional<Error>;

}  // namespace platform::ble
