// Command generation and per-channel sending: audio jack, Bluetooth classic, Bluetooth LE (C08 packets for the
// readers that use them), AABB byte stuffing and the command history.
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "drivers/halvek/sdk/channel/audio/CH3_AE_AudioController.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_DictionaryReading.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Encryption_TripleDES_SC.h"
#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "platform/Console.h"

namespace drennik {

using platform::Bytes;
using platform::Dictionary;
using Guard = platform::RecursiveMutexLock;

namespace {

constexpr const char* kAudioPayloadKey = "7E3A05C2D94F1B68A0C7E2559D3F4816";
constexpr const char* kUnstuffedStartUpCommand = "5507003F000003E801CE";
constexpr std::size_t kHistoryLimit = 200;
constexpr std::size_t kHistoryKept = 100;
constexpr int kOldFormatBlockSize = 100;
// Seconds between pieces, used when the dictionary gives no sendNextBlockDelay of zero or more.
constexpr double kOldFormatBlockDelay = 0.12;
// Piece size in bytes, with the delay below in seconds, for accessories that fail
// isConnectedBTv2DeviceWithProtocolOfHALVEK(); the caller's block size and delay are ignored for
// them.
constexpr int kForeignAccessoryPieceSize = 100;
constexpr double kForeignAccessoryDelay = 0.15;
constexpr int kDefaultC08SubDataSize = 80;

std::string sentDebugText(const Bytes& bytes) { return "🔵Sent >>> " + CH3_bytesToHex(bytes); }

}  // namespace

// Every send method calls this so the debug texts describe the latest command alone. The decode
// scope closes before lock_ is taken, so this method does not hold the two together; keep them
// separate to avoid creating a lock order.
void CH3_GenericChannelController::clearSendDebugStrings() {
  {
    DecodeScope d(*this);
    if (auto v = validator()) v->Debug_ReceivedHexString.clear();
  }
  Guard g(lock_);
  if (builder_) builder_->Debug_SendHexString.clear();
}

// --- History ---------------------------------------------------------------------------------------------------

void CH3_GenericChannelController::appendHistory(Dictionary entry) {
  // With history switched off the entry is dropped here, so senders can call this without testing
  // the flag.
  if (!isEnableCommandHistory_.load()) return;
  {
    Guard g(lock_);
    commandHistory_.emplace_back(std::move(entry));
  }
  checkCommandHistorySize();
}

// Trims in bulk instead of on each append: at 200 entries, indexes 100 to 199 are kept and the
// older half goes, so the next trim comes 100 entries later. The size test also keeps both
// iterators within range.
void CH3_GenericChannelController::checkCommandHistorySize() {
  Guard g(lock_);
  if (commandHistory_.size() < kHistoryLimit) return;
  platform::Array kept(commandHistory_.begin() + kHistoryKept, commandHistory_.begin() + kHistoryLimit);
  commandHistory_ = std::move(kept);
}

void CH3_GenericChannelController::clearCommandHistory() {
  Guard g(lock_);
  commandHistory_.clear();
}

platform::Array CH3_GenericChannelController::commandHistory() const {
  Guard g(lock_);
  // The copy is made under the lock, so a caller can walk the result while other threads append or
  // trim.
  return commandHistory_;
}

// --- Shared ----------------------------------------------------------------------------------------------------

Bytes CH3_GenericChannelController::addByteStuffing(const Bytes& data) {
  // Empty input stays empty rather than becoming a bare AA BB pair, which lets callers test for
  // "nothing to send" after stuffing. The start-up command goes out unframed; it is matched as
  // text, so the constant must keep the letter case and spacing that CH3_bytesToHex produces.
  if (data.empty() || CH3_bytesToHex(data) == kUnstuffedStartUpCommand) return data;
  Bytes out;
  // Worst case: each byte needs an escape, plus the two markers.
  out.reserve(data.size() * 2 + 2);
  out.push_back(0xAA);
  for (uint8_t b : data) {
    // AA opens a frame, BB closes it and CC escapes, so any of the three inside the data gets a CC
    // in front. Example: 01 AA 02 becomes AA 01 CC AA 02 BB.
    if (b == 0xAA || b == 0xBB || b == 0xCC) out.push_back(0xCC);
    out.push_back(b);
  }
  out.push_back(0xBB);
  return out;
}

// Reverses the escaping done by addByteStuffing, but expects the body without its outer AA and BB,
// which it would copy through as data. Example: 01 CC AA 02 gives 01 AA 02.
Bytes CH3_GenericChannelController::removeByteStuffing_AABB(const Bytes& body) {
  Bytes out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    // A CC counts as an escape just before AA, BB or CC. One followed by another value, or
    // standing last, is kept as data; the bounds test must come before the look-ahead.
    if (body[i] == 0xCC && i + 1 < body.size() && (body[i + 1] == 0xCC || body[i + 1] == 0xBB || body[i + 1] == 0xAA)) {
      // Stepping over the escaped byte stops it from being read as a new escape: CC CC BB yields
      // CC BB, not a longer chain.
      out.push_back(body[++i]);
    } else {
      out.push_back(body[i]);
    }
  }
  return out;
}

