#pragma once
// Frames that load a DUKPT initial key and KSN into an audio-jack reader over its text key-load protocol, the
// reader's encryption-mode command, checks of the reader's answers, and host-side decryption of reader data.
//
// Key-load payload: FF, group (0A key and KSN, 13 status), size code (11 KSN or 8-byte key, 21 16-byte key, 01
// status), command, the data as upper-case hex characters, XOR of the bytes before. Frame: 02 "FF", the payload
// in Base64, CR LF, 03, and the XOR of every byte before it and 02.
#include <cstdint>
#include <optional>
#include <span>

#include "drivers/corvane/MorvaskExport.h"
#include "platform/Value.h"

namespace morvask {

// Key-load commands of mode 1 (text) and mode 2 (binary).
inline constexpr int kKeyLoadModeText = 1;
inline constexpr int kKeyLoadModeBinary = 2;

// The frame with the payload FF 13 01 02 EF; the status request every key load starts with.
[[nodiscard]] MORVASK_EXPORT std::optional<platform::Bytes> getStatusData();
// The KSN frame of `bytes` (8 of them): no value for another count or an unknown mode.
[[nodiscard]] MORVASK_EXPORT std::optional<platform::Bytes> getKSNData(int mode, std::span<const uint8_t> bytes);
// The key frame of `bytes` (8 or 16 of them): no value for another count or an unknown mode.
[[nodiscard]] MORVASK_EXPORT std::optional<platform::Bytes> getInjectData(int mode, std::span<const uint8_t> bytes);
// XOR of the bytes and the seed.
[[nodiscard]] MORVASK_EXPORT uint8_t getsCRC(std::span<const uint8_t> bytes, uint8_t seed);

class MORVASK_EXPORT DUV_DUKPT_Lib2 {
 public:
  // Keeps the 16-byte initial key and 10-byte KSN for the frames below and returns true; anything else returns
  // false and also cancels an earlier pair. The pair is shared by every instance.
  [[nodiscard]] bool ready_KEY_KSN_ForInject(std::span<const uint8_t> initialKey, std::span<const uint8_t> ksn);
  // The reader's status request as it expects it; no value until a pair is ready.
  [[nodiscard]] std::optional<platform::Bytes> getData_CMD1() const;
  // Clears the counter bits of the kept KSN and returns the frame of its first 8 bytes; no value until ready.
  [[nodiscard]] std::optional<platform::Bytes> getData_CMD2();
  // The frame of the kept initial key; no value until ready.
  [[nodiscard]] std::optional<platform::Bytes> getData_CMD3() const;

  // True for a reply of at least 4 bytes that begins 06 02 46 46.
  [[nodiscard]] static bool CheckResponse_ForLoadKeyCMD(std::span<const uint8_t> reply);
  [[nodiscard]] static bool CheckResponse_CMD1(std::span<const uint8_t> reply);
  [[nodiscard]] static bool CheckResponse_CMD2(std::span<const uint8_t> reply);
  [[nodiscard]] static bool CheckResponse_CMD3(std::span<const uint8_t> reply);

  // 60, length 00 04, "SL" 01 and "1" or "2", XOR of the bytes before, 03; no value for another mode.
  [[nodiscard]] static std::optional<platform::Bytes> getEnterEncryptionModeCMD(int mode);
  // True for a reply of at least 5 bytes: 60, two bytes, 90 00.
  [[nodiscard]] static bool CheckResponse_EnterEncryptionModeCMD(std::span<const uint8_t> reply);

  // Host-side decryption (mode 1 triple-DES CBC, mode 2 AES CBC) of the first `length` bytes of data from a
  // reader: 16-byte base derivation key, 10-byte KSN, IV of 8 (mode 1) or 16 (mode 2) bytes. No value for wrong
  // sizes, a length below 1 or of 512 and more, data over 512 bytes or shorter than 8 (16), in mode 2 data shorter
  // than the length, an unknown mode or a KSN whose counter is zero.
  [[nodiscard]] static std::optional<platform::Bytes> Decrypt_Data(int mode, std::span<const uint8_t> bdk,
                                                                   std::span<const uint8_t> ksn,
                                                                   std::span<const uint8_t> data, int length,
                                                                   std::span<const uint8_t> iv);
};

}  // namespace morvask
