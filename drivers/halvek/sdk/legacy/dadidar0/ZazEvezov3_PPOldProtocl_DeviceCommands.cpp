// The operations outside the card transaction: device information, terminal settings, direct ICC access, update
// blocks, keys, the CA public key store and EMV reports, bulk encryption in blocks, and the power-off command.
#include <cstdio>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_TlvCodec.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_FormatProtocol.h"
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_MainController.h"
#include "platform/Hex.h"

namespace drennik {

using namespace dadidar0;

namespace {

// Leads the payload of the requests below, except the APDU and key injection commands, which begin
// with their own data, and the power-off command, which carries none.
constexpr uint8_t kRequestByte = 0x10;
// A block of a multi-block transfer carries 240 bytes; its count travels in one byte.
constexpr std::size_t kBlockHexDigits = 480;
// 255 blocks of 480 digits make 122,400 digits, or 61,200 bytes, the largest transfer
// startBlockTransfer accepts.
constexpr std::size_t kMaxBlocks = 255;
// A terminal-setting TLV fits 120 bytes.
constexpr std::size_t kMaxTerminalSettingDigits = 240;
// Exclusive bound: 65535 is the largest length that fits the two bytes sent ahead of the APDU.
constexpr int64_t kMaxApduLength = 65536;
// Session key block: A8 00 01 01, L, index, encrypted key, check value.
constexpr const char* kSessionKeyBlockHeader = "A8000101";
// Tag whose value injectSessionKey takes out of the caller's ready-made TLV.
constexpr const char* kSessionKeyDataTag = "DF827D";

constexpr const char* kTlvEmpty = "ErrorType_InvalidInput_InputValueOutOfRange: TLV is empty.";
constexpr const char* kTlvTooLong = "ErrorType_InvalidInput_InputValueOutOfRange: Max TLV length is 120 bytes.";
constexpr const char* kInvalidHex = "ErrorType_InvalidInput_InvalidDataFormat: Invalid hex format.";
constexpr const char* kInvalidApdu =
    "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid APDU length.";
constexpr const char* kEncryptTooLong = "ErrorType_InvalidInput_InvalidDataFormat: Data is too long.";
constexpr const char* kCapkTooLong = "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat: Data is too long.";

// Puts the request byte in front of the data. Empty data gives a payload of that one byte.
platform::Bytes withRequestByte(const platform::Bytes& rest) {
  platform::Bytes payload{kRequestByte};
  payload.insert(payload.end(), rest.begin(), rest.end());
  return payload;
}

// Gives two uppercase digits for the low byte, so 5 becomes "05".
std::string hex2(unsigned value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", value & 0xFFU);
  return buf;
}

// Cuts hexadecimal text into blocks of 480 digits, the last one taking the rest (empty text: one empty block).
platform::Array cutIntoBlocks(const std::string& hex) {
  platform::Array blocks;
  std::size_t position = 0;
  // The test comes after the cut, which is what gives empty text its one empty block. 1000 digits
  // give blocks of 480, 480 and 40, while exactly 480 give one block and no empty second one.
  do {
    blocks.emplace_back(hex.substr(position, kBlockHexDigits));
    position += kBlockHexDigits;
  } while (position < hex.size());
  return blocks;
}

}  // namespace

// The payload reaches the sender through the shared record, not as an argument, so the record must
// be filled before the call. The inner scope releases the lock first, because the sending step
// runs outside it.
void ZazEvezov3_PPOldProtocl_MainController::setCommandInFlightAndSend(const std::string& cmdName, const Bytes& payload) {
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    r.currCmdName = cmdName;
    // A name with no identifier is stored as 0, the value the record uses for nothing to send.
    r.currCmdID = ZazEvezov3_PPOldProtocl_FormatProtocol::getCmdIdByCmdName(cmdName).value_or(0);
    r.currCmdData = payload;
  }
  GenerateCommandUsingTempDataWithIsResendStatus(false);
}

// --- Device information and terminal settings -------------------------------------------------------------------

void ZazEvezov3_PPOldProtocl_MainController::getDeviceInfo() {
  testStateWithTimer();
  sendCommand(kCmdSet_GetDeviceInfo_0x08, {kRequestByte}, true);
}

