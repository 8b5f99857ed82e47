// The reader's answers to device and maintenance commands. Every payload is read through one bounded cursor; a
// payload shorter than its fixed part is a length error, never a read past its end.
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_DeviceReplies.h"

#include <array>
#include <cstdio>
#include <utility>

#include "drivers/halvek/sdk/channel/protocol/CH3_ChannelUtility.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_TlvCodec.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_TagDecodeUtility.h"
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_FormatProtocol.h"
#include "platform/ByteReader.h"
#include "platform/Hex.h"

namespace drennik {

using namespace dadidar0;

namespace {

using Delegate = ZazEvezov3_PPOldProtocl_MainController::Delegate;
constexpr const char* kDecoder = "DadiDar0DecodeCommandData:";
constexpr const char* kLengthError = "ZazEvezov3_GlobalEnum_ErrorType_CommError - DataLengthNotMatch ";
constexpr const char* kUnknownStatus = "ZazEvezov3_GlobalEnum_ErrorType_Unknown - Unknown command status ";
constexpr uint8_t kOtaOrKeyReplyId = 0x91;
// Stored as the current block number when an APDU exchange ends. It lies outside the range of a
// byte, so it cannot equal a number sent by the reader.
constexpr int kNoBlockNumber = -10000;
// Stands in for both count and number when a part is too short to hold them.
constexpr int kMissingHeader = -1000;
constexpr double kPartWait = 5.0;
constexpr double kDeviceInfoDelay = 0.5;
constexpr double kEncryptResultDelay = 0.5;
// Device information of 11 bytes or fewer lacks the battery reading.
constexpr std::size_t kMinDeviceInfo = 12;
// Power-on result: KSN (10 bytes), ATR length (2 bytes), ATR.
constexpr std::size_t kPowerOnKsnBytes = 10;
// APDU reply: length (2 bytes), APDU, check byte.
constexpr std::size_t kMinApduReply = 3;
// Selects the top two bits of the length. 0x8010 masked gives 0x8000, the padded mark, while
// 0xC010 gives 0xC000 and does not match.
constexpr uint16_t kApduLengthFlags = 0xC000;
constexpr uint16_t kApduPaddedFlag = 0x8000;
// Session key answer: A8 .. .. .. .. status.
constexpr uint8_t kSessionKeyAnswerTag = 0xA8;

// Terminal-setting status byte -> result (217 success, 218 invalid TLV, 219 tag not found, 220 invalid length,
// 221 not supported by the boot loader); any other status is 218.
constexpr std::array<int, 5> kReadSettingResults = {217, 219, 218, 221, 218};
// The two tables number their failures differently, so they cannot be merged. Status 2 is an
// invalid TLV (218) when reading but an invalid length (220) when updating, and statuses 3 and 4
// swap 221 and 218.
constexpr std::array<int, 5> kUpdateSettingResults = {217, 219, 220, 218, 221};
constexpr int kSettingOtherResult = 218;

// Print answer status -> result (212 printed, 213 reprint, 214 failed).
constexpr std::array<int, 3> kPrintResults = {212, 213, 214};

// Track-support code -> tracks 1, 2, 3.
constexpr std::array<std::pair<uint8_t, std::array<bool, 3>>, 3> kTrackSupport{
    {{0x0C, {true, true, false}}, {0x7B, {true, true, true}}, {0x17, {false, true, true}}}};

std::string hex2(int b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", b & 0xFF);
  return buf;
}

// The parts are joined as plain decimal numbers without padding: bytes 1 and 10 give "1.10".
std::string version(uint8_t major, uint8_t minor) { return std::to_string(major) + "." + std::to_string(minor); }

// Battery reading to volts: the divider and reference of the reader's ADC.
std::string batteryVolts(unsigned reading) {
  // The cast comes first so that the whole chain is computed in floating point. A reading of 16000
  // gives 16000 / 5 * 3.3 / 4096 * 69 / 47, about 3.7849, and the text "3.785".
  const double volts = static_cast<double>(reading) / 5 * 3.3 / 4096 * 69 / 47;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", volts);
  return buf;
}

// The size test is needed because substr throws when the start lies past the end. Text too short
// for the offset gives an empty string.
std::string tail(const std::string& hex, std::size_t from) { return hex.size() > from ? hex.substr(from) : std::string(); }

// Looks the status up as a signed byte. Status 0 gives 217 in both tables, while 5 lies past the
// end and 0xFF becomes -1, so both give 218.
template <std::size_t N>
int settingResult(const std::array<int, N>& table, uint8_t status) {
  const auto s = static_cast<int8_t>(status);
  return s >= 0 && static_cast<std::size_t>(s) < N ? table[static_cast<std::size_t>(s)] : kSettingOtherResult;
}

bool isOneOf(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (name == n) return true;
  }
  return false;
}

}  // namespace

