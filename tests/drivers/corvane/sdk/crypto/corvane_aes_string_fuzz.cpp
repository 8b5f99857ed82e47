// Arbitrary bytes through decryptString in every mode, and through the host-side DUKPT decryption with a mode,
// length and KSN counter taken from the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "drivers/corvane/sdk/crypto/AesCipher.h"
#include "drivers/corvane/sdk/crypto/DUV_DUKPT_Lib2.h"

// Runs the fuzzer's bytes through two decryption paths with a fixed key and aborts when a returned
// length breaks its bound. The key bytes double as IV and counter, so the chained and counter
// modes are not turned away for lack of one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  static const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                   0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
  morvask::AesCipher aes;
  aes.makeRoundKey(kKey);
  aes.setIV(std::span<const uint8_t>(kKey));
  aes.setCounter(std::span<const uint8_t>(kKey));
  for (int mode = 0; mode <= 5; ++mode) {
    std::vector<uint8_t> out(size);
    const int n = aes.decryptString(input, out, mode);
    // The length block is never part of the clear text, so 48 input bytes give at most 32. Below
    // 16 bytes the bound is negative and a refusal is the one accepted answer.
    if (n >= 0 && n > static_cast<int>(size) - 16) std::abort();
  }

  if (size >= 4) {
    const int mode = data[0] % 3;
    // The length runs from 0 to 599 and may exceed the bytes that follow the four-byte header.
    const int length = (data[1] << 8 | data[2]) % 600;
    const uint8_t ksn[10] = {0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, static_cast<uint8_t>(0xE0 | (data[3] & 0x1F)),
                             data[1], data[2]};
    const auto clear = morvask::DUV_DUKPT_Lib2::Decrypt_Data(mode, std::span<const uint8_t>(kKey), ksn,
                                                            input.subspan(4), length, std::span<const uint8_t>(kKey));
    // The call may refuse, but a result must have exactly the requested length.
    if (clear && clear->size() != static_cast<size_t>(length)) std::abort();
  }
  return 0;
}
