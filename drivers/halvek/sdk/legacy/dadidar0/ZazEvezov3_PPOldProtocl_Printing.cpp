// The receipt printer and the keypad amount entry: print mode, receipts cut into printer blocks sent one at a
// time as the reader answers each, and switching amount entry on the keypad on and off.
#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Amount.h"
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_FormatProtocol.h"
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_MainController.h"
#include "platform/Hex.h"

namespace drennik {

using namespace dadidar0;

namespace {

constexpr uint8_t kRequestByte = 0x10;
constexpr uint8_t kEnableAmountEntry = 0x00;
constexpr uint8_t kDisableAmountEntry = 0x01;
// A printer block holds 240 bytes; a receipt at most 255 blocks.
constexpr std::size_t kPrintBlockHexDigits = 480;
// The block count and the block number each go out as one byte, so 255 is the most a receipt can
// have: 255 * 240 = 61200 bytes still print, 61201 are refused.
constexpr std::size_t kMaxPrintBlocks = 255;
// Firmware from which the keypad amount command takes the amount type.
constexpr float kAmountTypeFirmware = 3.34F;

constexpr const char* kNotData =
    "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat: Not array of NSData.";
constexpr const char* kReceiptEmpty =
    "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat: Receipt data length is zero.";
constexpr const char* kReceiptTooLong = "ZazEvezov3_GlobalEnum_ErrorType_InvalidInput_InvalidDataFormat: Data is too long.";

CH3_GenericChannelController& channel() { return CH3_GenericChannelController::sharedController(); }

// High byte first: 300 (0x012C) is appended as 01 2C. Only the low 16 bits are kept, so callers
// must stay within 0 to 65535.
void appendU16(platform::Bytes& out, int value) {
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
  out.push_back(static_cast<uint8_t>(value & 0xFF));
}

}  // namespace

// The command is written to the record under the lock and then built from there by the generator,
// not passed as an argument. The payload is six bytes: the request byte, the count, then the two
// timeouts of two bytes each.
void ZazEvezov3_PPOldProtocl_MainController::startPrinting(int numberOfData, int printNextDataTimeout,
                                                           int noPaperTimeout) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_StartPrintingMode_0x52)) return;
  channel().clearCommandHistory();
  // The count has one byte here, in keeping with the limit of 255 blocks per receipt, so it must
  // stay within 0 to 255.
  Bytes payload{kRequestByte, static_cast<uint8_t>(numberOfData & 0xFF)};
  appendU16(payload, printNextDataTimeout);
  appendU16(payload, noPaperTimeout);
  {
    platform::MutexLock g(lock_);
    auto& r = record();
    r.currCmdName = kCmdSet_StartPrintingMode_0x52;
    r.currCmdID = ZazEvezov3_PPOldProtocl_FormatProtocol::getCmdIdByCmdName(r.currCmdName).value_or(0);
    r.currCmdData = payload;
  }
  reportState("startPrinting:printNextDataTimeout:noPaperTimeout:", 3);
  GenerateCommandUsingTempDataWithIsResendStatus(false);
}

void ZazEvezov3_PPOldProtocl_MainController::PP0_sendPrintData(const platform::Value& receipt) {
  const Bytes* bytes = receipt.bytesValue();
  // The gate runs before the format error, as in the overload below, so a call the gate turns away
  // does not report the wrong type as well.
  if (bytes == nullptr) {
    if (!isPassedCheckingBeforeSendCommand(kCmdSet_PrintCommand_0x5E)) return;
    reportState("PP0_sendPrintData:", 1);
    return reportError(54, kNotData);
  }
  PP0_sendPrintData(*bytes);
}

// Cuts the whole receipt before anything is sent, so a receipt that is too long prints nothing
// instead of stopping half way. The blocks stay in the record as hexadecimal text, with a
// one-based index of the block to send.
void ZazEvezov3_PPOldProtocl_MainController::PP0_sendPrintData(const Bytes& receipt) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_PrintCommand_0x5E)) return;
  const auto refuse = [this](const char* message) {
    reportState("PP0_sendPrintData:", 1);
    reportError(54, message);
  };
  if (receipt.empty()) return refuse(kReceiptEmpty);
  const std::string hex = platform::toHex(receipt);
  platform::Array blocks;
  // A receipt of 500 bytes gives 1000 digits and blocks at 0, 480 and 960, of 480, 480 and 40
  // digits: two full blocks and one of 20 bytes. substr shortens the last one by itself.
  for (std::size_t position = 0; position < hex.size(); position += kPrintBlockHexDigits) {
    // Tested before the block is added, so exactly 255 blocks pass and the start of a 256th
    // refuses the receipt.
    if (blocks.size() == kMaxPrintBlocks) return refuse(kReceiptTooLong);
    blocks.emplace_back(hex.substr(position, kPrintBlockHexDigits));
  }
  {
    // Blocks and index change under one lock, so no other holder of it sees new blocks with an old
    // index. The scope closes before the send below, which takes the lock itself.
    platform::MutexLock g(lock_);
    record().tempSplittedReceiptDataArray = std::move(blocks);
    record().currSendPrinterSplittedDataIndex = 1;
  }
  PP0_sendCommand_sendPrintData(1);
}