// Picks the handler by the name of the received command and returns false when none fits, which
// tells the caller that the frame was not consumed. The decoder object lives only for this call,
// so whatever happens later must go through the controller.
bool ZazEvezov3_PPOldProtocl_DeviceReplies::decode(Controller& c, const Frame& f) {
  ZazEvezov3_PPOldProtocl_DeviceReplies d(c);
  const std::string& R = f.receivedName;
  if (R == kCmdSet_encryptData_0x43) {
    d.encryptData(f);
  } else if (R == kCmdSet_PowerOffIcc_0x29) {
    d.powerOffIcc(f);
  } else if (R == kCmdSet_PowerOnIcc_0x27) {
    d.powerOnIcc(f);
  } else if (R == kCmdSet_keyExchangeResult_0xA1 || R == kCmdSet_InjectSessionKeyWithDataResult_0xA3) {
    d.keyResult(f);
  } else if (R == kCmdSet_APDU_Receive_0x79) {
    d.apdu(f);
  } else if (f.id == kOtaOrKeyReplyId) {
    // Matched by identifier, not by name, because one answer serves several commands. The handler
    // tells them apart by the command in flight, and the frame counts as consumed even if that
    // command is none of those it knows.
    d.answerTo0x90(f);
  } else if (R == kCmdSet_GetDeviceInfo_0x09) {
    d.getDeviceInfo(f);
  } else if (R == kCmdSet_PowerDown_0x4E) {
    c.reportState(kDecoder, 1);
  } else if (R == kCmdSet_EndPrinterOperation_0x5B) {
    c.ResetTimerAndResetTempData();
    c.deliver("onDadiDar0PrintDataEnd", [](Delegate& dl) { dl.onDadiDar0PrintDataEnd(); });
  } else if (R == kCmdSet_RequestReceipt_0x59) {
    d.receiptRequest(f);
  } else if (R == kCmdSet_PrintCommand_0x5F) {
    d.printAnswer(f);
  } else if (R == kCmdSet_ReadTerminalSetting_0x49 || R == kCmdSet_UpdateTerminalSetting_0x47) {
    d.terminalSetting(f);
  } else if (isOneOf(R, {kCmdSet_CAPK_getCAPKList_0x6F, kCmdSet_CAPK_getCAPKDetail_0x65,
                         kCmdSet_CAPK_getEmvReportList_0x6B, kCmdSet_CAPK_getEmvReport_0x6D})) {
    d.capkPart(f);
  } else if (R == kCmdSet_CAPK_findCAPKLocation_0x67) {
    c.stopTimerInAllThread();
    c.reportState(kDecoder, 1);
    // The text is captured by copy, so the callback does not depend on the lifetime of the frame.
    c.deliver("onDadiDar0ReturnCAPKLocation:", [hex = f.hex](Delegate& dl) {
      dl.onDadiDar0ReturnCAPKLocation(ZazEvezov3_MainController::sharedController().CAPKUtility_findCAPKLocationString(hex));
    });
  } else if (R == kCmdSet_CAPK_updateCAPK_0x69) {
    c.stopTimerInAllThread();
    c.reportState(kDecoder, 1);
    // Only a payload of exactly one zero byte counts as success; an empty or longer one is
    // reported as a failure.
    c.deliver("onDadiDar0ReturnUpdateCAPKResult:", [ok = f.hex == "00"](Delegate& dl) { dl.onDadiDar0ReturnUpdateCAPKResult(ok); });
  } else {
    return false;
  }
  return true;
}

