// Fuzz target: the CA public key and EMV report parsers on arbitrary reply data, given as the hexadecimal text of
// the bytes (first byte even) or as raw text (odd). Every key parsed has its index cut to one byte and its exponent
// to three; the duplicate filter keeps one key per location.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "drivers/halvek/sdk/emv/CAPK.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "platform/Hex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using drennik::CAPK;
  using drennik::ZazEvezov3_MainController;
  if (size < 1) return 0;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  const std::string text = data[0] % 2 == 0 ? platform::toHex(rest) : std::string(rest.begin(), rest.end());
  auto& c = ZazEvezov3_MainController::sharedController();
  const platform::Array list = c.CAPKUtility_getCAPKListArray(text);
  for (const platform::Value& v : list) {
    const auto capk = v.objectAs<CAPK>();
    if (!capk || capk->index.size() > 2) __builtin_trap();
  }
  const platform::Array kept = ZazEvezov3_MainController::CAPKUtility_filterDuplicatedCAPKListArray(list);
  std::set<std::string> locations;
  for (const platform::Value& v : kept) {
    if (!locations.insert(v.objectAs<CAPK>()->location).second) __builtin_trap();
  }
  if (const auto detail = c.CAPKUtility_getCAPKListDetailObject(text)) {
    if (detail->exponent.size() > 6 || detail->index.size() > 2) __builtin_trap();
  }
  (void)c.CAPKUtility_findCAPKLocationString(text);
  (void)c.EmvReportUtility_getEmvReportDict(text);
  return 0;
}
