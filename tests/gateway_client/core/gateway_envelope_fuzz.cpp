// Decodes arbitrary bytes as gateway replies of several entity types; a reply may fail to decode but must never
// crash, hang or read past its end, and no console line may carry more than a bounded part of it, also when the
// reply is too long for its console copy to be whole (the same bytes after a run of blanks).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gateway_client/core/TelvoraEnvelope.h"
#include "gateway_client/core/TelvoraRedaction.h"
#include "gateway_client/model/TelvoraChargeback.h"
#include "gateway_client/model/TelvoraMerchant.h"
#include "gateway_client/model/TelvoraSession.h"
#include "gateway_client/model/TelvoraTxn.h"
#include "platform/Console.h"

namespace {
template <typename Model>
void decodeAs(const platform::Bytes& body) {
  auto result = makeModel<Model>(body);
  // A present list of records is never empty, and a reply without records, details or errors is a decoded empty
  // envelope, never a failure in disguise.
  if (result.models && result.models->empty()) std::abort();
  for (const auto& model : result.models.value_or(std::vector<std::shared_ptr<Model>>{}))
    if (!model) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    platform::Console::setSink([](const std::string& line) {
      if (line.size() > telvora_core::kTelvoraConsoleBodyLimit + 64) std::abort();
    });
    return true;
  }();
  (void)quiet;
  const platform::Bytes body(data, data + size);
  decodeAs<TelvoraTxn>(body);
  decodeAs<TelvoraSession>(body);
  decodeAs<TelvoraMerchant>(body);
  decodeAs<TelvoraChargeback>(body);
  std::string blanks(telvora_core::kTelvoraConsoleBodyLimit, ' ');
  blanks.append(reinterpret_cast<const char*>(data), size);
  const platform::Bytes padded(blanks.begin(), blanks.end());
  decodeAs<TelvoraTxn>(padded);
  return 0;
}