// The suffix in the message tells which answer was malformed. Callers that pass false have already
// stopped the timer, and the temporary data is then not reset here.
void ZazEvezov3_PPOldProtocl_DeviceReplies::dataLengthNotMatch(const std::string& which, bool reset) {
  if (reset) c_.ResetTimerAndResetTempData();
  c_.reportError(60, kLengthError + which);
}

// --- Device information -------------------------------------------------------------------------------------------

std::optional<platform::Dictionary> ZazEvezov3_PPOldProtocl_DeviceReplies::deviceInfo(const platform::Bytes& P) {
  if (P.size() < kMinDeviceInfo) return std::nullopt;
  platform::ByteReader reader(P);
  platform::Dictionary info;
  const auto fixed = reader.take(kMinDeviceInfo);  // present: checked above
  const auto& b = *fixed;
  // Byte 1 selects the row: 0x0C means tracks 1 and 2. With a code that is not in the table the
  // three track keys are absent from the result, not false.
  for (const auto& [code, tracks] : kTrackSupport) {
    if (b[1] != code) continue;
    info["isSupportedTrack1"] = tracks[0];
    info["isSupportedTrack2"] = tracks[1];
    info["isSupportedTrack3"] = tracks[2];
  }
  info["hardwareVersion"] = version(b[2], b[3]);
  info["bootloaderVersion"] = version(b[4], b[5]);
  const std::string mainProcessor = version(b[6], b[7]);
  info["mainProcessorVersion"] = mainProcessor;
  info["isUsbConnected"] = b[8] != 0;
  const bool charging = b[9] != 0;
  info["isCharging"] = charging;
  // The reading is two bytes, high byte first: 3E 80 is 16000, shown as "3.785".
  const std::string battery = batteryVolts(static_cast<unsigned>(b[10]) << 8 | b[11]);
  info["batteryLevel"] = battery;

  std::string productID;
  // Bytes 12 and 13, followed by the coprocessor version in bytes 14 to 16. Either one becomes
  // empty text when the payload ends too early, which is not an error.
  if (const auto id = reader.take(2)) productID = platform::toHex(*id);
  info["productID"] = productID;
  std::string coprocessor;
  if (const auto v = reader.take(3)) coprocessor = platform::toHex(*v);
  info["coprocessorVersion"] = coprocessor;

  // Length-prefixed fields from byte 17: one that is absent or cut short is empty and leaves the position.
  std::size_t position = 17;
  const auto field = [&]() -> std::string {
    platform::ByteReader at(P, position);
    const auto n = at.u8();
    if (!n || *n == 0) return {};
    const auto value = at.take(*n);
    if (!value) return {};
    // Steps over the length byte and the value. A length of 10 at byte 17 yields 20 digits and
    // moves the position to 28.
    position += 1 + *n;
    return platform::toHex(*value);
  };
  info["pinKsn"] = field();
  info["emvKsn"] = field();
  info["trackKsn"] = field();
  (void)field();
  // The fourth field, read just before, is discarded; it is read only to move the position on to
  // this one, which holds TLV data.
  const std::string tlv = field();

  // Main version "2.5" with coprocessor digits "010203" gives "2.5.010203"; without a coprocessor
  // version it stays "2.5".
  info["firmwareVersion"] = coprocessor.empty() ? mainProcessor : mainProcessor + "." + coprocessor;
  // While the device is charging the percentage is left empty, though the voltage is still
  // reported under "batteryLevel".
  info["batteryPercentage"] =
      charging ? std::string() : ZazEvezov3_PPOldProtocl_MainController::batteryVoltageToPercentage(battery);
  // Set before the TLV is decoded, so these four keys exist even without one. Decoded values are
  // assigned last and replace earlier entries with the same key.
  for (const char* key : {"vendorID", "uid", "deviceSettingVersion", "terminalSettingVersion"}) info[key] = "";
  if (!tlv.empty()) {
    for (auto& [key, value] : ZazEvezov3_TagDecodeUtility::decodeDeviceInfoTlv(CH3_TlvCodec::decodeTlv(tlv))) {
      info[key] = value;
    }
  }
  return info;
}

