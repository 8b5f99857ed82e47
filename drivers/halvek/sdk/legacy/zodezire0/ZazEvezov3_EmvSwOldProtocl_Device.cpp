// The device and maintenance commands: reader information and presence, terminal settings, ICC access, key
// serial number, CA public keys, EMV reports, identity verification, and data sent in blocks.
#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"
#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_FormatProtocol.h"
#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_MainController.h"
#include "platform/Hex.h"

namespace drennik {

using namespace zodezire0;

namespace {
CH3_GenericChannelController& channel() { return CH3_GenericChannelController::sharedController(); }
uint8_t volumeByte() { return CH3_UtilityController::getVolumeByteByIPhoneModelNumber(); }

// A block carries 240 bytes; a count byte limits a send to 255 blocks.
constexpr std::size_t kBlockCharacters = 480;
constexpr std::size_t kMaxBlocks = 255;
constexpr const char* kInvalidApduLength =
    "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid APDU length.";
constexpr const char* kInvalidHex = "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid hex format.";

// Builds a new payload with the volume byte in front: data 9F 1A is sent as volume, 9F, 1A.
platform::Bytes withVolume(const platform::Bytes& data) {
  platform::Bytes out{volumeByte()};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}
}  // namespace

// Shows the pattern shared by the longer commands here: check that sending is allowed, build the
// payload, store the command under the lock, then generate it once the lock is released. A refused
// check leaves the command history and the record untouched.
void ZazEvezov3_EmvSwOldProtocl_MainController::getDeviceInfo() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_GetDeviceInfo_0x08)) return;
  Bytes payload;
  appendAdditionalDataByte(payload, 0x00, kCmdSet_GetDeviceInfo_0x08);
  channel().clearCommandHistory();
  {
    platform::MutexLock g(lock_);
    prepareCommand(kCmdSet_GetDeviceInfo_0x08, payload);
  }
  GenerateCommandUsingTempDataWithIsResendStatus(false);
}

void ZazEvezov3_EmvSwOldProtocl_MainController::isDeviceHere() {
  {
    // The flag is set before the request goes out. The scope ends before getDeviceInfo, which
    // takes the same lock itself.
    platform::MutexLock g(lock_);
    record().getDeviceInfoFlag_isDeviceHere = true;
  }
  getDeviceInfo();
}

void ZazEvezov3_EmvSwOldProtocl_MainController::readTerminalSetting(const std::string& tlv) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_ReadTerminalSetting_0x48)) return;
  // Must stay ahead of the conversion below, which dereferences the result of fromHex without
  // testing it.
  if (!checkHexInput(tlv, false)) return;
  channel().clearCommandHistory();
  {
    platform::MutexLock g(lock_);
    prepareCommand(kCmdSet_ReadTerminalSetting_0x48, withVolume(*platform::fromHex(tlv)));
  }
  GenerateCommandUsingTempDataWithIsResendStatus(false);
}

void ZazEvezov3_EmvSwOldProtocl_MainController::updateTerminalSetting(const std::string& tlv) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_UpdateTerminalSetting_0x46)) return;
  // As in readTerminalSetting, the dereference below relies on this check having passed.
  if (!checkHexInput(tlv, false)) return;
  channel().clearCommandHistory();
  {
    platform::MutexLock g(lock_);
    prepareCommand(kCmdSet_UpdateTerminalSetting_0x46, withVolume(*platform::fromHex(tlv)));
  }
  GenerateCommandUsingTempDataWithIsResendStatus(false);
}

void ZazEvezov3_EmvSwOldProtocl_MainController::powerOnIcc() {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_PowerOnIcc_0x26)) return;
  {
    platform::MutexLock g(lock_);
    // Cleared in the same lock hold that prepares the command, so no other holder of the lock sees
    // one change without the other.
    record().ignoreCmdArray.clear();
    prepareCommand(kCmdSet_PowerOnIcc_0x26, {volumeByte()});
  }
  GenerateCommandUsingTempDataWithIsResendStatus(false);
}

