#pragma once
// The application's side of a card read. Every notice has an empty default, so an application implements only
// what it wants; a notice is delivered only when a delegate is set.
//
// Each doReadCard ends with exactly one of didCompleteEMVCardTransaction, didReceiveSwipeSuccess or
// didReceiveCardReaderIssue (VarneloMaster.h lists when): a read with no card ends "TIMEOUT", one whose reader link
// is lost "DEVICE-ERROR", one replaced by a new read "CANCELLED".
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
  //
  // The gateway dictionary here and in requestForHostEMVProcess carries the amounts, "payment" (KSN, and the track
  // or the EMV data, as text) and "posEntryMode": the reader's own POS entry mode (EMV tag 9F39, ISO 8583 field 22),
  // text on a HALVEK reader ("05"), the value's bytes on a Corvane reader (<05>). The gateway client takes its own
  // codes ("5"): before a sale is posted with TelvoraRDRTransMgr, the application adds its "merchant" and maps the
  // entry mode with the table in the gateway client's TelvoraReaderEntryMode.h.
  virtual void didReceiveSwipeSuccess(const platform::Dictionary& /*gateWayData*/,
                                      const VarneloCardInfo& /*cardInfo*/) {}
  // The read never started ("Card Reader Not Ready", "Invalid Transaction Amount") or the driver gave it up with a
  // severe error; the read is over.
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
  // The end of a card read: only "APPROVED" is successful; any other result (also a read replaced, cut or timed
  // out) means a sale posted for the read must be voided.
  virtual void didCompleteEMVCardTransaction(bool /*successful*/, const std::optional<std::string>& /*transactionMsg*/) {}
  // A reader prompt, or the text of a reader or driver error (which alone ends nothing: a read the error ends gets
  // its result through didCompleteEMVCardTransaction next).
  virtual void didReceiveMessageToDisplay(const std::string& /*message*/) {}
  // Deprecated; never raised.
  virtual void didReceiveCardSuccess(const platform::Dictionary& /*gateWayData*/, CardStatus /*cardStatus*/,
                                     const VarneloCardInfo& /*cardInfo*/) {}
  // Deprecated; never raised.
  virtual void didReceiveCardIssue(const std::string& /*issueMsg*/, CardStatus /*cardStatus*/) {}
};