// The controller state is checked before the input. An empty tag is error 53 and text that is not
// hexadecimal is error 54; the command history is cleared only after both tests, so a rejected tag
// leaves it untouched.
void ZazEvezov3_PPOldProtocl_MainController::readTerminalSetting(const std::string& tag) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_ReadTerminalSetting_0x48)) return;
  if (tag.empty()) return reportError(53, kTlvEmpty);
  const auto bytes = platform::fromHex(tag);
  if (!bytes) return reportError(54, kInvalidHex);
  CH3_GenericChannelController::sharedController().clearCommandHistory();
  setCommandInFlightAndSend(kCmdSet_ReadTerminalSetting_0x48, withRequestByte(*bytes));
}

void ZazEvezov3_PPOldProtocl_MainController::updateTerminalSetting(const std::string& tlv) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_UpdateTerminalSetting_0x46)) return;
  if (tlv.empty()) return reportError(53, kTlvEmpty);
  // The length is measured in digits, before conversion: 240 digits are the allowed 120 bytes, and
  // 242 are refused with error 53.
  if (tlv.size() > kMaxTerminalSettingDigits) return reportError(53, kTlvTooLong);
  const auto bytes = platform::fromHex(tlv);
  if (!bytes) return reportError(54, kInvalidHex);
  CH3_GenericChannelController::sharedController().clearCommandHistory();
  setCommandInFlightAndSend(kCmdSet_UpdateTerminalSetting_0x46, withRequestByte(*bytes));
}

// --- ICC and APDU -----------------------------------------------------------------------------------------------

void ZazEvezov3_PPOldProtocl_MainController::powerOnIcc() { sendCommand(kCmdSet_PowerOnIcc_0x26, {kRequestByte}); }

// The answer comes back as 0x29, where a status byte of 0 means success.
void ZazEvezov3_PPOldProtocl_MainController::powerOffIcc() { sendCommand(kCmdSet_PowerOffIcc_0x28, {kRequestByte}); }

// The length field is the caller's: the reader takes it as given (ISO 7816-4 Lc/Le framing is its business).
void ZazEvezov3_PPOldProtocl_MainController::sendApdu(const std::string& apdu, int64_t apduLength) {
  const auto bytes = platform::fromHex(apdu);
  // Here the input is judged before the controller state, so a bad length or bad hexadecimal text
  // is reported as error 54 whatever the state is. The range test also keeps the two casts below
  // from losing bits.
  if (apduLength < 0 || apduLength >= kMaxApduLength || !bytes) return reportError(54, kInvalidApdu);
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_APDU_Send_0x78)) return;
  // The length goes out high byte first: 260 becomes 01 04.
  Bytes payload{static_cast<uint8_t>(apduLength >> 8), static_cast<uint8_t>(apduLength & 0xFF)};
  payload.insert(payload.end(), bytes->begin(), bytes->end());
  {
    platform::MutexLock g(lock_);
    // The reply handler reads this flag to choose its callback. Left true from an earlier padded
    // request, it would send this plain answer to the padded callback.
    record().isSendApduWithPkcs7 = false;
  }
  setCommandInFlightAndSend(kCmdSet_APDU_Send_0x78, payload);
}

// The bytes go out as the caller gave them behind a length of 00 00; no padding is added here.
// What sets this request apart for the reply handler is the flag in the record.
void ZazEvezov3_PPOldProtocl_MainController::sendApduWithPkcs7Padding(const std::string& apdu) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_APDU_Send_0x78)) return;
  const auto bytes = platform::fromHex(apdu);
  if (!bytes) return reportError(54, kInvalidApdu);
  {
    platform::MutexLock g(lock_);
    // Must be set before the command is sent, since the reply handler consults it when the answer
    // arrives.
    record().isSendApduWithPkcs7 = true;
  }
  Bytes payload{0x00, 0x00};
  payload.insert(payload.end(), bytes->begin(), bytes->end());
  setCommandInFlightAndSend(kCmdSet_APDU_Send_0x78, payload);
}

// --- Update blocks and keys -------------------------------------------------------------------------------------

void ZazEvezov3_PPOldProtocl_MainController::dadiDar0Ota(const std::string& hexData) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_OTA_0x90)) return;
  const auto bytes = platform::fromHex(hexData);
  if (!bytes) return reportError(54, kInvalidHex);
  setCommandInFlightAndSend(kCmdSet_OTA_0x90, withRequestByte(*bytes));
}

void ZazEvezov3_PPOldProtocl_MainController::keyInjection(const std::string& key) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_KeyInjection_0x90)) return;
  const auto bytes = platform::fromHex(key);
  if (!bytes) return reportError(54, kInvalidHex);
  // Unlike an update block, the key goes out without the leading request byte.
  setCommandInFlightAndSend(kCmdSet_KeyInjection_0x90, *bytes);
}

