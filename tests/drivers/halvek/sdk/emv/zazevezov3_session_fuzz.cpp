// Fuzz target: the session module on reader input. Input: [mode][command][status][rest...]. Mode 0..1: the rest
// is an old-format enciphered payload (as hexadecimal text, or as raw text when mode is 1) deciphered under a fixed
// session token; a deciphered payload must encipher back to the same plain bytes. Mode 2: the rest is a session
// answer (DF8303, DF826F, any text) judged against the stored vendor token. Mode 3: the rest is a current-format
// reply deciphered under the token.
#include <cstddef>
#include <cstdint>
#include <string>

#include "drivers/halvek/sdk/emv/ZazEvezov3_SessionTokenUtility.h"
#include "platform/Hex.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using drennik::ZazEvezov3_SessionTokenUtility;
  if (size < 3) return 0;
  auto& u = ZazEvezov3_SessionTokenUtility::sharedInstance();
  u.clearSessionTokenData("fuzz");
  u.setCurrentSessionToken("C5C988EED60E13F2", "fuzz");
  u.setCurrentVendorToken("0123456789ABCDEF", "fuzz");
  u.setCurrentSessionMode("00", "fuzz");
  const std::span<const uint8_t> rest(data + 3, size - 3);
  switch (data[0] % 4) {
    case 0:
    case 1: {
      const std::string text = data[0] % 4 == 0 ? platform::toHex(rest) : std::string(rest.begin(), rest.end());
      const auto result = u.getDecryptCommandDict_OldFormat(data[1], data[2], text);
      if (!result) break;
      const int64_t code = platform::integerFor(*result, "kZazEvezov3_Wrapper_EnumValue1").value_or(0);
      const std::string message = platform::stringFor(*result, "errorMessage").value_or("?");
      const std::string plain = platform::stringFor(*result, "commandDataString").value_or("?");
      if (code != 252 && code != 254) __builtin_trap();
      if (!message.empty() && !plain.empty()) __builtin_trap();
      if (message.empty()) {
        const auto bytes = platform::fromHex(plain);
        if (!bytes) __builtin_trap();
        const auto again = u.getDecryptCommandDict_OldFormat(
            data[1], data[2], platform::toHex(u.getEncryptedCommandData_OldFormat(*bytes)));
        if (!again || platform::stringFor(*again, "commandDataString") != plain) __builtin_trap();
      }
      break;
    }
    case 2: {
      static constexpr const char* kTags[] = {"DF8303", "DF826F", "D3"};
      const auto result = u.handleSessionTokenTlvDict_AllCmdFormat(zaz_fuzz::tagDictionary(rest, kTags));
      if (result) {
        const int64_t code = platform::integerFor(*result, "kZazEvezov3_Wrapper_EnumValue1").value_or(0);
        if (code != 253 && code != 254) __builtin_trap();
      }
      (void)u.getSessionTokenDict(std::string(1, static_cast<char>('0' + data[1] % 2)) + "0",
                                  platform::toHex(rest.first(std::min<size_t>(rest.size(), 11))),
                                  std::string(rest.begin(), rest.end()));
      break;
    }
    default:
      (void)u.getDecryptCommandData_ZazEvezov(platform::Bytes(rest.begin(), rest.end()));
  }
  u.clearSessionTokenData("fuzz");
  return 0;
}
