#pragma once
// Payment details of a card-reader sale as the application receives them.
#include "gateway_client/TelvoraExport.h"
#include <optional>
#include <string>

#include "gateway_client/core/TelvoraObject.h"

class TELVORA_EXPORT TelvoraPaymentObject : public TelvoraObject {
 public:
  std::optional<std::string> bin;
  std::optional<std::string> method;
  std::optional<std::string> payment;
  std::optional<std::string> routing;
  std::optional<std::string> number;
  std::optional<std::string> cvv;
  std::optional<std::string> track;
  std::optional<std::string> ksn;
  std::optional<std::string> encrypted;
};