// Takes lock_ itself because it reads builder_, and returns 0 when there is no builder.
int32_t CH3_GenericChannelController::audioWavLength(std::size_t frameLength) const {
  Guard g(lock_);
  if (!builder_) return 0;
  return CH3_AE_CommandGenerator::wavLengthForBytes(builder_->outputFrequency, frameLength);
}

// --- Audio jack ------------------------------------------------------------------------------------------------

void CH3_GenericChannelController::GenerateCommand(uint8_t cCmdID, bool isResend, const Bytes& dataOut) {
  GenerateCommand(cCmdID, isResend, dataOut, 0, nullptr);
}

// Builds the frame under lock_, sizes the tone from the frame length, then starts the tone under a
// second lock. If the signal check fails, or the builder or generator is absent at the start,
// nothing is played, recorded or reported.
void CH3_GenericChannelController::GenerateCommand(uint8_t cCmdID, bool isResend, const Bytes& dataOut,
                                                   int commandFormat, const Dictionary* commandDataDict) {
  clearSendDebugStrings();
  if (!isPassedSignalGenerateChecking()) return;
  CH3_AE_AudioController::sharedController().startPollingUpdateAudioVolume("GenerateCommand");
  const int code = objHVProjectCode_.load();
  Bytes frame;
  {
    Guard g(lock_);
    if (!builder_ || !generator_) return;
    // These cases alone use commandFormat and commandDataDict; for other project codes, and for
    // code 13 with a command other than 0x50, both arguments are ignored.
    if (code == 4 || (code == 13 && cCmdID == 0x50)) {
      frame = builder_->getWholeCommandData(cCmdID, isResend, dataOut, true, true, commandFormat, commandDataDict);
    } else {
      frame = builder_->getWholeCommandData(cCmdID, isResend, dataOut);
    }
  }
  const int32_t wavLength = audioWavLength(frame.size());
  {
    Guard g(lock_);
    // The lock was released after the frame was built, so the generator has to be checked again.
    if (generator_) generator_->GenerateTone_Command(frame, wavLength);
  }
  appendHistory({{"cCmdID", static_cast<int>(cCmdID)}, {"isReceived", false}, {"isResend", isResend}});
  // Raised after the guarded scope has closed, so this method does not hold lock_ while the
  // callback runs.
  TriggerCallback_AudioStateChange(2);
}

// Dictionary form for project code 13. For any other code it returns before touching the debug
// texts.
void CH3_GenericChannelController::GenerateAudioCommand(const Dictionary& dict) {
  if (objHVProjectCode_.load() != 13) return;
  clearSendDebugStrings();
  if (!isPassedSignalGenerateChecking()) return;
  CH3_AE_AudioController::sharedController().startPollingUpdateAudioVolume("GenerateAudioCommand");
  Bytes frame;
  {
    Guard g(lock_);
    if (!builder_) return;
    frame = builder_->getWholeCommandData_C11(dict);
  }
  const int32_t wavLength = audioWavLength(frame.size());
  {
    Guard g(lock_);
    // The isFSK entry selects the generator's last argument: 2 when true, 0 otherwise.
    if (generator_) generator_->GenerateTone_Command(frame, wavLength, CH3_dictBool(dict, "isFSK") ? 2 : 0);
  }
  // History needs both the command ID and the resend flag, so a dictionary lacking either is
  // played but not recorded. The test also guards the dereferences below.
  if (platform::lookup(dict, "apiCommandID") != nullptr && platform::lookup(dict, "isResend") != nullptr) {
    appendHistory({{"cCmdID", *platform::lookup(dict, "apiCommandID")},
                   {"isReceived", false},
                   {"isResend", *platform::lookup(dict, "isResend")}});
  }
  TriggerCallback_AudioStateChange(2);
}

