#pragma once
// The four values of the reader's master-key injection: three random AES transport keys (TSK encrypts the key
// bundle, TKEK the master key inside it, TCMACK authenticates it), each enciphered under the key-encryption key
// and followed by its check value, and the key bundle carrying the master key and its KSN. Also the KEK of a
// reader derived from its UID under a base derivation key. Every value is hexadecimal text; any failure (a key of
// a length AES refuses, text that is not hexadecimal, a KSN over 16 bytes) answers the empty text. Stateless.
#include <string>

#include "drivers/halvek/DrennikExport.h"
#include "platform/Value.h"

namespace drennik {

class DRENNIK_EXPORT ZazEvezov3_InjectMasterKeyUtility {
 public:
  static constexpr size_t kTransportKeyBytes = 16;
  static constexpr size_t kMaxKsnBytes = 16;
  static constexpr size_t kKeyBundlePlainBytes = 64;

  static ZazEvezov3_InjectMasterKeyUtility& sharedInstance();

  // Input {"mk", "kek", "ksn"} to {"tsk", "tkek", "tcmack", "keyBundle"}, with fresh transport keys each call.
  [[nodiscard]] platform::Dictionary getInjectMasterKeyEncInput(const platform::Dictionary& input) const;
  // The transport key under the KEK (AES-ECB, 16 bytes) followed by its 3-byte check value.
  [[nodiscard]] std::string getEncKeyForInjectMasterKey(const std::string& kek, const std::string& randomNumber) const;
  // The 64-byte bundle under TSK (AES-CBC, zero vector) followed by the first 4 bytes of its AES-CMAC under TCMACK.
  [[nodiscard]] std::string getKeyBundle(const std::string& mk, const std::string& ksn, const std::string& tskRand,
                                         const std::string& tkekRand, const std::string& tcmackRand) const;
  // AES-CMAC (NIST SP 800-38B, RFC 4493) of a message of exactly four blocks (64 bytes); "" for any other length.
  [[nodiscard]] std::string getCMAC_AES(const std::string& message, const std::string& key) const;
  // The UID (a 12-byte UID extended by its own first 4 bytes) enciphered with AES-ECB under the BDK.
  [[nodiscard]] std::string getKekFromUID(const std::string& uid, const std::string& bdk) const;

 private:
  ZazEvezov3_InjectMasterKeyUtility() = default;
};

}  // namespace drennik
