#pragma once
// How the reader transaction manager tells the application the outcome of a card-reader sale.
#include "gateway_client/TelvoraExport.h"
#include <memory>
#include <string>
#include <vector>

#include "gateway_client/core/CoreStatus.h"
#include "gateway_client/core/TelvoraTransResponse.h"

class TELVORA_EXPORT TelvoraRDRTransMgrDelegate {
 public:
  virtual ~TelvoraRDRTransMgrDelegate() = default;
  // The gateway accepted the sale; status CoreStatus::transactionSuccessful.
  virtual void didCompleteRDRTransaction(std::shared_ptr<TelvoraTransResponse> transResponse, CoreStatus status) = 0;
  // The sale failed (gateway errors, transport failure, or input that could not be sent); status
  // CoreStatus::transactionFailed.
  virtual void didFailRDRTransaction(std::shared_ptr<TelvoraTransResponse> transResponse,
                                     std::vector<std::string> errors, CoreStatus status) = 0;
};
