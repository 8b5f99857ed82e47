#pragma once
// Single DES on the platform cipher call, no padding: inputs are whole 8-byte blocks (callers pad first). Any
// failure (misaligned input, a refused key) yields empty data.
#include "drivers/halvek/DrennikExport.h"
#include <optional>

#include "platform/Value.h"

namespace drennik {

class DRENNIK_EXPORT CH3_Encryption_DES_SC {
 public:
  [[nodiscard]] static platform::Bytes encrypt(const platform::Bytes& data, const platform::Bytes& key);      // ECB
  [[nodiscard]] static platform::Bytes decrypt(const platform::Bytes& data, const platform::Bytes& key);      // ECB
  [[nodiscard]] static platform::Bytes encrypt_CBC(const platform::Bytes& data, const platform::Bytes& key);  // zero IV
  [[nodiscard]] static platform::Bytes decrypt_CBC(const platform::Bytes& data, const platform::Bytes& key);  // zero IV
  // CBC with the first 8 bytes of iv, or a zero vector when iv is std::nullopt; an iv under 8 bytes is refused.
  [[nodiscard]] static platform::Bytes encrypt_CBC(const platform::Bytes& data, const platform::Bytes& key,
                                     const std::optional<platform::Bytes>& iv);
  // The first 8 bytes of the key; a key under 8 bytes is refused (empty result) rather than read past.
  [[nodiscard]] static platform::Bytes CheckKey(const platform::Bytes& key);
};

}  // namespace drennik
