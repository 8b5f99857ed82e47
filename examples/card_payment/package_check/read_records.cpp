// Reads gateway records as an application's own code does when it is built against the installed toolkit: an
// enumeration decoded on its own from one JSON integer, and an account from reply bytes and back to an upload body.
// The templates of the installed headers run here, outside the library, so each function they call must be one the
// library exports. Prints what it read; exits with 1 when something reads otherwise.
#include <cstdio>
#include <string>

#include "gateway_client/core/TelvoraUtilities.h"
#include "gateway_client/model/TelvoraAccount.h"
#include "gateway_client/model/TelvoraEntity.h"
#include "gateway_client/model/TelvoraPayment.h"
#include "gateway_client/model/detail/TelvoraCoding.h"
#include "platform/json/Decoder.h"
#include "platform/json/Json.h"

namespace {

bool check(bool ok, const char* what) {
  std::printf("%-40s %s\n", what, ok ? "ok" : "WRONG");
  return ok;
}

}  // namespace

int main() {
  bool ok = true;

  const nlohmann::json visa = platform::json::parse("2");
  ok &= check(telvora_coding::decodeEnumeration<TelvoraPaymentMethod>(platform::json::Decoder(visa)) ==
                  TelvoraPaymentMethod::Visa,
              "enumeration from 2");
  std::string refusal;
  try {
    const nlohmann::json seven = platform::json::parse("7");
    (void)telvora_coding::decodeEnumeration<TelvoraAccountMethod>(platform::json::Decoder(seven));
  } catch (const platform::json::DecodingError& e) {
    refusal = e.debugDescription();
  }
  ok &= check(refusal == "Cannot initialize TelvoraAccountMethod from invalid Int value 7", "enumeration from 7");

  const std::string reply = R"({"entity":"e1","status":"3","primary":1,"account":{"method":9,"number":"123"},
                                "created":"2019-03-04T10:11:12Z","creator":"l1","modifier":"l1"})";
  const auto account = TelvoraUtilities::decodeText<TelvoraAccount>(reply);
  ok &= check(account->entity && account->entity->id == "e1" && account->status == TelvoraAccountStatus::verified &&
                  account->primary == true && account->account &&
                  account->account->method == TelvoraAccountMethod::savingsAccount && account->created,
              "account from reply bytes");
  const platform::Bytes body = TelvoraUtilities::encode(*account);
  const nlohmann::json written = platform::json::parse(body);
  ok &= check(written.at("entity") == "e1" && written.at("status") == 3 && written.at("account").at("method") == 9,
              "account to upload body");
  return ok ? 0 : 1;
}