// A payload that is too short is reported with suffix 09-1 and an exception during decoding with
// 09-2. In both cases the stored device information keeps its earlier value.
void ZazEvezov3_PPOldProtocl_DeviceReplies::getDeviceInfo(const Frame& f) {
  std::optional<platform::Dictionary> info;
  try {
    info = deviceInfo(f.payload);
  } catch (...) {
    return dataLengthNotMatch("09-2");
  }
  if (!info) return dataLengthNotMatch("09-1");
  {
    platform::MutexLock g(c_.lock_);
    c_.record().deviceInfo = *info;
  }
  // The delayed call takes no arguments, so the result has to be in the record by now. It captures
  // the controller's address and not this object, which is gone once decode returns; the
  // controller must outlive the delay.
  c_.performAfter("performSelector_onReturnDeviceInfo", kDeviceInfoDelay, [c = &c_] { c->performSelector_onReturnDeviceInfo(); });
}

// --- ICC and APDU -------------------------------------------------------------------------------------------------

void ZazEvezov3_PPOldProtocl_DeviceReplies::powerOnIcc(const Frame& f) {
  c_.stopTimerInAllThread();
  c_.reportState(kDecoder, 1);
  // An empty payload is the reader's way of saying that power-on failed, so it is delivered as a
  // failed result and not as a length error.
  if (f.payload.empty()) {
    c_.deliver("onDadiDar0ReturnPowerOnIccResult:ksn:atr:atrLength:",
               [](Delegate& d) { d.onDadiDar0ReturnPowerOnIccResult(false, "", "", 0); });
    return;
  }
  platform::ByteReader reader(f.payload);
  const auto ksn = reader.take(kPowerOnKsnBytes);
  const auto atrLength = reader.u16be();
  // A payload of 1 to 11 bytes cannot hold both the KSN and the ATR length.
  if (!ksn || !atrLength) return dataLengthNotMatch("4");
  // The ATR is everything after the first 12 bytes, and the length is the reader's own number,
  // passed on without comparing the two. A length of 00 02 followed by 3B 00 gives "3B00" and 2.
  c_.deliver("onDadiDar0ReturnPowerOnIccResult:ksn:atr:atrLength:",
             [ksn = platform::toHex(*ksn), atr = platform::toHex(reader.takeUpTo(reader.remaining())),
              length = static_cast<int>(*atrLength)](Delegate& d) {
               d.onDadiDar0ReturnPowerOnIccResult(true, ksn, atr, length);
             });
}

void ZazEvezov3_PPOldProtocl_DeviceReplies::powerOffIcc(const Frame& f) {
  platform::ByteReader reader(f.payload);
  const auto status = reader.u8();
  // Tested before the timer is stopped and the state reported, so an answer without a status byte
  // takes only the error path.
  if (!status) return dataLengthNotMatch(hex2(f.id));
  c_.stopTimerInAllThread();
  c_.reportState(kDecoder, 1);
  c_.deliver("onDadiDar0ReturnPowerOffIccResult:", [ok = *status == 0](Delegate& d) { d.onDadiDar0ReturnPowerOffIccResult(ok); });
}