void ZazEvezov3_EmvSwOldProtocl_MainController::powerOffIcc() { sendCommand(kCmdSet_PowerOffIcc_0x28, {volumeByte()}); }

void ZazEvezov3_EmvSwOldProtocl_MainController::sendApdu(const std::string& apdu, int64_t apduLength) {
  // The length must fit in two bytes. The input is tested before the sending check, so a malformed
  // APDU is reported even when no command could be sent.
  if (apduLength < 0 || apduLength >= 65536 || apdu.size() % 2 != 0) {
    reportError(54, kInvalidApduLength);
    return;
  }
  const auto bytes = platform::fromHex(apdu);
  if (!bytes) {
    reportError(54, kInvalidHex);
    return;
  }
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_APDU_Send_0x78)) return;
  // High byte first: a length of 300 goes out as 01 2C. The value is the caller's and is not
  // derived from the hex text.
  Bytes payload{static_cast<uint8_t>(apduLength >> 8), static_cast<uint8_t>(apduLength & 0xFF)};
  payload.insert(payload.end(), bytes->begin(), bytes->end());
  {
    platform::MutexLock g(lock_);
    // Both APDU methods send the same command, so each sets this flag to its own value; otherwise
    // the previous call's mode would remain.
    record().isSendApduWithPkcs7 = false;
    prepareCommand(kCmdSet_APDU_Send_0x78, payload);
  }
  GenerateCommandUsingTempDataWithIsResendStatus(false);
}

void ZazEvezov3_EmvSwOldProtocl_MainController::sendApduWithPkcs7Padding(const std::string& apdu) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_APDU_Send_0x78)) return;
  if (!checkHexInput(apdu, true)) return;
  // Two zero bytes stand where sendApdu puts the length. This method adds no padding bytes itself;
  // it only records the mode in the flag below.
  Bytes payload{0x00, 0x00};
  const Bytes bytes = platform::fromHex(apdu).value_or(Bytes{});
  payload.insert(payload.end(), bytes.begin(), bytes.end());
  {
    platform::MutexLock g(lock_);
    record().isSendApduWithPkcs7 = true;
    prepareCommand(kCmdSet_APDU_Send_0x78, payload);
  }
  GenerateCommandUsingTempDataWithIsResendStatus(false);
}

void ZazEvezov3_EmvSwOldProtocl_MainController::getKsn() { sendCommand(kCmdSet_getKsn_0x2A, {volumeByte()}); }
void ZazEvezov3_EmvSwOldProtocl_MainController::getCAPKList() { sendCommand(kCmdSet_CAPK_getCAPKList_0x60, {volumeByte()}); }
void ZazEvezov3_EmvSwOldProtocl_MainController::getCAPKDetail(const Bytes& data) {
  sendCommand(kCmdSet_CAPK_getCAPKDetail_0x64, withVolume(data));
}
void ZazEvezov3_EmvSwOldProtocl_MainController::findCAPKLocation(const Bytes& data) {
  sendCommand(kCmdSet_CAPK_findCAPKLocation_0x66, withVolume(data));
}
void ZazEvezov3_EmvSwOldProtocl_MainController::getEmvReportList() {
  sendCommand(kCmdSet_CAPK_getEmvReportList_0x6A, {volumeByte()});
}
void ZazEvezov3_EmvSwOldProtocl_MainController::getEmvReport(const Bytes& data) {
  sendCommand(kCmdSet_CAPK_getEmvReport_0x6C, withVolume(data));
}
void ZazEvezov3_EmvSwOldProtocl_MainController::sendVerifyIDResult(bool isVerified) {
  // The byte is inverted with respect to the argument: 0 means verified, 1 means not verified.
  sendCommand(kCmdSet_VerifyID_0x44, {static_cast<uint8_t>(isVerified ? 0 : 1)});
}

// --- Data in blocks ------------------------------------------------------------------------------------------------

