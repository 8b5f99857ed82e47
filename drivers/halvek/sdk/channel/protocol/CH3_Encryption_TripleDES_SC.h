#pragma once
// Triple DES on the platform cipher call, no padding. Keys become K1 K2 K3: 16 bytes -> K1 K2 K1, 24 bytes as they
// are, any other length of at least 16 -> K1 K2 and eight zero bytes. Keys under 16 bytes are refused. Any failure
// yields empty data.
#include "drivers/halvek/DrennikExport.h"
#include <optional>

#include "platform/Value.h"

namespace drennik {

class DRENNIK_EXPORT CH3_Encryption_TripleDES_SC {
 public:
  [[nodiscard]] static platform::Bytes encrypt(const platform::Bytes& data, const platform::Bytes& key);      // ECB
  [[nodiscard]] static platform::Bytes decrypt(const platform::Bytes& data, const platform::Bytes& key);      // ECB
  [[nodiscard]] static platform::Bytes encrypt_CBC(const platform::Bytes& data, const platform::Bytes& key);  // zero IV
  [[nodiscard]] static platform::Bytes decrypt_CBC(const platform::Bytes& data, const platform::Bytes& key);  // zero IV
  // CBC with the first 8 bytes of iv (zero vector for std::nullopt). With K1 = K2 = K3 this is single DES under K1.
  [[nodiscard]] static platform::Bytes encrypt_CBC(const platform::Bytes& data, const platform::Bytes& key,
                                     const std::optional<platform::Bytes>& iv);
  [[nodiscard]] static platform::Bytes CheckKey(const platform::Bytes& key);
};

}  // namespace drennik