// Reports a failed exchange through the callback that matches the request. With no payload there
// are no length bits to consult, so the flag stored at sending time decides alone. It is copied
// out under the lock and the delivery is made afterwards.
void ZazEvezov3_PPOldProtocl_DeviceReplies::apduEmptyResult() {
  bool pkcs7 = false;
  {
    platform::MutexLock g(c_.lock_);
    c_.record().currCmdBlockNum_OldProtocol = kNoBlockNumber;
    pkcs7 = c_.record().isSendApduWithPkcs7;
  }
  if (pkcs7) {
    c_.deliver("onDadiDar0ReturnApduResultWithPkcs7Padding:apdu:",
               [](Delegate& d) { d.onDadiDar0ReturnApduResultWithPkcs7Padding(false, ""); });
  } else {
    c_.deliver("onDadiDar0ReturnApduResult:apdu:apduLength:", [](Delegate& d) { d.onDadiDar0ReturnApduResult(false, "", 0); });
  }
}

// The joined blocks: length (2 bytes; 10xx xxxx xxxx xxxx marks a PKCS#7-padded answer), APDU, check byte.
void ZazEvezov3_PPOldProtocl_DeviceReplies::apdu(const Frame& f) {
  c_.reportState(kDecoder, 1);
  const platform::Bytes& D = f.payload;
  // Three cases are separated in order: no payload is a failed exchange, one or two bytes are a
  // length error, and a failed check over the whole payload is reported with suffix 7.
  if (D.empty()) return apduEmptyResult();
  if (D.size() < kMinApduReply) return dataLengthNotMatch("79");
  if (!CH3_ChannelUtility::validateSpCrc(D)) return dataLengthNotMatch("7");
  platform::ByteReader reader(D);
  // The optional certainly holds a value, because at least three bytes were required above.
  const uint16_t L = *reader.u16be();
  // Takes everything but the final check byte. The minimum size leaves at least one byte here, so
  // the subtraction cannot wrap; a three-byte answer gives an empty APDU.
  const std::string apdu = platform::toHex(reader.takeUpTo(reader.remaining() - 1));
  bool pkcs7 = false;
  {
    platform::MutexLock g(c_.lock_);
    c_.record().currCmdBlockNum_OldProtocol = kNoBlockNumber;
    pkcs7 = c_.record().isSendApduWithPkcs7;
  }
  // Either the mark in the length or the flag from the request leads to the padded callback, so a
  // padded answer is recognised even after a plain request. The plain callback gets the length as
  // received.
  if ((L & kApduLengthFlags) == kApduPaddedFlag || pkcs7) {
    c_.deliver("onDadiDar0ReturnApduResultWithPkcs7Padding:apdu:",
               [apdu](Delegate& d) { d.onDadiDar0ReturnApduResultWithPkcs7Padding(true, apdu); });
  } else {
    c_.deliver("onDadiDar0ReturnApduResult:apdu:apduLength:",
               [apdu, L](Delegate& d) { d.onDadiDar0ReturnApduResult(true, apdu, static_cast<int>(L)); });
  }
}

// --- Encryption in parts, keys and update blocks ------------------------------------------------------------------

// [count, number, KSN (10 bytes, first part only), data ...]
void ZazEvezov3_PPOldProtocl_DeviceReplies::encryptData(const Frame& f) {
  platform::ByteReader reader(f.payload);
  const auto T = reader.u8();
  const auto K = reader.u8();
  if (!T || !K) return dataLengthNotMatch(hex2(f.id));
  const std::string& H = f.hex;
  int next = 0;
  {
    platform::MutexLock g(c_.lock_);
    auto& r = c_.record();
    // Only the part being waited for is stored and followed by the next block. With the index at
    // 2, part 2 sets it to 3 and asks for block 3; a second copy of part 2 no longer matches and
    // is not appended twice.
    if (r.currSendEncryptDataIndex == *K) {
      next = r.currSendEncryptDataIndex = *K + 1;
      if (*K == 1) {
        // Offsets are in digits: 4 for count and number, then 20 for the KSN, so the data of the
        // first part begins at 24. Later parts have no KSN and their data begins at 4.
        r.tempEncryptDataKsn = H.size() > 4 ? H.substr(4, 20) : std::string();
        r.tempEncryptDataResult = tail(H, 24);
      } else {
        r.tempEncryptDataResult += tail(H, 4);
      }
    }
  }
  // Done after the lock is released, because sending a block takes it again. After the last part
  // the number is one past the stored blocks, and sendBlock ignores it.
  if (next != 0) c_.sendCommand_encryptData(next);
  if (*K == *T) {
    // The collected text and KSN stay in the record, from which the delayed call has to take them,
    // since it receives no arguments.
    c_.performAfter("performSelector_onReturnEncryptDataResult", kEncryptResultDelay,
                    [c = &c_] { c->performSelector_onReturnEncryptDataResult(); });
  }
}

