// EMV online processing: the reader's online request up to the application, the host's answer down to the reader.
#include <array>
#include <utility>
#include <mutex>

#include "platform/Console.h"
#include "platform/Hex.h"
#include "reader_manager/VarneloLogRedaction.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloReaderTurns.h"

using platform::Console;

namespace {

// Receipt tags: TVR, TSI, AID, application preferred name, application cryptogram (EMV Book 3, Annex A).
constexpr std::array<const char*, 5> kReceiptTags = {"95", "9B", "4F", "9F12", "9F26"};

std::string text(const platform::Value& v) {
  if (const std::string* s = v.stringValue()) return *s;
  return v.description();
}

}  // namespace

void VarneloMaster::didRequestOnlineProcess(const std::optional<std::string>& tlv,
                                            const std::optional<platform::Dictionary>& cardData) {
  onMain([this, tlv, cardData, id = currentRead()] {
    if (!forRead(id, ReadPhase::started, ReadPhase::hostAnswered)) {
      Console::log("LOG: onRequestOnlineProcess of no card read under way - dropped");
      return;
    }
    if (!forRead(id, ReadPhase::started, ReadPhase::started)) {
      // One card, one sale: a reader that asks again (a resent frame, a confused reader) is not heard; the read
      // goes on with the request already made, or ends by its deadline.
      bool first = false;
      {
        std::lock_guard lock(mutex_);
        first = !std::exchange(repeatedOnlineRequestLogged_, true);
      }
      if (first) Console::log("LOG: onRequestOnlineProcess again in the same card read - dropped");
      return;
    }
    setPhase(id, ReadPhase::onlineRequested);
    armDeadline(id);
    handleOnlineRequest(tlv, cardData);
  });
}

void VarneloMaster::handleOnlineRequest(const std::optional<std::string>& tlv,
                                        const std::optional<platform::Dictionary>& cardData) {
  // The TLV carries clear card tags: only their masked form reaches the console.
  Console::log("LOG: onRequestOnlineProcess\n -TLV: " +
               (tlv ? "Optional(" + VarneloLogRedaction::redactTLV(*tlv) + ")" : std::string("nil")));

  std::optional<platform::Value> encEMV;
  std::optional<platform::Value> emvKSN;
  VarneloReceiptTags receiptTags;

  // Without a TLV string there is nothing to decode; the request goes on as one that decoded to nothing.
  const std::optional<platform::Dictionary> decoded = tlv ? doDecodeTLV(*tlv) : std::nullopt;
  if (decoded) {
    Console::log("\n\ncardEMVData (decode TLV):\n " +
                 platform::Value(VarneloLogRedaction::redact(*decoded)).description());
    for (const auto& [key, value] : *decoded) {
      Console::log("--> Tag: " + key + ": Value: " + VarneloLogRedaction::valueText(key, value));
    }

    // The encrypted message and its KSN come from the card data when the driver gives any, else from the TLV.
    const platform::Dictionary& source = cardData ? *cardData : *decoded;
    if (const platform::Value* v = platform::lookup(source, "encOnlineMessage")) encEMV = *v;
    if (const platform::Value* v = platform::lookup(source, "onlineMessageKsn")) emvKSN = *v;

    const platform::Value* posEntryMode = platform::lookup(*decoded, "9F39");
    if (posEntryMode == nullptr) posEntryMode = platform::lookup(*decoded, "posEntryMode");
    if (posEntryMode != nullptr) {
      Console::log("\n\n ******* EMV: POS Entry Mode (9F39) **********");
      Console::log("\n POSEntry Mode: " + text(*posEntryMode));
      Console::log("\n ******* EMV: POS Entry Mode ********** \n\n");
      std::lock_guard lock(mutex_);
      gatewayDict["posEntryMode"] = *posEntryMode;
      gatewayDict["posentrymode"] = *posEntryMode;
    } else {
      Console::log("** Tag: 9F39 Is Empty **");
    }

    // HALVEK readers decode to hexadecimal text, Corvane readers to the value bytes: both reach the receipt as
    // upper-case hexadecimal text.
    for (const char* tag : kReceiptTags) {
      const platform::Value* value = platform::lookup(*decoded, tag);
      if (value == nullptr) continue;
      if (const std::string* s = value->stringValue()) {
        receiptTags[tag] = *s;
      } else if (const platform::Bytes* b = value->bytesValue()) {
        receiptTags[tag] = platform::toHex(*b);
      }
    }
  }

  platform::Dictionary payment;
  if (emvKSN) payment["ksn"] = *emvKSN;
  if (encEMV) payment["emv"] = *encEMV;
  payment["encrypted"] = "dukpt";
  platform::Dictionary gateway;
  {
    std::lock_guard lock(mutex_);
    gatewayDict["payment"] = payment;
    gateway = gatewayDict;
  }
  if (auto d = delegate()) d->requestForHostEMVProcess(gateway, encEMV, emvKSN, "dukpt", receiptTags);
}

void VarneloMaster::responseFromHostEMVProcess(const std::optional<platform::Value>& tag8AAuthCode,
                                               const std::optional<platform::Value>& tag91AuthData,
                                               const std::optional<platform::Value>& tag71Script1,
                                               const std::optional<platform::Value>& tag72Script2) {
  struct Tag {
    const char* key;
    const char* label;
    const std::optional<platform::Value>& value;
  };
  const std::array<Tag, 4> tags = {Tag{"8A", "\n Tag8A: ", tag8AAuthCode}, Tag{"91", "\n Tag91: ", tag91AuthData},
                                   Tag{"71", "\n Tag71: ", tag71Script1}, Tag{"72", "\n Tag72: ", tag72Script2}};
  platform::Dictionary hostEMVData;
  for (const Tag& tag : tags) {
    if (!tag.value) continue;
    Console::log(tag.label + text(*tag.value));
    hostEMVData[tag.key] = *tag.value;
  }
  Console::log("Host Returned: " + platform::Value(hostEMVData).description());

  followWorld();
  ReadId answered = 0;
  {
    // The answer belongs to the read that asked for it: a read that ended (replaced, cut) has no reader waiting,
    // and a read that has not asked must not be completed by another read's answer.
    std::lock_guard lock(mutex_);
    if (readPhase_ != ReadPhase::idle && readPhase_ != ReadPhase::onlineRequested) {
      Console::log("Varnelo: Host answer refused - no card read waits for one");
      return;
    }
    if (readPhase_ == ReadPhase::onlineRequested) readPhase_ = ReadPhase::hostAnswered;
    answered = readId_;
  }
  armDeadline(answered);

  const BoundDriver driver = bindDriver();
  if (driver.halvek != nullptr) {
    driver.halvek->doSendHostEMVResponse(hostEMVData);
  } else if (driver.corvane != nullptr) {
    // The Corvane reader is handed the answer and waited on (seconds when it is silent): a main-queue turn of its
    // own, so the application's call returns at once, in order with a hang-up asked after it. A read ended before
    // that turn has no reader waiting.
    VarneloReaderTurns::corvane().later([this, corvane = driver.corvane, answered, hostEMVData] {
      if (!forRead(answered, ReadPhase::hostAnswered, ReadPhase::hostAnswered)) {
        Console::log("Varnelo: Host answer dropped - its card read ended before it reached the reader");
        return;
      }
      corvane->doSendHostEMVResponse(hostEMVData);
    });
  }
}