void ZazEvezov3_EmvSwOldProtocl_MainController::encryptData(const std::string& data) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_encryptData_0x42)) return;
  // Too much data is refused as such, whatever its characters; an odd or non-hex text used to go out garbled.
  if (!fitsInBlocks(data)) return;
  if (!checkHexInput(data, false)) return;
  // sendBlocks tests the size again, because updateCAPK reaches it without a test of its own.
  sendBlocks(kCmdSet_encryptData_0x42, data);
}

void ZazEvezov3_EmvSwOldProtocl_MainController::updateCAPK(const Bytes& data) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_CAPK_updateCAPK_0x68)) return;
  // Converted to hex so that keys use the same splitting as encryptData; sendBlock turns each
  // piece back into bytes.
  sendBlocks(kCmdSet_CAPK_updateCAPK_0x68, platform::toHex(data));
}

bool ZazEvezov3_EmvSwOldProtocl_MainController::fitsInBlocks(const std::string& hex) {
  // The limit is 480 * 255 = 122400 characters, or 61200 bytes. Going over it is reported here, so
  // callers just return.
  if (hex.size() <= kBlockCharacters * kMaxBlocks) return true;
  reportState("sendBlocks", 1);
  reportError(54, "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat: Data is too long.");
  return false;
}

bool ZazEvezov3_EmvSwOldProtocl_MainController::sendBlocks(const char* cmdName, const std::string& hex) {
  if (!fitsInBlocks(hex)) return false;
  platform::Array blocks;
  // The block size is even, so the two digits of a byte are never split between blocks. A text of
  // 1000 characters gives blocks of 480, 480 and 40. An empty text gives none, and sendBlock then
  // returns without sending.
  for (std::size_t at = 0; at < hex.size(); at += kBlockCharacters) blocks.emplace_back(hex.substr(at, kBlockCharacters));
  {
    // The blocks, the index and the result are replaced together under one lock hold, so a new
    // send never mixes with pieces of the previous one. Encryption and key updates share this
    // storage.
    platform::MutexLock g(lock_);
    auto& r = record();
    r.tempEncryptDataResult.clear();
    r.currSendEncryptDataIndex = 1;
    r.tempEncryptDataInputArray = std::move(blocks);
  }
  // Called after the scope closes, since sendBlock takes the lock itself. Only the first block
  // goes out here; the rest stay stored, to be sent by index.
  sendBlock(cmdName, 1);
  return true;
}

// Sends one stored block by its number. The blocks must still be those of an encryptData call,
// because updateCAPK fills the same array.
void ZazEvezov3_EmvSwOldProtocl_MainController::sendCommand_encryptData(int index) { sendBlock(kCmdSet_encryptData_0x42, index); }
void ZazEvezov3_EmvSwOldProtocl_MainController::sendCommand_updateCAPK(int index) {
  sendBlock(kCmdSet_CAPK_updateCAPK_0x68, index);
}

void ZazEvezov3_EmvSwOldProtocl_MainController::sendBlock(const char* cmdName, int index) {
  Bytes payload;
  {
    platform::MutexLock g(lock_);
    const auto& blocks = record().tempEncryptDataInputArray;
    // Block numbers start at 1. A number outside the stored range, such as one past the last
    // block, ends the call without sending or reporting anything.
    if (index < 1 || static_cast<std::size_t>(index) > blocks.size()) return;
    const auto bytes = platform::fromHex(blocks[static_cast<std::size_t>(index - 1)].asString().value_or(""));
    // Each block starts with the volume byte, the total count and its own number: the second of
    // three has volume, 3, 2 before its data. The count fits in one byte because sendBlocks
    // refuses more than 255 blocks.
    payload = {volumeByte(), static_cast<uint8_t>(blocks.size()), static_cast<uint8_t>(index)};
    if (bytes) payload.insert(payload.end(), bytes->begin(), bytes->end());
    prepareCommand(cmdName, payload);
  }
  GenerateCommandUsingTempDataWithIsResendStatus(false);
}

}  // namespace drennik