// Takes the key in one of two forms. If the dictionary has "data", the block is the value of tag
// DF827D inside it; otherwise the block is assembled from "encSK", "kcv" and "index". The form
// also decides the command name, which is why it is settled before the state check.
void ZazEvezov3_PPOldProtocl_MainController::injectSessionKey(const Dictionary& keys) {
  const platform::Value* data = platform::lookup(keys, "data");
  const std::string cmdName = data ? kCmdSet_InjectSessionKeyWithData_0xA2 : kCmdSet_InjectSessionKey_0x90;
  if (!isPassedCheckingBeforeSendCommand(cmdName)) return;
  std::optional<Bytes> block;
  if (data) {
    block = CH3_UtilityController::sharedController().getTlvData(kSessionKeyDataTag, *data);
  } else {
    // Missing entries do not stop the request: the texts default to empty and the index to 0.
    const std::string encSK = platform::stringFor(keys, "encSK").value_or("");
    const std::string kcv = platform::stringFor(keys, "kcv").value_or("");
    const auto index = static_cast<unsigned>(platform::integerFor(keys, "index").value_or(0));
    // L counts the bytes after itself: key, check value and one for the index. A 16-byte key with
    // a 3-byte check value gives 16 + 3 + 1 = 20, so the block starts A8 00 01 01 14.
    const auto L = static_cast<unsigned>(encSK.size() / 2 + kcv.size() / 2 + 1);
    block = platform::fromHex(kSessionKeyBlockHeader + hex2(L) + hex2(index) + encSK + kcv);
  }
  // Both forms meet here, so a block that could not be obtained is reported as error 54 whichever
  // form was used.
  if (!block) return reportError(54, kInvalidHex);
  setCommandInFlightAndSend(cmdName, withRequestByte(*block));
}

void ZazEvezov3_PPOldProtocl_MainController::keyExchange(const std::optional<Bytes>& data) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_keyExchange_0xA0)) return;
  // Without data the exchange still goes out, with the request byte alone as its payload.
  setCommandInFlightAndSend(kCmdSet_keyExchange_0xA0, withRequestByte(data.value_or(Bytes{})));
}

// --- CA public keys and EMV reports -----------------------------------------------------------------------------

void ZazEvezov3_PPOldProtocl_MainController::getCAPKList() { sendCommand(kCmdSet_CAPK_getCAPKList_0x6E, {kRequestByte}); }

// The answer may come in several numbered parts, which capkPart on the reply side joins before
// delivering.
void ZazEvezov3_PPOldProtocl_MainController::getCAPKDetail(const Bytes& payload) {
  sendCommand(kCmdSet_CAPK_getCAPKDetail_0x64, withRequestByte(payload));
}

void ZazEvezov3_PPOldProtocl_MainController::findCAPKLocation(const Bytes& payload) {
  sendCommand(kCmdSet_CAPK_findCAPKLocation_0x66, withRequestByte(payload));
}

void ZazEvezov3_PPOldProtocl_MainController::getEmvReportList() {
  sendCommand(kCmdSet_CAPK_getEmvReportList_0x6A, {kRequestByte});
}

void ZazEvezov3_PPOldProtocl_MainController::getEmvReport(const Bytes& payload) {
  sendCommand(kCmdSet_CAPK_getEmvReport_0x6C, withRequestByte(payload));
}

// --- Transfers in blocks ----------------------------------------------------------------------------------------

bool ZazEvezov3_PPOldProtocl_MainController::startBlockTransfer(const std::string& cmdName, const std::string& hex,
                                                                const char* tooLong) {
  if (!isPassedCheckingBeforeSendCommand(cmdName)) return false;
  // This limit is what lets the block count fit the single byte that sendBlock writes.
  if (hex.size() > kMaxBlocks * kBlockHexDigits) {
    reportState(cmdName == kCmdSet_encryptData_0x42 ? "encryptData:" : "updateCAPK:", 1);
    reportError(54, tooLong);
    return false;
  }
  // Blocks are cut from the text as digits; anything else could not reach the reader intact.
  if (!hex.empty() && !platform::fromHex(hex)) {
    reportError(54, kInvalidHex);
    return false;
  }
  // Encryption and the CA public key update share this array and index, so starting one transfer
  // discards the blocks of the other. The lock is held until return, so no reader sees a new index
  // with old blocks.
  platform::MutexLock g(lock_);
  auto& r = record();
  r.tempEncryptDataResult.clear();
  // Number of the block whose answer is awaited, counted from 1. The encryption reply handler
  // moves on only when the reader's number matches it.
  r.currSendEncryptDataIndex = 1;
  r.tempEncryptDataInputArray = cutIntoBlocks(hex);
  return true;
}