// Serves both key answers, which share one TLV layout; only the callback at the end depends on the
// received name.
void ZazEvezov3_PPOldProtocl_DeviceReplies::keyResult(const Frame& f) {
  c_.stopTimerInAllThread();
  c_.reportState(kDecoder, 1);
  const platform::Dictionary T = CH3_TlvCodec::convertTlvToDict({{"tlvData", f.payload}});
  const auto& util = CH3_UtilityController::sharedController();
  const auto de = platform::stringFor(T, "DE");
  // An answer without tag DE counts as success; only a DE value that is present can turn the
  // result into a failure.
  const bool ok = de ? util.getBoolTagValue_DF35_DE(*de) : true;
  platform::Dictionary R{{"data", platform::stringFor(T, "DF827E").value_or("")}};
  // The "errorMessage" key is added only when DF827F holds text, so its presence alone tells the
  // receiver that the reader sent a message.
  if (const auto message = platform::stringFor(T, "DF827F"); message && !message->empty()) {
    R["errorMessage"] = util.hexStringToAscii(*message);
  }
  platform::Dictionary result{{"kZazEvezov3_Wrapper_BoolStatus1", ok}, {"kZazEvezov3_Wrapper_DictData", R}};
  if (f.receivedName == kCmdSet_keyExchangeResult_0xA1) {
    c_.deliver("onDadiDar0ReturnKeyExchangeResult:", [result](Delegate& d) { d.onDadiDar0ReturnKeyExchangeResult(result); });
  } else {
    c_.deliver("onDadiDar0ReturnInjectSessionKeyResult:",
               [result](Delegate& d) { d.onDadiDar0ReturnInjectSessionKeyResult(result); });
  }
}

// 0x91 answers the command in flight under 0x90. The payload is read as deciphered, like every other reply.
void ZazEvezov3_PPOldProtocl_DeviceReplies::answerTo0x90(const Frame& f) {
  const std::string& S = f.commandInFlight;
  if (S == kCmdSet_OTA_0x90) {
    c_.reportState(kDecoder, 1);
    c_.deliver("onDadiDar0ReturnOtaResult:", [data = f.payload](Delegate& d) { d.onDadiDar0ReturnOtaResult(data); });
  } else if (S == kCmdSet_KeyInjection_0x90) {
    c_.reportState(kDecoder, 1);
  } else if (S == kCmdSet_InjectSessionKey_0x90) {
    c_.reportState(kDecoder, 1);
    const platform::Bytes& P = f.payload;
    // The size test must stay first, as it guards the access to byte 5. A8 00 01 01 01 00 is a
    // success, and a nonzero last byte there is a failure.
    const bool ok = P.size() >= 6 && P[0] == kSessionKeyAnswerTag && P[5] == 0;
    platform::Dictionary result{{"kZazEvezov3_Wrapper_BoolStatus1", ok},
                                {"kZazEvezov3_Wrapper_DictData",
                                 ok ? platform::Dictionary{} : platform::Dictionary{{"errorMessage", "Failed"}}}};
    c_.deliver("onDadiDar0ReturnInjectSessionKeyResult:",
               [result](Delegate& d) { d.onDadiDar0ReturnInjectSessionKeyResult(result); });
  }
}

