#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_SessionPort.h"

#include <atomic>

#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_SessionTokenUtility.h"
#include "platform/Hex.h"
#include "platform/crypto/Crypto.h"

namespace drennik {

namespace {

constexpr uint8_t kEncryptedFrameBit = 0x40;
constexpr uint8_t kAckId = 0xF1;

platform::Dictionary sessionError(int code, const std::string& text) {
  return {{"kZazEvezov3_Wrapper_EnumValue1", code},
          {"kZazEvezov3_Wrapper_StringData1", text},
          {"errorMessage", text},
          {"commandDataString", ""}};
}

// Single DES, CBC, zero vector, under the first 8 bytes of the session token.
std::optional<platform::Bytes> sessionKey(const std::string& token) {
  auto key = platform::fromHex(token);
  if (!key || key->size() < 8) return std::nullopt;
  key->resize(8);
  return key;
}

class ShippedSessionPort final : public ZazEvezov3_PPOldProtocl_SessionPort {
 public:
  std::string getCurrentSessionToken(const std::string& callFrom) override {
    return ZazEvezov3_SessionTokenUtility::sharedInstance().getCurrentSessionToken(callFrom);
  }
  std::string getCurrentVendorToken(const std::string& callFrom) override {
    return ZazEvezov3_SessionTokenUtility::sharedInstance().getCurrentVendorToken(callFrom);
  }
  platform::Bytes getEncryptedCommandData_OldFormat(const platform::Bytes& payload) override {
    const auto key = sessionKey(getCurrentSessionToken("getEncryptedCommandData_OldFormat:"));
    if (!key) return {};
    platform::Bytes plain = payload;
    plain.push_back(CH3_crc8(payload));
    auto r = platform::crypto::cipher(platform::crypto::Operation::Encrypt, platform::crypto::Algorithm::DES,
                                      platform::crypto::kOptionPKCS7Padding, *key, {}, plain);
    return r.ok() ? r.output : platform::Bytes{};
  }
  std::optional<platform::Dictionary> getDecryptCommandDict_OldFormat(uint8_t commandId, uint8_t statusByte,
                                                                     const std::string& hex) override {
    if (commandId == kAckId || (statusByte & kEncryptedFrameBit) == 0) return std::nullopt;
    const auto key = sessionKey(getCurrentSessionToken("getDecryptCommandDict_OldFormat:"));
    if (!key) return sessionError(252, "SessionNotInitialized (W03)");
    const auto data = platform::fromHex(hex);
    if (!data || data->empty() || data->size() % 8 != 0) return sessionError(254, "Invalid session (W02)");
    auto r = platform::crypto::cipher(platform::crypto::Operation::Decrypt, platform::crypto::Algorithm::DES,
                                      platform::crypto::kOptionPKCS7Padding, *key, {}, *data);
    if (!r.ok() || r.output.empty()) return sessionError(254, "Invalid session (W02)");
    const uint8_t check = r.output.back();
    r.output.pop_back();
    if (CH3_crc8(r.output) != check) return sessionError(254, "Invalid session (W01)");
    return platform::Dictionary{{"errorMessage", ""}, {"commandDataString", platform::toHex(r.output)}};
  }
  platform::Dictionary handleSessionTokenTlvDict_AllCmdFormat(const platform::Dictionary&) override {
    return sessionError(254, "Invalid session (W00)");
  }
  bool isRequestingSessionToken(bool, const std::string&) override { return false; }
};

std::atomic<ZazEvezov3_PPOldProtocl_SessionPort*> testPort{nullptr};

}  // namespace

ZazEvezov3_PPOldProtocl_SessionPort& ZazEvezov3_PPOldProtocl_SessionPort::sharedPort() {
  static auto* port = new ShippedSessionPort();
  return *port;
}

void ZazEvezov3_PPOldProtocl_SessionPort::setPortForTesting(ZazEvezov3_PPOldProtocl_SessionPort* port) {
  testPort.store(port);
}

ZazEvezov3_PPOldProtocl_SessionPort& ZazEvezov3_PPOldProtocl_SessionPort::current() {
  auto* p = testPort.load();
  return p ? *p : sharedPort();
}

}  // namespace drennik
