#pragma once
// The session store (vendor token, session token, session mode) and the reply decipher of the current format.
#include "drivers/halvek/DrennikExport.h"
#include <string>

#include "platform/Value.h"
#include "platform/core/Mutex.h"

namespace drennik {

class DRENNIK_EXPORT ZazEvezov3_SessionTokenUtility {
 public:
  static ZazEvezov3_SessionTokenUtility& sharedInstance();

  std::string getCurrentVendorToken(const std::string& callFrom) const;
  void setCurrentVendorToken(const std::string& token, const std::string& callFrom);
  std::string getCurrentSessionToken(const std::string& callFrom) const;
  void setCurrentSessionToken(const std::string& token, const std::string& callFrom);
  std::string getCurrentSessionMode(const std::string& callFrom) const;
  void setCurrentSessionMode(const std::string& mode, const std::string& callFrom);
  void clearSessionTokenData(const std::string& callFrom);
  bool isSessionInitialized() const { return !getCurrentSessionToken("isSessionInitialized").empty(); }

  // Single DES, CBC, zero vector, under the 8-byte session token, PKCS#7 padding removed. std::nullopt when the
  // bytes cannot be deciphered (no token, not whole blocks, bad padding).
  std::optional<platform::Bytes> getDecryptCommandData_ZazEvezov(const platform::Bytes& data) const;

 private:
  ZazEvezov3_SessionTokenUtility() = default;
  mutable platform::Mutex mutex_;
  std::string vendorToken_;
  std::string sessionToken_;
  std::string sessionMode_;
};

}  // namespace drennik
