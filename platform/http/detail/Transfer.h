#pragma once
// Internal: one transfer shared between the caller's Task and the transfer engine's thread.
#include <atomic>
#include <memory>
#include <optional>

#include "platform/core/ExternalWork.h"
#include "platform/http/Session.h"
#include "platform/http/TransportSettings.h"

namespace platform::http::detail {

struct Transfer {
  Request request;             // merged headers, effective idle time-out set
  TransportSettings settings;  // as they were when the transfer started
  Completion completion;
  std::atomic<bool> started{false};
  std::atomic<bool> completed{false};
  std::optional<ExternalWork> work;  // alive from resume() until the completion has been posted
};

// Hands a resumed transfer to the engine's thread.
void startTransfer(std::shared_ptr<Transfer> transfer);
// Asks the engine to end a transfer with ErrorCode::Cancelled (no effect once completed).
void cancelTransfer(std::shared_ptr<Transfer> transfer);
// Posts the completion to the main queue, once, then releases the external-work token.
void completeTransfer(Transfer& transfer, std::optional<Bytes> data, std::optional<Response> response,
                      std::optional<Error> error);

}  // namespace platform::http::detail
