/*
 * Holds optional parts only: an absent identifier, page number or whole page object stays distinct
 * from an empty text or page 0.
 */
#pragma once
// Request identifier and paging of a gateway reply.
#include "gateway_client/TelvoraExport.h"
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class TELVORA_EXPORT TelvoraResponseDetailsPage {
 public:
  std::optional<int64_t> current;
  std::optional<int64_t> last;
};

class TELVORA_EXPORT TelvoraResponseDetails {
 public:
  std::optional<std::string> requestID;
  std::shared_ptr<TelvoraResponseDetailsPage> page;
};