// --- Terminal settings, CA public keys and reports ----------------------------------------------------------------

void ZazEvezov3_PPOldProtocl_DeviceReplies::terminalSetting(const Frame& f) {
  c_.stopTimerInAllThread();
  platform::ByteReader reader(f.payload);
  const auto status = reader.u8();
  if (!status) return dataLengthNotMatch(hex2(f.id));
  c_.reportState(kDecoder, 1);
  if (f.receivedName == kCmdSet_ReadTerminalSetting_0x49) {
    // The value is the text after the status byte: "009F1A" gives 217 with "9F1A", and "01" gives
    // 219 with an empty value.
    c_.deliver("onDadiDar0ReturnReadTerminalSettingResult:tagValue:",
               [result = settingResult(kReadSettingResults, *status), value = tail(f.hex, 2)](Delegate& d) {
                 d.onDadiDar0ReturnReadTerminalSettingResult(static_cast<unsigned>(result), value);
               });
  } else {
    c_.deliver("onDadiDar0ReturnUpdateTerminalSettingResult:", [result = settingResult(kUpdateSettingResults, *status)](
                                                                   Delegate& d) {
      d.onDadiDar0ReturnUpdateTerminalSettingResult(static_cast<unsigned>(result));
    });
  }
}

// [count, number, data ...] per part; the parts are joined in order once the last has come.
void ZazEvezov3_PPOldProtocl_DeviceReplies::capkPart(const Frame& f) {
  // Started again for every part, so the five seconds limit the gap between parts and not the
  // whole transfer.
  c_.startResultWaitTimer(kPartWait);
  // The header is read from the payload as deciphered, like the data after it.
  platform::ByteReader reader(f.payload);
  // With fewer than two bytes both keep the same value, so they compare equal below: the exchange
  // ends at once and the joined text is empty.
  int T = kMissingHeader;
  int K = kMissingHeader;
  if (const auto header = reader.take(2)) {
    T = (*header)[0];
    K = (*header)[1];
  }
  c_.printDebugMessage("CAPK block: " + std::to_string(K) + "/" + std::to_string(T));
  std::optional<std::string> joined;
  {
    platform::MutexLock g(c_.lock_);
    auto& parts = c_.record().tempCAPKResult;
    // The first part drops whatever an earlier exchange left behind, so old parts cannot fill a
    // gap in the new one.
    if (K == 1) parts.clear();
    // The first four digits are count and number. Storing by number means that a repeated part
    // replaces its earlier copy instead of being joined twice.
    if (f.hex.size() > 4) parts["CAPKBlock_" + std::to_string(K)] = f.hex.substr(4);
    // Until the last part arrives, leave here with the wait timer still running for the next one.
    if (K != T) return;
    joined.emplace();
    // Joins by counting, because in text order "CAPKBlock_10" would come before "CAPKBlock_2". A
    // gap, such as parts 1 and 3 of 3, discards the text and ends in a length error.
    for (int n = 1; n <= T; ++n) {
      const auto part = platform::stringFor(parts, "CAPKBlock_" + std::to_string(n));
      if (!part) {
        joined.reset();
        break;
      }
      *joined += *part;
    }
  }
  c_.stopTimerInAllThread();
  c_.reportState(kDecoder, 1);
  if (!joined) return dataLengthNotMatch(hex2(f.id), false);
  const std::string& R = f.receivedName;
  const std::string J = *joined;
  if (R == kCmdSet_CAPK_getCAPKList_0x6F) {
    // The joined digits are turned into a list inside the callback, after the lock has been
    // released. The detail and the report list work the same way, while a single EMV report is
    // handed over as plain digits.
    c_.deliver("onDadiDar0ReturnCAPKList:", [J](Delegate& d) {
      d.onDadiDar0ReturnCAPKList(ZazEvezov3_MainController::sharedController().CAPKUtility_getCAPKListArray(J));
    });
  } else if (R == kCmdSet_CAPK_getCAPKDetail_0x65) {
    c_.deliver("onDadiDar0ReturnCAPKDetail:", [J](Delegate& d) {
      d.onDadiDar0ReturnCAPKDetail(ZazEvezov3_MainController::sharedController().CAPKUtility_getCAPKListDetailObject(J));
    });
  } else if (R == kCmdSet_CAPK_getEmvReportList_0x6B) {
    c_.deliver("onDadiDar0ReturnEmvReportList:", [J](Delegate& d) {
      d.onDadiDar0ReturnEmvReportList(ZazEvezov3_MainController::sharedController().EmvReportUtility_getEmvReportDict(J));
    });
  } else {
    c_.deliver("onDadiDar0ReturnEmvReport:", [J](Delegate& d) { d.onDadiDar0ReturnEmvReport(J); });
  }
}

