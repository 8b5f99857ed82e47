#pragma once
// AES on the platform cipher call, no padding: inputs are whole 16-byte blocks. A key that is not 16, 24 or 32
// bytes is logged ("AES key length error") and the cipher then refuses it: empty data.
#include "drivers/halvek/DrennikExport.h"
#include <optional>

#include "platform/Value.h"

namespace drennik {

class DRENNIK_EXPORT CH3_Encryption_AES {
 public:
  [[nodiscard]] static platform::Bytes encrypt(const platform::Bytes& data, const platform::Bytes& key);      // ECB
  [[nodiscard]] static platform::Bytes decrypt(const platform::Bytes& data, const platform::Bytes& key);      // ECB
  [[nodiscard]] static platform::Bytes encrypt_CBC(const platform::Bytes& data, const platform::Bytes& key);  // zero IV
  [[nodiscard]] static platform::Bytes decrypt_CBC(const platform::Bytes& data, const platform::Bytes& key);  // zero IV
  // CBC with the first 16 bytes of iv (zero vector for std::nullopt); an iv under 16 bytes is refused.
  [[nodiscard]] static platform::Bytes encrypt_CBC(const platform::Bytes& data, const platform::Bytes& key,
                                     const std::optional<platform::Bytes>& iv);
  [[nodiscard]] static platform::Bytes CheckKey(const platform::Bytes& key);
};

}  // namespace drennik
