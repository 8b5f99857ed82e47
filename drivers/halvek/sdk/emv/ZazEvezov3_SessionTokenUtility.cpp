#include "drivers/halvek/sdk/emv/ZazEvezov3_SessionTokenUtility.h"

#include <mutex>

#include "drivers/halvek/sdk/channel/protocol/CH3_Encryption_DES_SC.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"

namespace drennik {

ZazEvezov3_SessionTokenUtility& ZazEvezov3_SessionTokenUtility::sharedInstance() {
  static ZazEvezov3_SessionTokenUtility* instance = new ZazEvezov3_SessionTokenUtility();
  return *instance;
}

std::string ZazEvezov3_SessionTokenUtility::getCurrentVendorToken(const std::string&) const {
  std::lock_guard g(mutex_);
  return vendorToken_;
}
void ZazEvezov3_SessionTokenUtility::setCurrentVendorToken(const std::string& token, const std::string&) {
  std::lock_guard g(mutex_);
  vendorToken_ = token;
}
std::string ZazEvezov3_SessionTokenUtility::getCurrentSessionToken(const std::string&) const {
  std::lock_guard g(mutex_);
  return sessionToken_;
}
void ZazEvezov3_SessionTokenUtility::setCurrentSessionToken(const std::string& token, const std::string&) {
  std::lock_guard g(mutex_);
  sessionToken_ = token;
}
std::string ZazEvezov3_SessionTokenUtility::getCurrentSessionMode(const std::string&) const {
  std::lock_guard g(mutex_);
  return sessionMode_;
}
void ZazEvezov3_SessionTokenUtility::setCurrentSessionMode(const std::string& mode, const std::string&) {
  std::lock_guard g(mutex_);
  sessionMode_ = mode;
}
void ZazEvezov3_SessionTokenUtility::clearSessionTokenData(const std::string&) {
  std::lock_guard g(mutex_);
  vendorToken_.clear();
  sessionToken_.clear();
  sessionMode_.clear();
}

std::optional<platform::Bytes> ZazEvezov3_SessionTokenUtility::getDecryptCommandData_ZazEvezov(
    const platform::Bytes& data) const {
  const platform::Bytes key = CH3_hexToBytes(getCurrentSessionToken("getDecryptCommandData_ZazEvezov"));
  if (key.size() < 8 || data.empty() || data.size() % 8 != 0) return std::nullopt;
  platform::Bytes plain = CH3_Encryption_DES_SC::decrypt_CBC(data, key);
  if (plain.empty()) return std::nullopt;
  // PKCS#7: the last byte says how many pad bytes there are, each of that value.
  const uint8_t pad = plain.back();
  if (pad == 0 || pad > 8 || pad > plain.size()) return std::nullopt;
  for (size_t i = plain.size() - pad; i < plain.size(); ++i) {
    if (plain[i] != pad) return std::nullopt;
  }
  plain.resize(plain.size() - pad);
  return plain;
}

}  // namespace drennik