// --- Printer ------------------------------------------------------------------------------------------------------

// [receipt number, reprint flag]
void ZazEvezov3_PPOldProtocl_DeviceReplies::receiptRequest(const Frame& f) {
  c_.stopTimerInAllThread();
  platform::ByteReader reader(f.payload);
  const auto tag = reader.u8();
  const auto reprint = reader.u8();
  if (!tag || !reprint) return dataLengthNotMatch("59", false);
  // Only 0 and 1 are known flags. A value of 2 is reported as error 62 ending in 59-02, and the
  // delegate is not asked for data.
  if (*reprint > 1) return c_.reportError(62, kUnknownStatus + std::string("59-") + hex2(*reprint));
  c_.deliver("onDadiDar0RequestPrintData:isReprint:",
             [tag = *tag, again = *reprint == 1](Delegate& d) { d.onDadiDar0RequestPrintData(tag, again); });
}

// [total blocks, block number, status]: 0 printed (next block), 1 printed and the receipt is to be sent again from
// its first block, 2 the printer failed.
void ZazEvezov3_PPOldProtocl_DeviceReplies::printAnswer(const Frame& f) {
  platform::ByteReader reader(f.payload);
  const auto A = reader.u8();
  const auto B = reader.u8();
  const auto C = reader.u8();
  if (!A || !B || !C) return dataLengthNotMatch(hex2(f.id));
  const auto printResult = [this](int result) {
    c_.deliver("onDadiDar0ReturnPrintResult:", [result](Delegate& d) { d.onDadiDar0ReturnPrintResult(static_cast<unsigned>(result)); });
  };
  // A printer failure ends the job whichever block it names, so it is handled before the block
  // number is compared.
  if (*C == 2) {
    c_.ResetTimerAndResetTempData();
    return printResult(kPrintResults[2]);
  }
  // Leaves only 0 and 1 beyond this point, which keeps the table lookup below in range.
  if (*C > 2) return c_.reportError(62, kUnknownStatus + std::string("51-") + hex2(*C));
  const int r = kPrintResults[*C];
  int next = 0;
  {
    platform::MutexLock g(c_.lock_);
    auto& index = c_.record().currSendPrinterSplittedDataIndex;
    // Only the answer to the expected block moves the job on. A repeated answer leaves next at 0,
    // so it neither sends another block nor reports a reprint.
    if (index == *B) {
      next = index = *B + 1;
      // A reprint starts again at block 1, while next keeps its nonzero value to show that the
      // answer was accepted.
      if (*C == 1) index = 1;
    }
  }
  // Sending waits until the lock is released. With the index at 2, status 0 for block 2 asks for
  // block 3.
  if (next != 0 && *C == 0) c_.PP0_sendCommand_sendPrintData(next);
  if (next != 0 && *C == 1) {
    c_.stopTimerInAllThread();
    printResult(kPrintResults[1]);
  }
  // The answer to the last block ends the wait and reports the result its status selected, 212 for
  // status 0.
  if (*B == *A) {
    c_.stopTimerInAllThread();
    printResult(r);
  }
}

}  // namespace drennik
