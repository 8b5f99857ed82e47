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
  //
  // A declined card and a lost network both come here, with that same status, and with an empty transResponse
  // (no idString, no approved) unless the gateway returned a transaction beside its errors. What tells them apart
  // is `errors`, the texts:
  //  - The gateway answered, and refused (a declined card, or another refusal): with an HTTP status in 200-299, its
  //    own messages (the "msg" of each error it returned, such as "Declined"; none for a transaction without an
  //    id); with any other status, the one text "Request returned HTTP Status Code " followed by the status
  //    (kTelvoraMessageHTTPStatusPrefix, e.g. "... 402"; the body is not read).
  //  - The gateway answered in full with a status in 200-299, but with nothing usable: "Request returned no data"
  //    or "Response could not be decoded" (kTelvoraMessageNoData, kTelvoraMessageUndecodable). Only a whole reply
  //    gives these, so they are no lost network; but whether the gateway took the sale is unknown: look it up as
  //    after a lost network.
  //  - No answer came, or it was cut anywhere (after its status line, in its headers, in its body): a lost network,
  //    the one text of the transport's failure, platform::http::Error::describe of its code, such as "The network
  //    connection was lost.", "The request timed out.", "Could not connect to the server." or "A server with the
  //    specified hostname could not be found.". Whether the gateway took the sale is then unknown unless the
  //    connection was never made (the last two): the sale carries no reference of the application's own, so before
  //    it asks for the card again the application searches the merchant's sales for it (README, "After a lost
  //    answer to a sale").
  //  - The sale could not be sent: one of the texts of TelvoraRDRTransMgr.h (kTelvoraMessageInvalidTotal, ...);
  //    nothing went out.
  virtual void didFailRDRTransaction(std::shared_ptr<TelvoraTransResponse> transResponse,
                                     std::vector<std::string> errors, CoreStatus status) = 0;
};