// Lays out payload, FF, a count byte, zero padding and a CRC, then encrypts the result. The length
// must come out as a multiple of 8, the Triple DES block size.
Bytes CH3_GenericChannelController::encryptAudioPayload(const Bytes& payload) {
  Bytes block = payload;
  block.push_back(0xFF);
  // The 3 stands for the FF, count and CRC bytes. p runs from 1 to 8: a 4-byte payload gives p = 1
  // and 8 bytes in total, while a 5-byte payload already fits and still gets p = 8, making 16.
  const std::size_t p = 8 - ((payload.size() + 3) % 8);
  // The count covers what follows it, p zeros plus the CRC byte, so p = 1 is written as 2.
  block.push_back(static_cast<uint8_t>(p + 1));
  block.insert(block.end(), p, 0x00);
  // Computed last because it covers the payload, marker, count and padding; changing any of them
  // afterwards would invalidate it.
  block.push_back(CH3_crc8(block));
  return CH3_Encryption_TripleDES_SC::encrypt_CBC(block, CH3_hexToBytes(kAudioPayloadKey));
}

// Plays a tone followed by a command frame. Unlike GenerateCommand, this form and the one below
// add nothing to the command history.
void CH3_GenericChannelController::GenerateTone_FreqAndCommand(double frequency, double freqPlayTimeInSecond,
                                                               uint8_t cCmdId, bool isResend, const Bytes& dataOut) {
  clearSendDebugStrings();
  if (!isPassedSignalGenerateChecking()) return;
  CH3_AE_AudioController::sharedController().startPollingUpdateAudioVolume("GenerateTone_FreqAndCommand");
  Bytes frame;
  {
    Guard g(lock_);
    if (!builder_) return;
    frame = builder_->getWholeCommandData(cCmdId, isResend, dataOut);
  }
  const int32_t wavLength = audioWavLength(frame.size());
  {
    Guard g(lock_);
    if (generator_) generator_->GenerateTone_FreqAndCommand(frequency, freqPlayTimeInSecond, frame, wavLength);
  }
  TriggerCallback_AudioStateChange(2);
}

void CH3_GenericChannelController::GenerateTone_FreqAndCommand(double frequency, double freqPlayTimeInSecond,
                                                               uint8_t cCmdId, bool isResend, const Bytes& dataOut,
                                                               int commandFormat) {
  clearSendDebugStrings();
  if (!isPassedSignalGenerateChecking()) return;
  CH3_AE_AudioController::sharedController().startPollingUpdateAudioVolume("GenerateTone_FreqAndCommand");
  // Encryption needs both format 2 and project code 0. With another project code, format 2 still
  // reaches the builder but the payload stays as given.
  const bool encrypt = commandFormat == 2 && objHVProjectCode_.load() == 0;
  const Bytes payload = encrypt ? encryptAudioPayload(dataOut) : dataOut;
  Bytes frame;
  {
    Guard g(lock_);
    if (!builder_) return;
    frame = builder_->getWholeCommandData(cCmdId, isResend, payload, true, true, encrypt ? 2 : commandFormat, nullptr);
  }
  const int32_t wavLength = audioWavLength(frame.size());
  {
    Guard g(lock_);
    if (generator_) generator_->GenerateTone_FreqAndCommand(frequency, freqPlayTimeInSecond, frame, wavLength);
  }
  TriggerCallback_AudioStateChange(2);
}

// Plays a bare tone with no command frame, so the debug text holds the frequency rounded to a
// whole number instead of frame bytes.
void CH3_GenericChannelController::GenerateTone_Frequency(double frequency, double playTimeInSecond) {
  clearSendDebugStrings();
  if (!isPassedSignalGenerateChecking()) return;
  CH3_AE_AudioController::sharedController().startPollingUpdateAudioVolume("GenerateTone_Frequency");
  {
    Guard g(lock_);
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", frequency);
    if (builder_) builder_->Debug_SendHexString = text;
    if (generator_) generator_->GenerateTone_Frequency(frequency, playTimeInSecond);
  }
  TriggerCallback_AudioStateChange(2);
}