// The data sent is chosen by the index in the record; blockNumber only fills the third payload
// byte. Whoever calls this must set the index to the same number first, as PP0_sendPrintData does
// with 1.
void ZazEvezov3_PPOldProtocl_MainController::PP0_sendCommand_sendPrintData(int blockNumber) {
  Bytes payload;
  {
    platform::MutexLock g(lock_);
    const auto& r = record();
    const int position = r.currSendPrinterSplittedDataIndex - 1;
    // An index of 0, or one past the last block, sends nothing and reports nothing.
    if (position < 0 || static_cast<std::size_t>(position) >= r.tempSplittedReceiptDataArray.size()) return;
    const auto block =
        platform::fromHex(r.tempSplittedReceiptDataArray[static_cast<std::size_t>(position)].asString().value_or(""));
    if (!block) return;
    // Second block of three: 10 03 02, then up to 240 data bytes. The total fits its byte because
    // the cutting stops at 255 blocks.
    payload = {kRequestByte, static_cast<uint8_t>(r.tempSplittedReceiptDataArray.size()),
               static_cast<uint8_t>(blockNumber & 0xFF)};
    payload.insert(payload.end(), block->begin(), block->end());
  }
  sendCommand(kCmdSet_PrintCommand_0x5E, payload);
}

// --- Keypad amount entry ----------------------------------------------------------------------------------------

void ZazEvezov3_PPOldProtocl_MainController::enableInputAmount(const Dictionary& input) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_EnableInputAmount_0x5C)) return;
  channel().clearCommandHistory();
  // The reader takes the exponent from the currency code.
  Dictionary parameters = input;
  parameters.erase("currencyExponent");
  Bytes payload{kRequestByte, kEnableAmountEntry};
  const Bytes amount = ZazEvezov3_Amount::getAmountPayload_CompletedAmount_EnableInputAmount(parameters, true);
  payload.insert(payload.end(), amount.begin(), amount.end());
  // Older firmware gets the payload without this tag. A missing amountInputType is treated as type
  // 0, and if the tag text is not hexadecimal the command goes out without it.
  if (isDadiDar0FirmwareSupportMoreParameter(kAmountTypeFirmware, "amountType")) {
    const int64_t type = platform::integerFor(input, "amountInputType").value_or(0);
    const auto tag = platform::fromHex(ZazEvezov3_Amount::getAmountTagValue_AmountInputType(type));
    if (tag) payload.insert(payload.end(), tag->begin(), tag->end());
  }
  setCommandInFlightAndSend(kCmdSet_EnableInputAmount_0x5C, payload);
}

// Takes just the currency and its characters, and never appends the amount type, whatever the
// firmware.
void ZazEvezov3_PPOldProtocl_MainController::enableInputAmount(const std::string& currencyCode,
                                                               const platform::Array& currencyCharacters) {
  if (!isPassedCheckingBeforeSendCommand(kCmdSet_EnableInputAmount_0x5C)) return;
  channel().clearCommandHistory();
  Bytes payload{kRequestByte, kEnableAmountEntry};
  const Bytes amount = ZazEvezov3_Amount::getAmountPayload_CompletedAmount_EnableInputAmount(
      Dictionary{{"currencyCode", currencyCode}, {"currencyCharacters", currencyCharacters}}, true);
  payload.insert(payload.end(), amount.begin(), amount.end());
  setCommandInFlightAndSend(kCmdSet_EnableInputAmount_0x5C, payload);
}

void ZazEvezov3_PPOldProtocl_MainController::disableInputAmount() {
  // Differs from enabling in the second payload byte, 0x01 in place of 0x00.
  sendCommand(kCmdSet_DisableInputAmount_0x5C, {kRequestByte, kDisableAmountEntry}, true);
}

}  // namespace drennik