// Builds [request byte, block count, block number, data] from the stored blocks. For 1000 digits
// the second block starts 10 03 02 and carries 240 bytes.
void ZazEvezov3_PPOldProtocl_MainController::sendBlock(const std::string& cmdName, int blockNumber) {
  Bytes payload;
  {
    platform::MutexLock g(lock_);
    const auto& blocks = record().tempEncryptDataInputArray;
    // A number outside the stored blocks is dropped without an error. This happens at the normal
    // end of an encryption: the answer to block 3 of 3 makes the reply handler ask for block 4,
    // which stops here.
    if (blockNumber < 1 || static_cast<std::size_t>(blockNumber) > blocks.size()) return;
    const auto data = platform::fromHex(blocks[static_cast<std::size_t>(blockNumber) - 1].asString().value_or(""));
    if (!data) return;
    payload = {kRequestByte, static_cast<uint8_t>(blocks.size()), static_cast<uint8_t>(blockNumber)};
    payload.insert(payload.end(), data->begin(), data->end());
  }
  // Called after the scope above has released the lock, because it takes the same lock itself.
  setCommandInFlightAndSend(cmdName, payload);
}

void ZazEvezov3_PPOldProtocl_MainController::encryptData(const std::string& data) {
  if (startBlockTransfer(kCmdSet_encryptData_0x42, data, kEncryptTooLong)) sendCommand_encryptData(1);
}

// encryptData calls this for block 1; the reply handler calls it for each following block once the
// one before has been answered.
void ZazEvezov3_PPOldProtocl_MainController::sendCommand_encryptData(int blockNumber) {
  sendBlock(kCmdSet_encryptData_0x42, blockNumber);
}

void ZazEvezov3_PPOldProtocl_MainController::updateCAPK(const Bytes& data) {
  // The bytes are turned into digits so that both kinds of transfer share one length check and one
  // cutter.
  if (startBlockTransfer(kCmdSet_CAPK_updateCAPK_0x68, CH3_UtilityController::NSDataToHexString(data), kCapkTooLong)) {
    sendCommand_updateCAPK(1);
  }
}

void ZazEvezov3_PPOldProtocl_MainController::sendCommand_updateCAPK(int blockNumber) {
  sendBlock(kCmdSet_CAPK_updateCAPK_0x68, blockNumber);
}

// --- Link -------------------------------------------------------------------------------------------------------

void ZazEvezov3_PPOldProtocl_MainController::BTv4PowerOff() { sendCommand(kCmdSet_PowerOff_0x34, {}); }

// --- Helpers ----------------------------------------------------------------------------------------------------

platform::Dictionary ZazEvezov3_PPOldProtocl_MainController::decodeTlv(const std::string& tlv) {
  return CH3_TlvCodec::decodeTlv(tlv);
}

platform::Dictionary ZazEvezov3_PPOldProtocl_MainController::convertTlvHexStringToDict(const std::string& tlv) {
  return CH3_TlvCodec::convertTlvHexStringToDict(tlv);
}

// Keeps the low 32 bits and writes them high byte first: 258 gives 00 00 01 02, and -1 gives FF FF
// FF FF.
platform::Bytes ZazEvezov3_PPOldProtocl_MainController::longIntToNSData(int64_t value) {
  const auto v = static_cast<uint32_t>(value);
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// Appends tag, length and value, with tag and length in two bytes each, high byte first. Tag
// 0x0102 with "AABB" adds 01 02 00 02 AA BB.
bool ZazEvezov3_PPOldProtocl_MainController::appendTagDataToCmdDataWithTagId(uint16_t tagId, Bytes& cmdData,
                                                                             const std::string& hexString) {
  const auto value = platform::fromHex(hexString);
  // Both failures are caught before the first insert, so cmdData is unchanged when the result is
  // false. The size limit is what the two-byte length can express.
  if (!value || value->size() > 0xFFFF) return false;
  const auto n = static_cast<uint16_t>(value->size());
  cmdData.insert(cmdData.end(), {static_cast<uint8_t>(tagId >> 8), static_cast<uint8_t>(tagId & 0xFF),
                                 static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n & 0xFF)});
  cmdData.insert(cmdData.end(), value->begin(), value->end());
  return true;
}

int ZazEvezov3_PPOldProtocl_MainController::countOccurencesOfString(const std::string& text,
                                                                   const std::string& searchString) {
  return CH3_UtilityController::sharedController().countOccurencesOfString(text, searchString);
}

}  // namespace drennik