// Two-tone form; the debug text joins both rounded frequencies, for example "1000 + 2000".
void CH3_GenericChannelController::GenerateTone_Frequency(double frequency1, double playTimeInSecond1,
                                                          double frequency2, double playTimeInSecond2) {
  clearSendDebugStrings();
  if (!isPassedSignalGenerateChecking()) return;
  CH3_AE_AudioController::sharedController().startPollingUpdateAudioVolume("GenerateTone_Frequency");
  {
    Guard g(lock_);
    char text[96];
    std::snprintf(text, sizeof text, "%.0f + %.0f", frequency1, frequency2);
    if (builder_) builder_->Debug_SendHexString = text;
    if (generator_) generator_->GenerateTone_Frequency(frequency1, playTimeInSecond1, frequency2, playTimeInSecond2);
  }
  TriggerCallback_AudioStateChange(2);
}

// --- Bluetooth classic -----------------------------------------------------------------------------------------

bool CH3_GenericChannelController::isBTv2Connected() const {
  // The existence test comes first so that asking about the connection does not call
  // sharedInstance() when there is no instance yet.
  return CH3_BT2_GenericBTv2Controller::hasSharedInstance() &&
         CH3_BT2_GenericBTv2Controller::sharedInstance().isConnectedBTv2Device();
}

// Either passes the caller's bytes through untouched or builds a command for project codes 7 and
// 13. The connection and project code checks belong to the second path.
void CH3_GenericChannelController::sendBTv2Data(const Dictionary& dict) {
  clearSendDebugStrings();
  Bytes bytes;
  if (CH3_dictBool(dict, "isSendBT2DataWithoutCommandProtocol")) {
    isSendBT2DataWithoutCommandProtocol_.store(true);
    bytes = CH3_dictBytes(dict, "apiCommandData");
    Guard g(lock_);
    if (builder_) builder_->Debug_SendHexString = sentDebugText(bytes);
  } else {
    // Stored before the checks below, so even a call they reject leaves the raw mode switched off.
    isSendBT2DataWithoutCommandProtocol_.store(false);
    if (!isBTv2Connected()) {
      platform::Console::log("BTv2 device has not yet been connected to the App.");
      return;
    }
    const int code = objHVProjectCode_.load();
    if (code != 13 && code != 7) {
      platform::Console::logf("Do not yet implemented this part for other HVProjectCode: %d", code);
      return;
    }
    const std::string id = CH3_dictString(dict, "apiCommandID");
    Guard g(lock_);
    if (!builder_) return;
    // Command 55 carries bytes the caller has already prepared, so they skip both the builder and
    // the stuffing. Command 50 is built and stuffed; other IDs are built and sent without
    // stuffing.
    if (id == "55") {
      bytes = CH3_dictBytes(dict, "apiCommandData");
      builder_->Debug_SendHexString = sentDebugText(bytes);
    } else if (id == "50") {
      bytes = addByteStuffing(builder_->getWholeCommandData_C11(dict));
      builder_->Debug_SendHexString = sentDebugText(bytes);
    } else {
      bytes = builder_->getWholeCommandData_C11(dict);
    }
  }
  if (bytes.empty()) return;
  // A missing or negative block size is passed on as -2, while zero and above are kept: -1 becomes
  // -2 and 512 stays 512.
  const int64_t blockSize = platform::integerFor(dict, "BT2ChannelBlockSize").value_or(-2);
  CH3_BT2_GenericBTv2Controller::sharedInstance().sendBTv2Data(bytes, blockSize >= 0 ? static_cast<int32_t>(blockSize) : -2);
  TriggerCallback_AudioStateChange(2);
}

