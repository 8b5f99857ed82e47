// The contact card: power on and off, one C-APDU at a time (ISO 7816-4 5.1), and the card-cycle bookkeeping of the
// legacy readers (records read, the CVM list and CDOL1 for one card profile's GENERATE AC, the CID 82 restore).
#include <array>

#include "drivers/corvane/sdk/DUVUtility.h"
#include "drivers/corvane/sdk/device/DUV_ApduAnswers.h"
#include "drivers/corvane/sdk/device/DUV_CardState.h"
#include "drivers/corvane/sdk/device/DUV_CommandBodies.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/device/DUV_DeviceState.h"
#include "drivers/corvane/sdk/device/DUV_DeviceTypes.h"

namespace morvask {

using namespace duv;

namespace duv {

// Drives a contact card from power-on through APDU exchanges to power-off, with the bookkeeping of
// one card cycle in a single shared CardState. The plain power-on clears that bookkeeping;
// exchanges then add the record contents they find to allTags, and a GENERATE AC picks the CVM
// list and CDOL1 out of them. When an answer's CID is rewritten, found82 remembers it until
// checkCID82 puts 82 back into the final data. The state object is created on first use and never
// deleted, so code still running at exit finds it alive; its mutex guards the tags and lists.
CardState& cardState() {
  static CardState* s = new CardState;
  return *s;
}

// Brings the state back to its starting values, the key injection host included, which has to be
// set again afterwards.
void CardState::reset() {
  std::shared_ptr<platform::Timer> ping, loop;
  {
    platform::MutexLock lock(mutex);
    allTags.clear();
    theCVM.reset();
    theCDOL.reset();
    // The timers are only moved out under the lock and stopped after it is released. Stopping them
    // inside could deadlock if a callback were waiting for the same mutex.
    ping = std::move(pingCard);
    loop = std::move(cardLoop);
    lastEMV.reset();
    activatePacket.clear();
    keyInjectionHost.clear();
  }
  if (ping) ping->invalidate();
  if (loop) loop->invalidate();
  found82 = false;
  cardInsertTimeout = 30;
  waitingForCardInsert = false;
  waitingForCardRemoval = false;
  timeoutReached4 = false;
  probeInFlight = false;
  isSeated = false;
  isLooping = false;
}

}  // namespace duv

namespace {

// ReVOdank2 ICC commands (group 2C); their data always begins with the slot byte 20.
constexpr uint8_t kCmdIcc = 0x2C;
constexpr uint8_t kSubPowerOn = 0x12, kSubExchange = 0x13, kSubPowerOff = 0x18;
constexpr uint8_t kSlot = 0x20;
// Legacy exchange variants (third byte of EXCHANGE_APDU, fourth of EXCHANGE_ENCRYPTED_REZIDO_APDU).
constexpr uint8_t kLegacyPlain = 0x61, kLegacyEncrypted = 0x63;
constexpr uint8_t kRezIdoPlain = 0x41, kRezIdoEncrypted = 0x61;
constexpr uint8_t kEncryptedRezIdoReadRecord = 0x01;
// Index of the byte in the stored command body that exchangeAPDU overwrites to select plain or
// encrypted.
constexpr size_t kExchangeVariantByte = 2;
constexpr size_t kEncryptedRezIdoVariantByte = 3;
constexpr std::array<uint8_t, 2> kReadRecord = {0x00, 0xB2};    // ISO 7816-4 READ RECORD
constexpr std::array<uint8_t, 2> kGenerateAC = {0x80, 0xAE};    // EMV Book 3 6.5.5 GENERATE AC
constexpr uint8_t kOption01 = 0x01, kOption02 = 0x02, kOption40 = 0x40, kOption80 = 0x80;
constexpr size_t kMaxLengthByte = 0xFF;
constexpr size_t kStatusTextAnswer = 2;  // a two-byte answer is a response code

// Compares class and instruction exactly, so a READ RECORD with a class byte other than 00 is not
// recognised as one.
bool startsWith(const platform::Bytes& b, const std::array<uint8_t, 2>& p) {
  return b.size() >= p.size() && b[0] == p[0] && b[1] == p[1];
}
bool isRezIdoType(int32_t t) { return t == 3 || t == 4; }
bool givesDataField(int32_t t) { return t == 8 || t == 14 || t == 16; }

}  // namespace

// Begins a new card cycle: tags, CVM list, CDOL1 and found82 of the last card are dropped even if
// the power-on is then refused. The overload that takes options leaves them as they are.
uint32_t DUV_Device::powerOnICC(Bytes* atr) {
  auto& st = cardState();
  {
    platform::MutexLock lock(st.mutex);
    st.allTags.clear();
    st.theCVM.reset();
    st.theCDOL.reset();
  }
  st.found82 = false;
  return powerOnICC(PowerOnOptions{}, false, atr);
}

uint32_t DUV_Device::powerOnICC(const PowerOnOptions& options, Bytes* atr) { return powerOnICC(options, true, atr); }

// Options reach only the legacy command; ReVOdank2 readers get the slot byte alone, whatever was
// passed.
uint32_t DUV_Device::powerOnICC(const PowerOnOptions& options, bool useOptions, Bytes* atr) {
  if (!anyConnected()) return kRcDisconnected;
  if (const uint32_t busy = inEvent()) return busy;
  const int32_t type = getCurrentDevice();
  Bytes frame;
  if (isRevoType(type)) {
    frame = grsiP2Command(kCmdIcc, kSubPowerOn, Bytes{kSlot});
  } else {
    Bytes body = *commandBody("POWER_ON_COMMAND");
    if (useOptions) {
      // Each option sets its own bit, so option01 with option40 gives 41.
      uint8_t bits = 0;
      if (options.option01) bits |= kOption01;
      if (options.option02) bits |= kOption02;
      if (options.option40) bits |= kOption40;
      if (options.option80) bits |= kOption80;
      body.push_back(bits);
      // The declared length is capped by the bytes really there: a length of 10 with four bytes of
      // data sends four, and nothing is read past the end.
      const size_t n = std::min<size_t>(options.extraDataLength, options.extraData.size());
      body.insert(body.end(), options.extraData.begin(), options.extraData.begin() + static_cast<std::ptrdiff_t>(n));
    }
    frame = preparePacket(body);
  }
  std::optional<Bytes> answer;
  const uint32_t result = transmitPacket_RT2(frame, &answer);
  if (isBlockingDisabled()) return kRcNoWait;
  if (!answer || !atr) return result;
  // In this case atr receives the characters of the response code's text, not bytes from a card.
  // Readers of types 8, 14 and 16 otherwise give the reply's data field, or the whole answer if
  // none can be read.
  if (answer->size() == kStatusTextAnswer) {
    const std::string text = getResponseCodeStringData(*answer);
    *atr = Bytes(text.begin(), text.end());
  } else if (givesDataField(type)) {
    const auto reply = readRevoReply(*answer);
    *atr = reply && reply->data ? *reply->data : *answer;
  } else {
    *atr = *answer;
  }
  return result;
}

uint32_t DUV_Device::powerOffICC(std::string* response) {
  if (!anyConnected()) return kRcDisconnected;
  if (const uint32_t busy = inEvent()) return busy;
  const int32_t type = getCurrentDevice();
  const Bytes frame = isRevoType(type) ? grsiP2Command(kCmdIcc, kSubPowerOff, Bytes{kSlot})
                                       : preparePacket(*commandBody("POWER_OFF_COMMAND"));
  std::optional<Bytes> answer;
  const uint32_t result = transmitPacket_RT2(frame, &answer);
  if (isBlockingDisabled()) return kRcNoWait;
  if (!answer || !response) return result;
  // A ReVOdank2 answer of any other length leaves the response string untouched, so the caller has
  // to go by the return code.
  if (answer->size() == kStatusTextAnswer) {
    *response = getResponseCodeStringData(*answer);
  } else if (!isRevoType(type)) {
    *response = std::string(answer->begin(), answer->end());
  }
  return result;
}

// Sends one C-APDU in the framing the reader type needs and feeds the card cycle's bookkeeping
// from the answer. The KSN is used only for encrypted exchanges on legacy framing.
uint32_t DUV_Device::exchangeAPDU(const Bytes& capdu, bool encrypted, const std::optional<Bytes>& ksn,
                                  APDUResponse* response) {
  if (!anyConnected()) return kRcDisconnected;
  // The KSN travels behind a one-byte length.
  if (capdu.empty() || (ksn && ksn->size() > kMaxLengthByte)) return kRcInvalidParameter;
  auto& st = cardState();
  const bool readRecord = startsWith(capdu, kReadRecord);
  const bool generateAC = startsWith(capdu, kGenerateAC);
  std::optional<Bytes> cvm, cdol;
  {
    platform::MutexLock lock(st.mutex);
    // The first GENERATE AC searches the records gathered so far for the CVM list (8E) and CDOL1
    // (8C). Once the CVM list is found both stay fixed until the next plain power-on or reset; if
    // it is not found, the next GENERATE AC searches again.
    if (generateAC && !st.theCVM) {
      const auto split = DUVUtility::processTLV(st.allTags);
      const platform::Value* tags = nullptr;
      if (auto it = split.find(kSplitTagsKey); it != split.end()) tags = &it->second;
      if (tags) {
        if (const auto* v = tags->find("8E"); v && v->bytesValue()) st.theCVM = *v->bytesValue();
        if (const auto* v = tags->find("8C"); v && v->bytesValue()) st.theCDOL = *v->bytesValue();
      }
    }
    // Copied so that the frame can be built and sent without holding the mutex through a slow
    // exchange.
    cvm = st.theCVM;
    cdol = st.theCDOL;
  }
  const int32_t type = getCurrentDevice();
  const bool rezIdo = isRezIdoType(type);
  Bytes frame;
  if (isRevoType(type)) {
    Bytes data{kSlot};
    data.insert(data.end(), capdu.begin(), capdu.end());
    frame = grsiP2Command(kCmdIcc, kSubExchange, data);
  } else {
    Bytes body;
    if (isEncryptedRezIdo()) {
      body = *commandBody("EXCHANGE_ENCRYPTED_REZIDO_APDU");
      // This command marks a READ RECORD with 01 in its fourth byte and anything else with 00;
      // encryption shows only in the KSN block that follows.
      body[kEncryptedRezIdoVariantByte] = readRecord ? kEncryptedRezIdoReadRecord : 0x00;
      if (encrypted) {
        const size_t n = ksn ? ksn->size() : 0;
        body.push_back(static_cast<uint8_t>(n));
        if (n) body.insert(body.end(), ksn->begin(), ksn->end());
      }
    } else {
      body = *commandBody("EXCHANGE_APDU");
      body[kExchangeVariantByte] = rezIdo ? (encrypted ? kRezIdoEncrypted : kRezIdoPlain)
                                          : (encrypted ? kLegacyEncrypted : kLegacyPlain);
      // RezIdo readers take no KSN here. For the others a length byte is sent even without one: a
      // ten-byte KSN goes as 0A and its bytes, a missing one as 00.
      if (encrypted && !rezIdo) {
        const size_t n = ksn ? ksn->size() : 0;
        body.push_back(static_cast<uint8_t>(n));
        if (n) body.insert(body.end(), ksn->begin(), ksn->end());
      }
    }
    body.insert(body.end(), capdu.begin(), capdu.end());
    // Has to come after the C-APDU is appended, since it edits the body, and before preparePacket,
    // which frames the bytes as they then stand.
    if (generateAC && cvm && cdol && isAdjustedCardProfile(*cvm, *cdol)) adjustGenerateAC(body);
    frame = preparePacket(body);
  }
  std::optional<Bytes> answer;
  uint32_t result = transmitPacket_RT2(frame, &answer);
  if (isBlockingDisabled()) return kRcNoWait;
  if (!answer) return result;
  // Taken from the raw answer, before parseR_APDU rewrites it, and whatever the command was.
  if (const auto contents = recordTemplateContents(*answer)) {
    platform::MutexLock lock(st.mutex);
    st.allTags.insert(st.allTags.end(), contents->begin(), contents->end());
  }
  if (isEncryptedRezIdo() && readRecord) *answer = parseR_APDU(*answer);
  if (generateAC && rewriteCID82(*answer)) st.found82 = true;
  // Filled means a usable record, which on ReVOdank2 readers outweighs the exchange's code.
  // Malformed turns a success into kRcPartialReply but keeps an earlier error, and NoRecord
  // changes nothing.
  switch (decodeApduAnswer(type, *answer, response)) {
    case ApduDecode::Filled:
      if (isRevoType(type)) result = kRcSuccess;
      break;
    case ApduDecode::Malformed:
      if (result == kRcSuccess) result = kRcPartialReply;
      break;
    case ApduDecode::NoRecord:
      break;
  }
  return result;
}

// Serves types 3 and 4 only. The whole answer is handed over still encrypted and flagged so; one
// of two bytes or fewer is just a code and leaves the response unchanged.
uint32_t DUV_Device::exchangeEncryptedAPDU(const Bytes& capdu, APDUResponse* response) {
  if (!isRezIdoType(getCurrentDevice())) return kRcNotAvailable;
  if (!anyConnected()) return kRcDisconnected;
  if (capdu.empty()) return kRcInvalidParameter;
  Bytes body = *commandBody("EXCHANGE_ENCRYPTED_APDU");
  body.insert(body.end(), capdu.begin(), capdu.end());
  std::optional<Bytes> answer;
  const uint32_t result = transmitPacket_RT2(preparePacket(body), &answer);
  if (isBlockingDisabled()) return kRcNoWait;
  if (answer && answer->size() > kStatusTextAnswer && response) {
    APDUResponse rec;
    rec.response = *answer;
    rec.hasEncryption = true;
    *response = std::move(rec);
  }
  return result;
}

// Holds audioMutex_ because the re-encoding works on the maskedTags_ and encryptedTags_ members.
// exchangeAPDU calls it after letting go of the card state's mutex, so the two are not nested
// there.
platform::Bytes DUV_Device::parseR_APDU(std::span<const uint8_t> answer) {
  platform::MutexLock lock(audioMutex_);
  return reencodeReadRecord(answer, maskedTags_, encryptedTags_);
}

// Finishes the data of a transaction: it works on a copy of the clear tags and writes them back
// only if something changed. A null pointer is returned as it is.
std::shared_ptr<DUVEMVData> DUV_Device::checkCID82(std::shared_ptr<DUVEMVData> data) {
  if (!data) return data;
  platform::Dictionary tags = data->unencryptedTags.value_or(platform::Dictionary{});
  if (markUnrecognisedCVM(tags)) data->unencryptedTags = tags;
  // Reading and clearing in one step lets a rewritten CID affect one result only. Tag 9F27 gets
  // its 82 back, and both result codes are set to match.
  if (cardState().found82.exchange(false)) {
    data->resultCode = 2;
    data->resultCodeV2 = 4;
    tags["9F27"] = Bytes{0x82};
    data->unencryptedTags = tags;
  }
  return data;
}

}  // namespace morvask
