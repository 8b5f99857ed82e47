#pragma once
// The application's side of a card read. Every notice has an empty default, so an application implements only
// what it wants; a notice is delivered only when a delegate is set.
#include "reader_manager/VarneloExport.h"
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/Value.h"
#include "reader_manager/VarneloSharedAttr.h"

// Status of a card notice; used only by the two deprecated notices.
struct VARNELO_EXPORT CardStatus {
  uint64_t value = 0;
};

// Card record handed to the application: "cardHolderName", "cardExpiryYear", "cardExpiryMonth", "cardNumber",
// "cardType", each present only when its source was.
using VarneloCardInfo = std::map<std::string, std::optional<std::string>>;
// EMV receipt tags ("95", "9B", "4F", "9F12", "9F26") to their values.
using VarneloReceiptTags = std::map<std::string, std::string>;

class VARNELO_EXPORT VarneloMasterDelegate {
 public:
  virtual ~VarneloMasterDelegate() = default;

  // A swiped card was read: the gateway dictionary (with "payment" and "posEntryMode") and the card record.
  virtual void didReceiveSwipeSuccess(const platform::Dictionary& /*gateWayData*/,
                                      const VarneloCardInfo& /*cardInfo*/) {}
  // The read cannot go on ("Card Reader Not Ready", a refused amount, a severe driver error).
  virtual void didReceiveCardReaderIssue(const std::string& /*issueMsg*/) {}
  // The reader's card-input mode changed (waiting for a card, chip card swiped, final confirmation). With
  // cardDeviceMode_Confirm the reader asks for the final confirmation: answer with VarneloMaster::doCardConfirm(true),
  // or the read never goes on to its result.
  virtual void didReceiveReaderModeUpdate(VarneloSharedAttr::VarneloDeviceMode /*currentMode*/) {}
  // The reader asks for online authorisation; answer with VarneloMaster::responseFromHostEMVProcess.
  virtual void requestForHostEMVProcess(const platform::Dictionary& /*gatewayData*/,
                                        const std::optional<platform::Value>& /*encEMV*/,
                                        const std::optional<platform::Value>& /*emvKSN*/,
                                        const std::string& /*encMethod*/,
                                        const VarneloReceiptTags& /*receiptTags*/) {}
  virtual void didReceiveFinalEMVBatchData(const std::string& /*tlv*/) {}
  // The end of a card read.
  virtual void didCompleteEMVCardTransaction(bool /*successful*/, const std::optional<std::string>& /*transactionMsg*/) {}
  // A reader prompt or a transaction error's text.
  virtual void didReceiveMessageToDisplay(const std::string& /*message*/) {}
  // Deprecated; never raised.
  virtual void didReceiveCardSuccess(const platform::Dictionary& /*gateWayData*/, CardStatus /*cardStatus*/,
                                     const VarneloCardInfo& /*cardInfo*/) {}
  // Deprecated; never raised.
  virtual void didReceiveCardIssue(const std::string& /*issueMsg*/, CardStatus /*cardStatus*/) {}
};