// Builds the frame from separate dictionary fields and sends it in timed pieces, where
// sendBTv2Data hands its bytes over in a single call.
void CH3_GenericChannelController::sendBTv2Data_OldCmdFormat(const Dictionary& dict) {
  clearSendDebugStrings();
  if (!isBTv2Connected()) return;
  const auto cCmdID = static_cast<uint8_t>(CH3_dictNumber(dict, "cCmdID"));
  const bool isResend = CH3_dictBool(dict, "isResend");
  Bytes frame;
  {
    Guard g(lock_);
    if (!builder_) return;
    frame = builder_->getWholeCommandData(cCmdID, isResend, CH3_dictBytes(dict, "data"), false, false);
  }
  const int code = objHVProjectCode_.load();
  // Must run on the whole frame before it is cut, so that the AA and BB markers surround the
  // complete command and not each piece.
  if ((code == 7 || code == 13) && cCmdID != 0x55) frame = addByteStuffing(frame);
  if (frame.empty()) return;
  double delay = kOldFormatBlockDelay;
  // Zero is a valid override; a missing or negative value leaves the default in place.
  if (auto v = platform::doubleFor(dict, "sendNextBlockDelay"); v && *v >= 0) delay = *v;
  sendBTv2DataByBlock(frame, kOldFormatBlockSize, static_cast<float>(delay));
  // For a frame longer than one piece, this records that the pieces were queued, since they go out
  // later from the run loop.
  appendHistory({{"cCmdID", static_cast<int>(cCmdID)},
                 {"isReceived", false},
                 {"isResend", isResend},
                 {"isSentAck", cCmdID == 0xF1}});
  TriggerCallback_AudioStateChange(2);
}

// Data that fits in one piece is sent at once. Longer data is cut up and all pieces are scheduled
// in one pass, so the current thread's run loop must keep running for them to leave.
void CH3_GenericChannelController::sendBTv2DataByBlock(const Bytes& data, int blockSize, float sendNextBlockDelay) {
  int pieceSize = kForeignAccessoryPieceSize;
  double delay = kForeignAccessoryDelay;
  if (isConnectedBTv2DeviceWithProtocolOfHALVEK()) {
    pieceSize = blockSize;
    delay = sendNextBlockDelay;
  }
  // A piece size of zero or less would never cut the data; send in default pieces instead.
  if (pieceSize <= 0) pieceSize = kForeignAccessoryPieceSize;
  if (delay < 0) delay = kForeignAccessoryDelay;
  if (data.size() <= static_cast<std::size_t>(pieceSize)) {
    CH3_BT2_GenericBTv2Controller::sharedInstance().sendBTv2Data(data, blockSize);
    return;
  }
  // The delayed tasks capture this, so each checks the token first and does nothing if the
  // controller has gone by then.
  std::weak_ptr<bool> alive = aliveToken();
  // Counting from 1 makes the first piece wait too. With 250 bytes, pieces of 100 and a delay of
  // 0.12, pieces of 100, 100 and 50 bytes fall due at 0.12, 0.24 and 0.36 seconds.
  int k = 1;
  for (std::size_t at = 0; at < data.size(); at += static_cast<std::size_t>(pieceSize), ++k) {
    const std::size_t n = std::min(static_cast<std::size_t>(pieceSize), data.size() - at);
    Bytes piece(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + n));
    platform::RunLoop::current().postAfter(
        platform::fromSeconds(delay * k),
        [this, alive, piece = std::move(piece)] {
          if (!alive.expired()) performSelector_sendBTv2Data(piece);
        },
        {this, "performSelector_sendBTv2Data:"});
  }
}

void CH3_GenericChannelController::performSelector_sendBTv2Data(const Bytes& data) {
  CH3_BT2_GenericBTv2Controller::sharedInstance().sendBTv2Data(data, -1);
}

// --- Bluetooth LE ----------------------------------------------------------------------------------------------

uint8_t CH3_GenericChannelController::calculateC08_BleChecksum(const Bytes& data, int length) {
  // Two's complement checksum: adding it to the summed bytes gives zero in the low eight bits. F0
  // 02 01 02 sums to F5, so the result is 0B.
  unsigned sum = 0;
  // A length of zero or less sums nothing, and one beyond the data is cut back to its size.
  const std::size_t n = length <= 0 ? 0 : std::min(data.size(), static_cast<std::size_t>(length));
  for (std::size_t i = 0; i < n; ++i) sum += data[i];
  // The outer mask matters when the low byte of the sum is 0: 0x100 then becomes 0.
  return static_cast<uint8_t>((0x100 - (sum & 0xFF)) & 0xFF);
}

