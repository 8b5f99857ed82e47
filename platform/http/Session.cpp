#include "platform/http/Session.h"

#include <algorithm>
#include <utility>

#include "platform/core/DispatchQueue.h"
#include "platform/http/detail/Transfer.h"

namespace platform::http {
namespace {

bool sameHeaderName(const std::string& a, const std::string& b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The session's headers under the request's own: HTTP names ignore letter case, so a request header replaces a
// session header of the same name in any case rather than travelling beside it.
HeaderMap mergeHeaders(const HeaderMap& session, const HeaderMap& request) {
  HeaderMap merged = request;
  for (const auto& entry : session) {
    const bool overridden = std::any_of(request.begin(), request.end(),
                                        [&](const auto& h) { return sameHeaderName(h.first, entry.first); });
    if (!overridden) merged.emplace(entry);
  }
  return merged;
}

std::shared_ptr<Task> makeTask(const SessionConfiguration& configuration, Request request, Completion completion) {
  auto transfer = std::make_shared<detail::Transfer>();
  request.headers = mergeHeaders(configuration.httpAdditionalHeaders, request.headers);
  if (!request.timeoutInterval || request.timeoutInterval->count() <= 0) {
    request.timeoutInterval = configuration.timeoutIntervalForRequest;
  }
  transfer->request = std::move(request);
  transfer->completion = std::move(completion);
  return std::make_shared<Task>(std::move(transfer));
}

}  // namespace

SessionConfiguration SessionConfiguration::ephemeral() {
  SessionConfiguration configuration;
  const Duration fallback = transportSettings().defaultTimeoutInterval;
  configuration.timeoutIntervalForRequest = fallback.count() > 0 ? fallback : Duration(std::chrono::seconds(60));
  return configuration;
}

Task::Task(std::shared_ptr<detail::Transfer> transfer) : transfer_(std::move(transfer)) {}

void Task::resume() {
  if (transfer_->started.exchange(true)) return;
  transfer_->settings = transportSettings();
  transfer_->work.emplace();
  detail::startTransfer(transfer_);
}

void Task::cancel() {
  if (transfer_->completed) return;
  if (!transfer_->started.exchange(true)) {
    // Never handed to the engine: complete here (still asynchronously, on the main queue).
    detail::completeTransfer(*transfer_, std::nullopt, std::nullopt, Error::make(ErrorCode::Cancelled));
    return;
  }
  detail::cancelTransfer(transfer_);
}

Task::State Task::state() const {
  if (transfer_->completed) return State::Completed;
  return transfer_->started ? State::Running : State::Suspended;
}

const Request& Task::request() const { return transfer_->request; }

Session::Session(SessionConfiguration configuration) : configuration_(std::move(configuration)) {}

std::shared_ptr<Task> Session::dataTask(Request request, Completion completion) const {
  return makeTask(configuration_, std::move(request), std::move(completion));
}

std::shared_ptr<Task> Session::uploadTask(Request request, Bytes body, Completion completion) const {
  request.body = std::move(body);
  return makeTask(configuration_, std::move(request), std::move(completion));
}

std::shared_ptr<Task> send(Request request, Completion completion) {
  auto task = Session().dataTask(std::move(request), std::move(completion));
  task->resume();
  return task;
}

namespace detail {

void completeTransfer(Transfer& transfer, std::optional<Bytes> data, std::optional<Response> response,
                      std::optional<Error> error) {
  if (transfer.completed.exchange(true)) return;
  Completion completion = std::move(transfer.completion);
  transfer.completion = nullptr;
  auto deliver = [completion = std::move(completion), data = std::move(data), response = std::move(response),
                  error = std::move(error)]() mutable {
    if (completion) completion(std::move(data), std::move(response), std::move(error));
  };
  // Through the token: to the main queue of the simulation the request was made under, never a later one.
  if (transfer.work) {
    transfer.work->post(std::move(deliver));
  } else {
    mainQueue().async(std::move(deliver));
  }
  // Released only after the post, so a simulation never sees a moment with neither the token nor the work.
  transfer.work.reset();
}

}  // namespace detail
}  // namespace platform::http
