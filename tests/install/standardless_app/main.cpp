// An application's own code on the installed headers: the README's sale from a card read's gateway dictionary.
#include <cstdio>
#include <map>
#include <string>

#include "gateway_client/core/CoreStatus.h"
#include "gateway_client/core/TelvoraPaymentObject.h"
#include "gateway_client/core/TelvoraRDRTransMgr.h"
#include "platform/Hex.h"
#include "platform/Value.h"
#include "reader_manager/VarneloMaster.h"

namespace {

// Copies the card read's dictionary and adds to the copy, so the caller's stays as it was. The
// entry mode may come as bytes or as text: the byte 0x05 becomes "05", which the table turns into
// "5".
platform::Dictionary saleFrom(const platform::Dictionary& gatewayData, const std::string& merchantId) {
  platform::Dictionary sale = gatewayData;
  sale["merchant"] = merchantId;
  const platform::Value* mode = platform::lookup(gatewayData, "posEntryMode");
  std::string code = mode && mode->bytesValue()    ? platform::toHex(*mode->bytesValue())
                     : mode && mode->stringValue() ? *mode->stringValue()
                                                   : "";
  static const std::map<std::string, std::string> kGatewayCode{
      {"02", "4"}, {"90", "4"}, {"05", "5"}, {"07", "6"}, {"91", "6"}};
  auto known = kGatewayCode.find(code);
  // A code the table lacks goes through as it is, and a missing mode goes as an empty string.
  sale["posentrymode"] = known == kGatewayCode.end() ? code : known->second;
  return sale;
}

}  // namespace

int main() {
  // The mode is given as raw bytes here, so the printed line should begin with "posentrymode 5".
  const platform::Dictionary sale = saleFrom({{"total", 12.34}, {"posEntryMode", platform::Bytes{0x05}}}, "M-1");
  TelvoraPaymentObject payment;
  const bool failed = CoreStatus::transactionFailed == CoreStatus{4};
  std::printf("posentrymode %s, %s\n", platform::stringFor(sale, "posentrymode").value_or("?").c_str(),
              failed && !payment.ksn ? "as expected" : "unexpected");
  return 0;
}