// Drops the frame's first byte and turns the rest into checksummed packets. A body starting with
// F1 becomes one packet; others are split into pieces, each with an F0 and length header.
std::vector<Bytes> CH3_GenericChannelController::repackageForC08_BLE_Array(const Bytes& frame) {
  std::vector<Bytes> packets;
  if (frame.size() < 2) return packets;  // no body: nothing to send
  const Bytes body(frame.begin() + 1, frame.end());
  if (body[0] == 0xF1) {
    // The body's last byte is replaced by the C08 checksum: frame AA F1 01 99 becomes packet F1 01
    // 0E.
    Bytes packet(body.begin(), body.end() - 1);
    packet.push_back(calculateC08_BleChecksum(packet, static_cast<int>(packet.size())));
    packets.push_back(std::move(packet));
    return packets;
  }
  // The piece length travels in one byte.
  int size = subDataSizeInBle_.load();
  if (size < 1) size = kDefaultC08SubDataSize;
  size = std::min(size, 255);
  // A 200-byte body at the default size gives pieces of 80, 80 and 40 bytes, so packets of 83, 83
  // and 43 once the header and checksum are added.
  for (std::size_t at = 0; at < body.size(); at += static_cast<std::size_t>(size)) {
    const std::size_t n = std::min(static_cast<std::size_t>(size), body.size() - at);
    Bytes packet;
    packet.reserve(n + 3);
    packet.push_back(0xF0);
    packet.push_back(static_cast<uint8_t>(n));
    for (std::size_t i = at; i < at + n; ++i) packet.push_back(body[i]);
    // The sum includes the F0 and the length byte, so it has to be taken after both are in place.
    packet.push_back(calculateC08_BleChecksum(packet, static_cast<int>(packet.size())));
    packets.push_back(std::move(packet));
  }
  return packets;
}

// Blocks the caller until the writing flag clears, the link drops or the timeout passes, while
// still running the current run loop. Other handlers can therefore run in the middle of a send,
// and the callers here enter it without holding lock_.
void CH3_GenericChannelController::waitForWriteConfirmation(double slice) {
  auto& loop = platform::RunLoop::current();
  const auto deadline = platform::now() + platform::fromSeconds(kWriteConfirmationTimeout);
  auto& bt4 = CH3_BT4_GenericBTv4Controller::sharedInstance();
  while (isWritingValueBlock_.load() && bt4.isConnectedBTv4Device()) {
    if (platform::now() >= deadline) {
      platform::Console::log("BTv4 write confirmation timed out");
      // Cleared so that a write that was never confirmed does not leave the controller marked as
      // busy.
      isWritingValueBlock_.store(false);
      return;
    }
    // The slice limits how long one pass waits before the flag, link and deadline are looked at
    // again.
    loop.runOnce(platform::fromSeconds(slice));
  }
}

void CH3_GenericChannelController::sendBTv4Data(const Dictionary& dict) {
  clearSendDebugStrings();
  auto& bt4 = CH3_BT4_GenericBTv4Controller::sharedInstance();
  if (!bt4.isConnectedBTv4Device()) return;
  if (CH3_dictBool(dict, "isSendBT4DataWithoutCommandProtocol")) {
    platform::Console::log("isSendBT4DataWithoutCommandProtocol == YES");
    // Raw mode hands over the caller's dictionary whole, without the project code check or the
    // builder.
    bt4.sendBTv4DataWithDict(dict);
    TriggerCallback_AudioStateChange(2);
    return;
  }
  const int code = objHVProjectCode_.load();
  if (code != 13 && code != 7) {
    platform::Console::logf("Do not yet implemented this part for other HVProjectCode: %d", code);
    return;
  }
  const std::string id = CH3_dictString(dict, "apiCommandID");
  Bytes bytes;
  {
    Guard g(lock_);
    if (!builder_) return;
    if (id == "55") {
      bytes = CH3_dictBytes(dict, "apiCommandData");
      builder_->Debug_SendHexString = sentDebugText(bytes);
    } else {
      bytes = builder_->getWholeCommandData_C11(dict);
      if (id == "50") {
        bytes = addByteStuffing(bytes);
        const std::string hex = CH3_bytesToHex(bytes);
        builder_->Debug_SendHexString = sentDebugText(bytes) + " (" + hex + ")";
      }
    }
  }
  if (bytes.empty()) return;
  Dictionary send{{"data", bytes}};
  // Copies just the options the caller supplied, leaving absent ones out of the dictionary instead
  // of inventing values for them.
  for (const char* key : {"isWithResponse", "BT4ChannelBlockSize", "writeValueDelay"}) {
    if (const platform::Value* v = platform::lookup(dict, key)) send[key] = *v;
  }
  bt4.sendBTv4DataWithDict(send);
  TriggerCallback_AudioStateChange(2);
}

