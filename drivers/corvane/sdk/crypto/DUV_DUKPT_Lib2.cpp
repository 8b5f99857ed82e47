/*
 * Builds the frames that load a DUKPT key and KSN into a reader, checks the replies by their
 * leading bytes, and decrypts reader data on the host. A caller stores the pair with
 * ready_KEY_KSN_ForInject first; until that succeeds, the three getData_CMD methods return no
 * value. The pair sits in one static record behind a mutex, so all objects of the class see the
 * same one. The KSN and key frames pass through frame(), while the reply checks, the mode command
 * and Decrypt_Data are static and never touch the stored pair.
 */
#include "drivers/corvane/sdk/crypto/DUV_DUKPT_Lib2.h"

#include <algorithm>
#include <array>

#include "drivers/corvane/sdk/crypto/Base64.h"
#include "drivers/corvane/sdk/crypto/Dukpt.h"
#include "platform/Hex.h"
#include "platform/core/Mutex.h"
#include "platform/core/ThreadAnnotations.h"

namespace morvask {

namespace {

constexpr uint8_t kSTX = 0x02;
constexpr uint8_t kETX = 0x03;
constexpr uint8_t kACK = 0x06;
constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;
constexpr uint8_t kFrameMarker = 'F';

constexpr uint8_t kPayloadMarker = 0xFF;
constexpr uint8_t kGroupKey = 0x0A;
constexpr uint8_t kGroupStatus = 0x13;
// Each size code equals the command byte plus two hex characters per data byte: 0x11 is 1 + 16,
// 0x21 is 1 + 32, and 0x01 is a command without data.
constexpr uint8_t kSizeShort = 0x11;  // the KSN, or an 8-byte key
constexpr uint8_t kSizeLong = 0x21;   // a 16-byte key
constexpr uint8_t kSizeStatus = 0x01;
constexpr uint8_t kCommandStatus = 0x02;
// KSN and key commands by mode: text "2" / "3", binary 0A / 0B.
constexpr uint8_t kCommandKsn[] = {'2', 0x0A};
constexpr uint8_t kCommandKey[] = {'3', 0x0B};

constexpr size_t kKsnFrameBytes = 8;
constexpr size_t kKeyBytes = 16;
constexpr size_t kShortKeyBytes = 8;
constexpr size_t kKsnBytes = 10;

// The status request as the reader expects it, byte for byte.
constexpr const char* kStatusFrameHex = "1910348E410F205903995B2E7F175E";

constexpr uint8_t kModeHeader = 0x60;
constexpr uint8_t kModeStatusOk1 = 0x90;
constexpr uint8_t kModeStatusOk2 = 0x00;
constexpr size_t kMaxWork = 512;

// Only the data is written as hex; the four header bytes and the checksum stay raw until Base64
// covers them all. With no data, FF 13 01 02 gets the checksum EF and becomes "/xMBAu8=".
platform::Bytes frame(uint8_t group, uint8_t size, uint8_t command, std::span<const uint8_t> data) {
  platform::Bytes payload{kPayloadMarker, group, size, command};
  const std::string hex = platform::toHex(data, platform::HexCase::upper);
  payload.insert(payload.end(), hex.begin(), hex.end());
  // This inner checksum covers the raw payload and must be added before encoding; the outer one
  // below covers the encoded frame.
  payload.push_back(getsCRC(payload, 0));
  const std::string text = to64frombits(payload);
  platform::Bytes out{kSTX, kFrameMarker, kFrameMarker};
  out.insert(out.end(), text.begin(), text.end());
  out.insert(out.end(), {kCR, kLF, kETX});
  // The XOR runs over the whole frame with 02 as seed, so the leading 02 cancels out.
  out.push_back(getsCRC(out, kSTX));
  return out;
}

// The result indexes both kCommandKsn and kCommandKey, so each array must keep its text command
// first and its binary command second.
std::optional<size_t> modeIndex(int mode) {
  if (mode == kKeyLoadModeText) return 0;
  if (mode == kKeyLoadModeBinary) return 1;
  return std::nullopt;
}

// The pair to load, shared by every key-load object.
struct KeyLoad {
  platform::Mutex mutex;
  // True only while key and ksn hold a complete accepted pair; the getters test it so that the
  // initial zeros are never framed.
  bool ready GUARDED_BY(mutex) = false;
  std::array<uint8_t, kKeyBytes> key GUARDED_BY(mutex){};
  std::array<uint8_t, kKsnBytes> ksn GUARDED_BY(mutex){};
};
KeyLoad& keyLoad() {
  static KeyLoad state;
  return state;
}

}  // namespace

// An empty span returns the seed unchanged, and a result can serve as the seed for further bytes.
uint8_t getsCRC(std::span<const uint8_t> bytes, uint8_t seed) {
  for (uint8_t b : bytes) seed ^= b;
  return seed;
}

std::optional<platform::Bytes> getStatusData() { return frame(kGroupStatus, kSizeStatus, kCommandStatus, {}); }

std::optional<platform::Bytes> getKSNData(int mode, std::span<const uint8_t> bytes) {
  const auto index = modeIndex(mode);
  if (!index || bytes.size() != kKsnFrameBytes) return std::nullopt;
  return frame(kGroupKey, kSizeShort, kCommandKsn[*index], bytes);
}

std::optional<platform::Bytes> getInjectData(int mode, std::span<const uint8_t> bytes) {
  const auto index = modeIndex(mode);
  if (!index || (bytes.size() != kKeyBytes && bytes.size() != kShortKeyBytes)) return std::nullopt;
  // The length check above leaves only 16 or 8 bytes, so the short code here always means an
  // 8-byte key.
  return frame(kGroupKey, bytes.size() == kKeyBytes ? kSizeLong : kSizeShort, kCommandKey[*index], bytes);
}

bool DUV_DUKPT_Lib2::ready_KEY_KSN_ForInject(std::span<const uint8_t> initialKey, std::span<const uint8_t> ksn) {
  KeyLoad& state = keyLoad();
  platform::MutexLock lock(state.mutex);
  // Cleared before the size checks, so a rejected call also withdraws the pair stored earlier.
  state.ready = false;
  if (initialKey.size() != kKeyBytes || ksn.size() != kKsnBytes) return false;
  std::copy(initialKey.begin(), initialKey.end(), state.key.begin());
  std::copy(ksn.begin(), ksn.end(), state.ksn.begin());
  state.ready = true;
  return true;
}

std::optional<platform::Bytes> DUV_DUKPT_Lib2::getData_CMD1() const {
  KeyLoad& state = keyLoad();
  platform::MutexLock lock(state.mutex);
  if (!state.ready) return std::nullopt;
  // These fixed bytes begin with 19, whereas getStatusData() builds a frame beginning with 02; the
  // two are not interchangeable.
  return platform::fromHex(kStatusFrameHex);
}

std::optional<platform::Bytes> DUV_DUKPT_Lib2::getData_CMD2() {
  KeyLoad& state = keyLoad();
  platform::MutexLock lock(state.mutex);
  if (!state.ready) return std::nullopt;
  // Changes the stored KSN itself, which is why the lock must be held here and why this method is
  // not const.
  DUV_UpdateKSN(0, state.ksn);
  return getKSNData(kKeyLoadModeText, std::span<const uint8_t>(state.ksn).first(kKsnFrameBytes));
}

std::optional<platform::Bytes> DUV_DUKPT_Lib2::getData_CMD3() const {
  KeyLoad& state = keyLoad();
  platform::MutexLock lock(state.mutex);
  if (!state.ready) return std::nullopt;
  return getInjectData(kKeyLoadModeText, state.key);
}

// Expects an acknowledgement followed by the same 02 "FF" opening that frame() writes. The size
// test comes first to keep the four reads in range.
bool DUV_DUKPT_Lib2::CheckResponse_ForLoadKeyCMD(std::span<const uint8_t> reply) {
  return reply.size() >= 4 && reply[0] == kACK && reply[1] == kSTX && reply[2] == kFrameMarker &&
         reply[3] == kFrameMarker;
}
bool DUV_DUKPT_Lib2::CheckResponse_CMD1(std::span<const uint8_t> reply) { return CheckResponse_ForLoadKeyCMD(reply); }
bool DUV_DUKPT_Lib2::CheckResponse_CMD2(std::span<const uint8_t> reply) { return CheckResponse_ForLoadKeyCMD(reply); }
bool DUV_DUKPT_Lib2::CheckResponse_CMD3(std::span<const uint8_t> reply) { return CheckResponse_ForLoadKeyCMD(reply); }

std::optional<platform::Bytes> DUV_DUKPT_Lib2::getEnterEncryptionModeCMD(int mode) {
  if (mode != 1 && mode != 2) return std::nullopt;
  // The length 00 04 counts 'S', 'L', 01 and the mode digit, not the checksum or the closing 03.
  platform::Bytes out{kModeHeader, 0x00, 0x04, 'S', 'L', 0x01, static_cast<uint8_t>('0' + mode)};
  // With seed 0 the leading 60 counts too, unlike the outer checksum in frame(). Mode 1 gives 4B,
  // so the command ends 31 4B 03.
  out.push_back(getsCRC(out, 0));
  out.push_back(kETX);
  return out;
}

bool DUV_DUKPT_Lib2::CheckResponse_EnterEncryptionModeCMD(std::span<const uint8_t> reply) {
  return reply.size() >= 5 && reply[0] == kModeHeader && reply[3] == kModeStatusOk1 && reply[4] == kModeStatusOk2;
}

std::optional<platform::Bytes> DUV_DUKPT_Lib2::Decrypt_Data(int mode, std::span<const uint8_t> bdk,
                                                            std::span<const uint8_t> ksn,
                                                            std::span<const uint8_t> data, int length,
                                                            std::span<const uint8_t> iv) {
  // A length below 1 must be refused before the cast, which would turn a negative value into a
  // huge size.
  if (bdk.size() != kKeyBytes || ksn.size() != kKsnBytes || length < 1) return std::nullopt;
  const auto wanted = static_cast<size_t>(length);
  size_t block = 0;
  if (mode == kDukptDecryptTripleDesCbc) {
    block = 8;
    if (iv.size() < block || data.size() < block) return std::nullopt;
  } else if (mode == kDukptDecryptAesCbc) {
    block = 16;
    if (iv.size() < block || data.size() < block || data.size() < wanted) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // The work buffer also takes the zero written after the data.
  const size_t padded = (wanted + block - 1) / block * block;
  // Length 20 rounds up to 24 in mode 1 and 32 in mode 2. The last test is strict because the
  // extra zero needs a place of its own: 511 is the longest length accepted.
  if (data.size() > kMaxWork || padded > kMaxWork || wanted >= kMaxWork) return std::nullopt;
  std::array<uint8_t, kMaxWork> work{};
  std::copy(data.begin(), data.end(), work.begin());
  // Works in place on the copy, so the caller's data stays unchanged; a result of zero or less
  // means failure.
  if (Des_Decryption333(mode, bdk, ksn, work, wanted, iv) <= 0) return std::nullopt;
  // Returns exactly the requested length and drops the rest of the last block: for length 20 in
  // mode 1, the final 4 of 24 bytes.
  return platform::Bytes(work.begin(), work.begin() + length);
}

}  // namespace morvask
