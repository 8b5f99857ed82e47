#pragma once
// The generic gateway request over one entity type: read a list or one record, create, update and delete.
//
//   TelvoraRequest<TelvoraTxn> request(std::make_shared<TelvoraTxn>());
//   request.addPropertyExpansion({"payment"});
//   request.addSearchParameter(TelvoraSearchParameter("merchant", TelvoraSearchFunction::equals, merchantId));
//   request.pageNumber = 2;
//   request.load([](auto txns, auto details, auto errors) { ... });   // later, on the main queue
//
// Every operation calls its completion exactly once, on the main queue: with the decoded reply, or with one error
// record of the client's own when the reply failed (HTTP status outside 200-299, transport error, no data, a body
// that cannot be decoded) or when the request could not be sent at all (URL or header refused, record without id).
// The request need not outlive the call: what the reply needs travels with the transport's callback.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gateway_client/core/TelvoraBase.h"
#include "gateway_client/core/TelvoraEnvelope.h"
#include "gateway_client/core/TelvoraError.h"
#include "gateway_client/core/TelvoraGlobals.h"
#include "gateway_client/core/TelvoraReply.h"
#include "gateway_client/core/TelvoraRequestForm.h"
#include "gateway_client/core/TelvoraResourceURL.h"
#include "gateway_client/core/TelvoraResponseDetails.h"

template <typename Resource>
class TelvoraRequest : public TelvoraRequestForm {
 public:
  using Model = typename Resource::Model;
  using Records = std::optional<std::vector<std::shared_ptr<Model>>>;
  using Completion = std::function<void(Records, std::shared_ptr<TelvoraResponseDetails>, TelvoraErrors)>;

  // init(using:): a request bound to the resource of that (normally empty) record.
  explicit TelvoraRequest(std::shared_ptr<Resource> resource) : resource_(std::move(resource)) {}

  const std::shared_ptr<Resource>& resource() const { return resource_; }

  // "https://" + the server host name of the moment + the resource path.
  std::string url() const { return TelvoraResourceURL(*resource_); }

  // GET of the list (or of the record named by `id`), with expansions, paging and the "SEARCH" header.
  void load(Completion completion) { _load(id, std::move(completion)); }
  // GET of one record; the request's own `id` is neither used nor changed.
  void load(const std::string& fromId, Completion completion) { _load(fromId, std::move(completion)); }
  // POST of the record's JSON, or of "{}" when object is null.
  void create(std::shared_ptr<Model> object, Completion completion) {
    _create(std::move(object), std::move(completion));
  }
  // PUT to url/<the record's own id>.
  void update(std::shared_ptr<Model> object, Completion completion) {
    _update(std::move(object), std::move(completion));
  }
  // DELETE of url/<the record's id>.
  void delete_(std::shared_ptr<Model> object, Completion completion) {
    _delete(object ? object->id : std::nullopt, std::move(completion));
  }
  void delete_(const std::string& fromId, Completion completion) { _delete(fromId, std::move(completion)); }

  void _load(const std::optional<std::string>& withID, Completion completion) {
    sendLoad(url(), withID, replyHandler(completion), refusal(completion));
  }
  void _create(std::shared_ptr<Model> object, Completion completion) {
    sendCreate(url(), object.get(), replyHandler(completion), refusal(completion));
  }
  void _update(std::shared_ptr<Model> object, Completion completion) {
    if (!object) {
      telvora_core::completeWithLocalError(kTelvoraMessageMissingRecordId, refusal(completion));
      return;
    }
    sendUpdate(url(), *object, replyHandler(completion), refusal(completion));
  }
  void _delete(const std::optional<std::string>& withID, Completion completion) {
    sendDelete(url(), withID, replyHandler(completion), refusal(completion));
  }

  // The reply's checks, then the envelope's records, details and errors, handed to the completion.
  static void buildModelsAndComplete(const std::optional<platform::Bytes>& data,
                                     const std::optional<platform::http::Response>& httpResponse,
                                     const std::optional<platform::http::Error>& httpError,
                                     const Completion& completion) {
    if (auto failure = telvora_core::replyFailure(data, httpResponse, httpError)) {
      completion(std::nullopt, nullptr, std::vector<TelvoraError>{*failure});
      return;
    }
    auto result = makeModel<Model>(*data);
    completion(std::move(result.models), std::move(result.details), std::move(result.errors));
  }

 private:
  static TelvoraReplyHandler replyHandler(const Completion& completion) {
    return [completion](std::optional<platform::Bytes> data, std::optional<platform::http::Response> response,
                        std::optional<platform::http::Error> error) {
      buildModelsAndComplete(data, response, error, completion);
    };
  }
  static LocalFailure refusal(const Completion& completion) {
    return [completion](TelvoraErrors errors) { completion(std::nullopt, nullptr, std::move(errors)); };
  }

  std::shared_ptr<Resource> resource_;
};