void CH3_GenericChannelController::sendBTv4Data(uint8_t cCmdID, bool isResend, const Bytes& dataOut) {
  sendBTv4Data(cCmdID, isResend, dataOut, 0, true, nullptr);
}

// The project code picks the route: 11 sends C08 packets one by one, 12 sends the whole frame and
// waits, and others go through the dictionary call. isWithResponse takes effect on that last route
// alone.
void CH3_GenericChannelController::sendBTv4Data(uint8_t cCmdID, bool isResend, const Bytes& dataOut,
                                                int commandFormat, bool isWithResponse,
                                                const Dictionary* commandDataDict) {
  clearSendDebugStrings();
  auto& bt4 = CH3_BT4_GenericBTv4Controller::sharedInstance();
  if (!bt4.isConnectedBTv4Device()) return;
  Bytes frame;
  {
    Guard g(lock_);
    if (!builder_) return;
    frame = builder_->getWholeCommandData(cCmdID, isResend, dataOut, false, false, commandFormat, commandDataDict);
  }
  const int code = objHVProjectCode_.load();
  if (code == 11) {
    // Reported before sending on this route and the next, because the waits below can hold this
    // method for some time.
    TriggerCallback_AudioStateChange(2);
    for (const Bytes& packet : repackageForC08_BLE_Array(frame)) {
      // Has to be set before the write; set afterwards, it could overwrite a confirmation that had
      // already arrived and force a wait until the timeout.
      isWritingValueBlock_.store(true);
      bt4.sendBTv4Data(packet);
      if (writeResponseMode_.load() == 0) waitForWriteConfirmation(0.005);
      // Once the link is lost the remaining packets are abandoned.
      if (!bt4.isConnectedBTv4Device()) break;
    }
  } else if (code == 12) {
    TriggerCallback_AudioStateChange(2);
    isWritingValueBlock_.store(true);
    bt4.sendBTv4Data(frame);
    waitForWriteConfirmation(0.2);
  } else {
    if ((code == 7 || code == 13) && cCmdID != 0x55) frame = addByteStuffing(frame);
    Dictionary send{{"data", frame}, {"isWithResponse", isWithResponse}};
    if (commandDataDict != nullptr) {
      for (const char* key : {"BT4ChannelBlockSize", "writeValueDelay"}) {
        if (const platform::Value* v = platform::lookup(*commandDataDict, key)) send[key] = *v;
      }
    }
    bt4.sendBTv4DataWithDict(send);
  }
  if (frame.empty()) return;
  appendHistory({{"cCmdID", static_cast<int>(cCmdID)}, {"isReceived", false}, {"isResend", isResend}});
  if (code == 11) {
    // Matches a single byte 01, or nine bytes starting with 07. The size tests come first, so
    // empty data is never indexed and gives false.
    const bool ackOrStart = dataOut.size() == 1 ? dataOut[0] == 0x01 : (dataOut.size() == 9 && dataOut[0] == 0x07);
    // The connection is tested again because it may have dropped during the packet loop.
    if (bt4.isConnectedBTv4Device() && cCmdID == 0xF1 && ackOrStart) {
      if (auto* d = BTv4ScanAndConnectionDelegate()) d->onBTv4DidWriteData();
    }
  } else if (code != 12) {
    TriggerCallback_AudioStateChange(2);
  }
}

// --- USB -------------------------------------------------------------------------------------------------------

void CH3_GenericChannelController::sendUsbData(const Dictionary& /*dict*/) { clearSendDebugStrings(); }

void CH3_GenericChannelController::sendUsbData(uint8_t /*cCmdID*/, bool /*isResend*/, const Bytes& /*dataOut*/,
                                               int /*commandFormat*/, bool /*isWithResponse*/,
                                               const Dictionary* /*commandDataDict*/) {
  clearSendDebugStrings();
}

}  // namespace drennik
