#pragma once
// Request identifier and paging of a gateway reply.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class TelvoraResponseDetailsPage {
 public:
  std::optional<int64_t> current;
  std::optional<int64_t> last;
};

class TelvoraResponseDetails {
 public:
  std::optional<std::string> requestID;
  std::shared_ptr<TelvoraResponseDetailsPage> page;
};
