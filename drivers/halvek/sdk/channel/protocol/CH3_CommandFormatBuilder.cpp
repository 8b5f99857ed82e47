/*
 * Builds outgoing frames as byte vectors, front to back: lead-in, header, data, CRC-8, trailing
 * zeros. The project code picks between the C04 and C05 layouts, while C11 frames are asked for
 * directly with a dictionary and may wrap an inner command that has its own CRC-8 and optional
 * encryption. Input that does not fit its field is refused with an empty result before any state
 * changes. A frame built in one of the three layouts also updates the playing time, which depends
 * on the output frequency, so the project code and its settings must be applied first.
 */
#include "drivers/halvek/sdk/channel/protocol/CH3_CommandFormatBuilder.h"

#include <cstdio>
#include <optional>

#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_DictionaryReading.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Encryption_DES_SC.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_ProjectSettings.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"
#include "platform/Console.h"

namespace drennik {

using platform::Bytes;
using platform::Dictionary;

namespace {

constexpr size_t kMaxLength16 = 0xFFFF;

// High byte first: 300 is 0x012C and goes out as 01 2C. Higher bits are dropped silently (65537
// would become 00 01), so callers must check against kMaxLength16 before they get here.
void appendLength16(Bytes& out, size_t len) {
  out.push_back(static_cast<uint8_t>((len >> 8) & 0xFF));
  out.push_back(static_cast<uint8_t>(len & 0xFF));
}

std::string hex2(uint8_t b) { return CH3_bytesToHex(std::span<const uint8_t>(&b, 1)); }

// The inner command of a C11 frame with a command ID, and the remark sent with it; nullopt where it cannot be
// built (data too long for its length field, a failed encryption).
struct InnerCommand {
  Bytes data;
  // Points at a string literal, so nothing has to be freed and it outlives the struct.
  const char* remark;
};

// Lays out identifier, status, length, data and CRC-8. With the identifier "5001", status 0 and
// data AA BB this is 50 01 00 00 02 AA BB and the check byte, 8 bytes in all.
std::optional<InnerCommand> innerCommand_C11(const Dictionary& commandDict, const std::string& commandId) {
  const Bytes data = CH3_dictBytes(commandDict, "apiCommandData");
  if (data.size() > kMaxLength16) return std::nullopt;

  Bytes inner = CH3_hexToBytes(commandId);
  inner.push_back(static_cast<uint8_t>(CH3_dictNumber(commandDict, "cCommandStatus") & 0xFF));
  appendLength16(inner, data.size());
  inner.insert(inner.end(), data.begin(), data.end());
  // Computed over everything from the identifier on, and before padding, so with encryption the
  // check byte is enciphered along with the rest.
  inner.push_back(CH3_crc8(inner));

  if (!CH3_dictBool(commandDict, "isEnabledChannelEncryption")) return InnerCommand{std::move(inner), ""};
  // CBC works on whole 8-byte DES blocks, so the command has to be padded before it is encrypted.
  // A plain command has already returned without padding.
  Bytes padded = CH3_UtilityController::sharedController().appendPKCS7PaddingWithData(inner);
  const Bytes token = CH3_hexToBytes(CH3_dictString(commandDict, "sessionToken"));
  if (token.empty()) return InnerCommand{std::move(padded), ""};
  // Single DES, CBC, zero vector, under the first 8 bytes of the session token; a shorter token is refused.
  Bytes encrypted = CH3_Encryption_DES_SC::encrypt_CBC(padded, token);
  if (encrypted.empty()) return std::nullopt;
  return InnerCommand{std::move(encrypted), "🔐"};
}

}  // namespace

// Looks up the row for the code held now; setHVProjectCode() only stores a code, so this must be
// called after it for the settings to follow.
void CH3_CommandFormatBuilder::setDefaultSettingByHVProjectCode() {
  const auto s = CH3_projectSettingsFor(HVProjectCode);
  if (!s) return;
  audioCallbackCode = s->audioCallbackCode;
  outputFrequency = s->outputFrequency;
  inputFrequency = s->inputFrequency;
  audioVolume = s->audioVolume;
  ishideSystemVolumePopupAndSaveCurrentVolume = s->ishideSystemVolumePopupAndSaveCurrentVolume;
  isEnableCommandHistory = s->isEnableCommandHistory;
  isEnableAudio = s->isEnableAudio;
  isEnableBTv2 = s->isEnableBTv2;
  isEnableBTv4 = s->isEnableBTv4;
}

void CH3_CommandFormatBuilder::updataSignalPlayingTime(int length) {
  // Without a data rate there is nothing to play at; report no playing time rather than infinity.
  signalPlayingTime = outputFrequency > 0 ? (static_cast<double>(length) * 8.0) / outputFrequency : 0.0;
}

Bytes CH3_CommandFormatBuilder::getWholeCommandData(uint8_t cCmdID, bool isResend, const Bytes& dataOut,
                                                    bool isRequirePreamble, bool isRequireDummy, int commandFormat,
                                                    const Dictionary* commandDataDict) {
  const int dummy = isRequireDummy ? 1 : 0;
  switch (HVProjectCode) {
    case 13:
      if (cCmdID != 0x50) return {};
      // The caller's commandFormat is not used here. Format 0x50 fixes the status byte at 0x80 or
      // 0x81, and the dictionary's keys then have no effect.
      return getWholeCommandData_C05(cCmdID, isResend, dataOut, isRequirePreamble ? 32 : 0, dummy, 0x50,
                                     commandDataDict);
    case 7:
      return getWholeCommandData_C05(cCmdID, isResend, dataOut, isRequirePreamble ? 16 : 0, dummy, commandFormat,
                                     commandDataDict);
    case 4:
      if (commandFormat == 1) return getWholeCommandData_C04(cCmdID, isResend, dataOut);
      // The preamble and dummy flags are ignored for this code: every C05 frame gets 16 zeros in
      // front and one behind.
      return getWholeCommandData_C05(cCmdID, isResend, dataOut, 16, 1, commandFormat, commandDataDict);
    default:
      return {};
  }
}

Bytes CH3_CommandFormatBuilder::getWholeCommandData(uint8_t cCmdID, bool isResend, const Bytes& dataOut,
                                                    bool isRequirePreamble, bool isRequireDummy) {
  // Format 0 means that project code 4 takes the C05 branch here; C04 can be reached only through
  // the overload that takes a format.
  return getWholeCommandData(cCmdID, isResend, dataOut, isRequirePreamble, isRequireDummy, 0, nullptr);
}

Bytes CH3_CommandFormatBuilder::getWholeCommandData(uint8_t cCmdID, bool isResend, const Bytes& dataOut) {
  return getWholeCommandData(cCmdID, isResend, dataOut, true, true);
}

// The frame is 85 bytes plus the data: 80 zeros, sync, command, length, CRC-8 and a closing zero.
// The layout has no place for a resend mark, so a repeat is byte for byte the same as the first
// sending.
Bytes CH3_CommandFormatBuilder::getWholeCommandData_C04(uint8_t cCmdID, bool /*isResend*/, const Bytes& dataOut) {
  // The length field is one byte: longer data cannot be framed without sending a different length.
  if (dataOut.size() > 0xFF) return {};
  Bytes frame(80, 0x00);
  frame.push_back(0x01);
  // Marks the command byte, where the CRC-8 begins; the zeros and the sync byte stay outside it.
  const size_t bodyStart = frame.size();
  frame.push_back(cCmdID);
  // Commands 1B and 21 send FF as their length whatever the data size; the data itself still
  // follows in full.
  frame.push_back((cCmdID == 0x1B || cCmdID == 0x21) ? 0xFF : static_cast<uint8_t>(dataOut.size()));
  frame.insert(frame.end(), dataOut.begin(), dataOut.end());
  frame.push_back(CH3_crc8(std::span<const uint8_t>(frame).subspan(bodyStart)));
  frame.push_back(0x00);
  updataSignalPlayingTime(static_cast<int>(frame.size()));
  return frame;
}

Bytes CH3_CommandFormatBuilder::getWholeCommandData_C05(uint8_t cCmdID, bool isResend, const Bytes& dataOut,
                                                        int numOfPreamble, int numOfDummy, int commandFormat,
                                                        const Dictionary* commandDataDict) {
  // Passed through before the length check, as no header or check byte is put around it.
  if (cCmdID == 0x55) {
    Debug_SendHexString = "🔵CH3_Sent >>> " + CH3_bytesToHex(dataOut);
    return dataOut;
  }
  const bool shortForm = cCmdID == 0xF1;
  // The short form has no length field, so the 65535 limit does not apply to it.
  if (!shortForm && dataOut.size() > kMaxLength16) {
    platform::Console::log("ERR_C05: data longer than 65535 bytes");
    return {};
  }
  // Negative counts become 0; cast directly to size_t they would turn into a huge vector size.
  const size_t preamble = numOfPreamble > 0 ? static_cast<size_t>(numOfPreamble) : 0;
  const size_t dummy = numOfDummy > 0 ? static_cast<size_t>(numOfDummy) : 0;

  uint8_t status = 0;
  if (commandFormat == 0x50) {
    status = static_cast<uint8_t>(0x80 | (isResend ? 1 : 0));
  } else {
    // Outside format 0x50, bit 0 marks a resend and the dictionary adds bits 6 and 5: a resend
    // with both keys present gives 0x61.
    status = isResend ? 1 : 0;
    // The presence of the keys counts, not their values.
    if (commandDataDict != nullptr) {
      if (commandDataDict->count("isEnabledChannelEncryption") != 0) status |= 0x40;
      if (commandDataDict->count("isPayloadWithTlvData") != 0) status |= 0x20;
    }
  }

  Bytes frame(preamble, 0x00);
  // The label is built alongside the frame as its readable copy, two digits for each preamble
  // byte; a change to the layout has to be made in both.
  std::string label(preamble * 2, '0');
  if (preamble >= 1) {
    frame.push_back(0x01);
    label += " 01(Sync)";
  }
  const size_t bodyStart = frame.size();
  frame.push_back(cCmdID);
  label += " " + hex2(cCmdID) + "(CmdID)";
  if (!shortForm) {
    frame.push_back(status);
    appendLength16(frame, dataOut.size());
    label += " " + hex2(status) + "(" + std::string(isResend ? "🔂" : "") + "Status) ";
    // Reads the length back as the last two bytes of the frame, which holds only until the data is
    // appended.
    label += CH3_bytesToHex(std::span<const uint8_t>(frame).subspan(frame.size() - 2)) + "(Length)";
  }
  frame.insert(frame.end(), dataOut.begin(), dataOut.end());
  label += CH3_bytesToHex(dataOut) + "(Data)";
  // Taken before the dummy bytes go on, so they are not covered by it. They do count in the frame
  // size and the playing time: 32 preamble bytes, 2 data bytes and 1 dummy make 32 + 1 + 4 + 2 + 1
  // + 1 = 41.
  const uint8_t crc = CH3_crc8(std::span<const uint8_t>(frame).subspan(bodyStart));
  frame.push_back(crc);
  label += hex2(crc) + "(Crc) ";
  frame.insert(frame.end(), dummy, 0x00);

  Debug_SendHexString = "🔵CH3_Sent >>> [len:" + std::to_string(frame.size()) + "]" + label;
  updataSignalPlayingTime(static_cast<int>(frame.size()));
  return frame;
}

// An acknowledgement yields a dictionary whose channelData is empty, whereas a command that cannot
// be built yields a dictionary with no keys. Callers tell the two apart by the presence of the
// key.
Dictionary CH3_CommandFormatBuilder::getChannelData_C11(const Dictionary& commandDict) {
  const std::string commandId = CH3_dictString(commandDict, "apiCommandID");
  if (commandId.empty()) {
    const bool ack = CH3_dictNumber(commandDict, "intChannelStatus") == 0;
    return {{"channelData", Bytes{}}, {"commandDebugLog", ""}, {"sendRemarks", ack ? "Ch.ACK" : "🚧 Ch.NAck"}};
  }
  auto inner = innerCommand_C11(commandDict, commandId);
  if (!inner) return {};
  // The text must be made before the next line moves the bytes out of inner.
  std::string debug = CH3_bytesToHex(inner->data);
  return {{"channelData", std::move(inner->data)}, {"commandDebugLog", std::move(debug)}, {"sendRemarks", inner->remark}};
}

Bytes CH3_CommandFormatBuilder::getWholeCommandData_C11(const Dictionary& commandDict) {
  const std::string commandId = CH3_dictString(commandDict, "apiCommandID");
  const bool isResend = CH3_dictBool(commandDict, "isResend");
  const bool isAudio = CH3_dictBool(commandDict, "isAudioCommand");
  // Compares the hex text, so only the one-byte identifier matches. The block indexes, channel
  // status and encryption flag are not read for this command.
  if (commandId == "50") {
    return getWholeCommandData_C05(0x50, isResend, CH3_dictBytes(commandDict, "apiCommandData"), isAudio ? 32 : 0, 1,
                                   0x50, nullptr);
  }
  const int64_t maxBlock = CH3_dictNumber(commandDict, "maxBlockIndex");
  const int64_t currentBlock = CH3_dictNumber(commandDict, "currentBlockIndex");
  const int64_t channelStatus = CH3_dictNumber(commandDict, "intChannelStatus");
  // Each field has four (block indexes) or three (status) bits; anything wider would frame another command.
  if (maxBlock < 0 || maxBlock > 15 || currentBlock < 0 || currentBlock > 15 || channelStatus < 0 ||
      channelStatus > 7) {
    return {};
  }
  const bool encrypted = CH3_dictBool(commandDict, "isEnabledChannelEncryption");

  Bytes payload;
  std::string remark;
  const Bytes blockData = CH3_dictBytes(commandDict, "apiCommandData");
  // A block of a longer payload goes in as it is: no inner header, CRC-8, padding or encryption is
  // added, so the caller must supply bytes already prepared. With no data, a command identifier
  // still leads to a whole inner command below.
  if (maxBlock > 0 && !blockData.empty()) {
    payload = blockData;
    remark = "BLOCK";
  } else if (!commandId.empty()) {
    auto inner = innerCommand_C11(commandDict, commandId);
    if (!inner) return {};
    payload = std::move(inner->data);
    remark = inner->remark;
  } else {
    remark = channelStatus == 0 ? "Ch.ACK" : "🚧 Ch.NAck";
  }
  // The inner command is longer than its data, so it can pass its own length check and still fail
  // here: with a 2-byte identifier and no encryption it adds 6 bytes, which leaves room for 65529
  // data bytes.
  if (payload.size() > kMaxLength16) return {};

  Bytes frame;
  std::string label;
  if (isAudio) {
    frame.assign(32, 0x00);
    frame.push_back(0x01);
    label = CH3_bytesToHex(frame) + " ";
  }
  // For audio the CRC-8 starts after the 32 zeros and the sync byte, at the volume byte pushed
  // next; otherwise it starts at the status byte.
  const size_t crcStart = frame.size();
  if (isAudio) {
    const uint8_t volume = CH3_UtilityController::getVolumeByteByIPhoneModelNumber();
    frame.push_back(volume);
    label += hex2(volume) + (volume == 0x10 ? "(Vol_7k) " : "(Vol_4k) ");
  }
  // The range check above keeps the channel status within bits 0 to 2, so the flags cannot collide
  // with it: an encrypted resend with status 0 gives 0xC0.
  uint8_t status = static_cast<uint8_t>(channelStatus);
  if (encrypted) status |= 0x80;
  if (isResend) status |= 0x40;
  frame.push_back(status);
  // Holds the last index, not the number of blocks: the second of three blocks has last index 2
  // and current index 1, giving 0x21.
  frame.push_back(static_cast<uint8_t>((maxBlock << 4) | currentBlock));
  appendLength16(frame, payload.size());
  frame.insert(frame.end(), payload.begin(), payload.end());
  const uint8_t crc = CH3_crc8(std::span<const uint8_t>(frame).subspan(crcStart));
  frame.push_back(crc);
  if (isAudio) frame.push_back(0x00);

  // The volume byte moves the block and length bytes one place on, hence the different offsets for
  // audio.
  label += hex2(status) + "(Status) " + hex2(frame[crcStart + (isAudio ? 2 : 1)]) + "(Block) " +
           CH3_bytesToHex(std::span<const uint8_t>(frame).subspan(crcStart + (isAudio ? 3 : 2), 2)) + "(Length) " +
           CH3_bytesToHex(payload) + "(Data) " + hex2(crc) + "(Crc)";
  updataSignalPlayingTime(static_cast<int>(frame.size()));

  const std::string remarkText = remark.empty() ? "" : " " + remark;
  const bool logChannelCommand = CH3_dictBool(commandDict, "kKeyZazEvezov1_currDeviceInfoDictionary_IsLogChannelCommand", true);
  char tail[64];
  // Frames without a payload take the longer form even when the setting is off, so the channel
  // status of an acknowledgement is always in the text.
  if (!logChannelCommand && !payload.empty()) {
    std::snprintf(tail, sizeof tail, " [B %d/%d]", static_cast<int>(currentBlock), static_cast<int>(maxBlock));
    Debug_SendHexString = "🔵CH3_Sent" + remarkText + " >>> [len:" + std::to_string(frame.size()) + "]:" + label + tail;
  } else {
    std::snprintf(tail, sizeof tail, " [B: %d/%d]", static_cast<int>(currentBlock), static_cast<int>(maxBlock));
    Debug_SendHexString = "🔵CH3_Sent" + remarkText + " >>> [len:" + std::to_string(frame.size()) + "]:" + label +
                          " (Ch.Status: " +
                          CH3_UtilityController::sharedController().getChannelStatusDesc(static_cast<int>(channelStatus)) +
                          ")" + tail;
  }
  return frame;
}

}  // namespace drennik
