// Card waits and the check-card result with its card data.
#include <algorithm>
#include <iterator>

#include "drivers/halvek/sdk/channel/protocol/CH3_TlvCodec.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_TrackDataDecoder.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ReplyTags.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_TransactionReplyRows.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_TransactionReplyRowsImpl.h"
#include "platform/Console.h"
#include "platform/Hex.h"

namespace drennik::zaz_rows {

namespace {
using namespace zaz_reply;
using Kind = ZazEvezov3_ReplyAction::Kind;

// Waiting-for-card mode of DF0E to its check-card mode.
constexpr std::pair<uint32_t, int> kWaitingModes[] = {
    {1, 230}, {2, 234}, {3, 231}, {4, 236}, {5, 232}, {6, 235}, {7, 233}, {8, 231}, {9, 237}, {10, 238},
};
// The same mode that raw values 3 and 8 map to, used when DF0E is absent or not in the table.
constexpr int kDefaultWaitingMode = 231;
// Seconds a card wait lasts when no check-card time-out was sent, and the margin the reader gets beyond it.
constexpr int64_t kDefaultCheckCardTimeout = 120;
// Added to the wait in seconds, so the default wait of 120 gives a response timer of 121.5.
constexpr double kCardWaitMargin = 1.5;

// An unlisted value gives no mode, which leaves the choice to the caller: checkCardStarted falls
// back to the default, while waitingForCard reports an unknown status.
std::optional<int> waitingMode(uint32_t value) {
  for (const auto& [raw, mode] : kWaitingModes) {
    if (raw == value) return mode;
  }
  return std::nullopt;
}

// Check-card results of DF50.
constexpr std::pair<uint8_t, int> kCheckCardResults[] = {
    {0x00, 39}, {0x01, 40}, {0x02, 43}, {0x03, 49}, {0x04, 50}, {0xFC, 44}, {0xFE, 42}, {0xFF, 41},
};

// PIN entry statuses of DF51 with a result; 3 and 7 are invalid input, anything else unknown.
constexpr std::pair<uint32_t, int> kPinStatuses[] = {{0, 204}, {1, 205}, {2, 206}, {4, 208}, {5, 210}, {6, 211}};
constexpr uint32_t kPinKeyError = 3;
constexpr uint32_t kPinInvalidInput = 7;

// Formats whose packets fill unused tracks and fields with zeros.
constexpr const char* kZeroFilledFormats[] = {"46", "55", "60", "64", "65"};
// With this format DF03 fills "pan" instead of "maskedPAN".
constexpr const char* kFormatWithPanInClear = "61";

// The track-data packet of DF41, trimmed to the keys the card data carries.
Dictionary trackPacket(const std::string& hex) {
  // Reader hex is strict as a rule; the lenient reading is for the rest.
  auto bytes = platform::fromHex(hex);
  if (!bytes) bytes = CH3_UtilityController::hexStringToNSData(hex);
  const auto decoded =
      CH3_TrackDataDecoder::decodeTrackDataPacketFormat(*bytes, ZazEvezov3_TransactionReplyRows::kTrackDataProjectCode);
  // An empty packet is not an error for the caller: cardData then builds the card from the other
  // tags alone.
  if (!decoded) return {};
  if (const platform::Value* e = platform::lookup(*decoded, "Error")) {
    platform::Console::logf("ERROR when decoding DF41 - %s", e->asString().value_or("").c_str());
    return {};
  }
  // Only the format survives here, which is enough for cardData to skip D4 and still apply the
  // zero-fill rules for "65"; the card fields then come from the tags.
  if (platform::stringFor(*decoded, "formatID") == "65") return {{"formatID", "65"}};
  Dictionary packet = *decoded;
  // Keys are case-sensitive: the card data uses "cardholderName" and "track1Length", filled from
  // their own tags, so these packet spellings would otherwise appear beside them.
  for (const char* key : {"cardHolderName", "track1length", "track2length", "track3length", "trackEncoding"}) {
    packet.erase(key);
  }
  // A four-digit value such as "2010" becomes "201"; a value of another length stays as it is.
  if (auto service = platform::stringFor(packet, "serviceCode"); service && service->size() == 4) {
    packet["serviceCode"] = service->substr(0, 3);
  }
  return packet;
}

enum class From { AsIs, Ascii, Decimal };
// One row of the table below: the card key to fill, the tag to read, and how the tag's hex text is
// turned into the stored value.
struct CardField {
  const char* key;
  const char* tag;
  From from;
};
// Card data keys filled straight from one tag each, when the tag is there.
constexpr CardField kCardFields[] = {
    {"cardholderName", "5F20", From::Ascii},
    {"expiryDate", "5F24", From::AsIs},
    {"ksn", "DF07", From::AsIs},
    {"encTrack1", "D0", From::AsIs},
    {"encTrack2", "D1", From::AsIs},
    {"encTrack3", "D2", From::AsIs},
    {"encTracks", "DF8257", From::AsIs},
    {"track1Length", "DF8279", From::Decimal},
    {"track2Length", "DF827A", From::Decimal},
    {"track3Length", "DF827B", From::Decimal},
    {"data", "DF8315", From::AsIs},
    {"firstSubsidiaryAccountNumber", "DF00", From::Ascii},
    {"secondSubsidiaryAccountNumber", "DF01", From::Ascii},
    {"randomNumber", "CA", From::AsIs},
    {"cardDataMacAlgorithmIdAndMacDOL", "DF12", From::AsIs},
    {"serialNumber", "DF826E", From::Ascii},
    {"bID", "DF834F", From::Ascii},
    {"nfcCardUID", "DF821D", From::AsIs},
    {"posEntryMode", "9F39", From::AsIs},
    {"encPAN", "C9", From::AsIs},
};

// Builds the card in layers, so the order matters: the DF41 packet first, then single tags, then
// the contents of E1, and last the blanking of zero fill. A format or service code from the packet
// wins over D4 or 5F30, while the table's tags replace what the packet gave.
Dictionary cardData(const Dictionary& tlv) {
  Dictionary card;
  if (const std::string* packetHex = tagValue(tlv, "DF41")) card = trackPacket(*packetHex);
  // Taken before other tags are merged, so it tells what the packet alone brought; the zero-fill
  // step needs it later.
  const bool packetHasClearTracks = card.count("track1") || card.count("track2") || card.count("track3");

  const auto& util = CH3_UtilityController::sharedController();
  if (const std::string* d4 = tagValue(tlv, "D4"); d4 && !card.count("formatID")) card["formatID"] = util.hexStringToAscii(*d4);
  // Cut to three digits like the packet's code, so "2010" gives "201"; a value shorter than four
  // is kept whole.
  if (const std::string* service = tagValue(tlv, "5F30"); service && !card.count("serviceCode")) {
    card["serviceCode"] = service->size() >= 4 ? service->substr(0, 3) : *service;
  }
  // DF0B takes precedence, and DF11 is used only when DF0B is absent. If neither is there, a "mac"
  // from the packet stays.
  if (const std::string* mac = tagValue(tlv, "DF0B")) {
    card["mac"] = *mac;
  } else if (const std::string* mac2 = tagValue(tlv, "DF11")) {
    card["mac"] = *mac2;
  }
  // Read after the D4 fallback, because the use of DF03 and the zero-fill step both depend on the
  // final format.
  const std::string format = platform::stringFor(card, "formatID").value_or("");
  const std::string* df03 = tagValue(tlv, "DF03");
  // C4 is preferred for the masked number. DF03 fills at most one key: this one for other formats,
  // or "pan" for "61", and then only if 5A is absent.
  if (const std::string* c4 = tagValue(tlv, "C4")) {
    card["maskedPAN"] = ZazEvezov3_TransactionReplyRows::maskedPan(*c4);
  } else if (df03 && format != kFormatWithPanInClear) {
    card["maskedPAN"] = util.hexStringToAscii(*df03);
  }
  if (const std::string* pan = tagValue(tlv, "5A")) {
    card["pan"] = util.hexStringToAscii(*pan);
  } else if (df03 && format == kFormatWithPanInClear) {
    card["pan"] = util.hexStringToAscii(*df03);
  }
  // A missing tag leaves any value from the packet in place. Decimal fields turn hex into decimal
  // text, so "4F" is stored as "79" and "00" as "0", the form the zero-length test below compares
  // with.
  for (const CardField& f : kCardFields) {
    const std::string* value = tagValue(tlv, f.tag);
    if (value == nullptr) continue;
    switch (f.from) {
      case From::AsIs: card[f.key] = *value; break;
      case From::Ascii: card[f.key] = util.hexStringToAscii(*value); break;
      case From::Decimal: card[f.key] = std::to_string(util.hexStringToInt(*value)); break;
    }
  }
  // Tags inside E1 are stored under their own tag names, not under the readable keys used above.
  if (const std::string* e1 = tagValue(tlv, "E1")) {
    for (auto& [tag, value] : CH3_TlvCodec::convertTlvHexStringToDict(*e1)) card[tag] = value;
  }

  // For these formats a zero means that the field is unused, so it is blanked rather than passed
  // on as card data. Other formats keep their values unchanged.
  if (std::find(std::begin(kZeroFilledFormats), std::end(kZeroFilledFormats), format) !=
      std::end(kZeroFilledFormats)) {
    for (const char* n : {"1", "2", "3"}) {
      const std::string enc = std::string("encTrack") + n;
      // Needs the decimal lengths set by the table above. With "track2Length" at "0", "encTrack2"
      // becomes empty but its key stays; a missing length leaves the track alone.
      if (card.count(enc) && platform::stringFor(card, std::string("track") + n + "Length") == "0") card[enc] = "";
    }
    // Here the keys are removed, not blanked, so the receiver sees no third encrypted track at
    // all.
    if (packetHasClearTracks) {
      card.erase("encTrack3");
      card.erase("track3Length");
    }
    if (platform::stringFor(card, "expiryDate") == "0000") card["expiryDate"] = "";
    if (platform::stringFor(card, "serviceCode") == "000") card["serviceCode"] = "";
    // A length of zero blanks whichever of the two numbers is present; a missing length changes
    // neither.
    if (const platform::Value* length = platform::lookup(card, "PANLength"); length && length->asInteger() == 0) {
      for (const char* key : {"pan", "maskedPAN"}) {
        if (card.count(key)) card[key] = "";
      }
    }
    // Dropped for the zero-filled formats whatever its value, since it only served the test above.
    card.erase("PANLength");
  }
  return card;
}
}  // namespace

// Either returns a result and queues nothing, or queues exactly one report and returns no value.
// Status 1 gives 205 for the caller to schedule; status 3 queues error 51 with the caller's key
// error text.
std::optional<int> pinEntryStatus(const Dictionary& tlv, const char* keyErrorText, const char* invalidInputText,
                                  Actions& out) {
  const uint32_t value = hexInt(tlv, "DF51");
  for (const auto& [raw, result] : kPinStatuses) {
    if (raw == value) return result;
  }
  if (value == kPinKeyError) {
    out.push_back(scheduleError(51, keyErrorText));
  } else if (value == kPinInvalidInput) {
    out.push_back(scheduleError(51, invalidInputText));
  } else {
    out.push_back(unknownStatus("DF51", text(tlv, "DF51")));
  }
  return std::nullopt;
}

void checkCardStarted(int, const Dictionary& tlv, const Context& context, Actions& out) {
  // An absent or unlisted mode is not reported here; both fall back to 231.
  const int mode = has(tlv, "DF0E") ? waitingMode(hexInt(tlv, "DF0E")).value_or(kDefaultWaitingMode)
                                    : kDefaultWaitingMode;
  // The reader waits for the card as long as the host asked; the response timer must outlast that wait.
  const double seconds =
      static_cast<double>(context.checkCardTimeout.value_or(kDefaultCheckCardTimeout)) + kCardWaitMargin;
  // A requested wait of 30 seconds starts a timer of 31.5. The timer is queued ahead of the
  // callback.
  out.push_back(startResponseTimer(seconds, "0101"));
  out.push_back(schedule("PS_onWaitingForCard:", {{kZazWrapper_EnumValue1, mode}}, 0));
}

void waitingForCard(int, const Dictionary& tlv, const Context&, Actions& out) {
  if (!has(tlv, "DF0E")) {
    // Without DF0E the callback still goes out, but with no mode in its wrapper.
    out.push_back(schedule("PS_onWaitingForCard:", {}));
    return;
  }
  const uint32_t value = hexInt(tlv, "DF0E");
  // The table does map 8, because checkCardStarted accepts it, so this event has to exclude it
  // separately.
  const auto mode = waitingMode(value);
  // This event never names mode 8.
  if (!mode || value == 8) {
    out.push_back(unknownStatus("DF0E", text(tlv, "DF0E")));
    return;
  }
  out.push_back(schedule("PS_onWaitingForCard:", {{kZazWrapper_EnumValue1, *mode}}));
}

void checkCardResult(int, const Dictionary& tlv, const Context&, Actions& out) {
  // Queued before anything is decoded, so the reset happens even when a PIN status or an error
  // ends the function early.
  if (ZazEvezov3_ReplyStatus::isLastTransactionCommand(tlv)) out.push_back(simple(Kind::ResetForLastTransaction));
  Dictionary wrapper;
  if (has(tlv, "DF51")) {
    const auto pin = pinEntryStatus(tlv, "ErrorType_InvalidInput - Key error (0102-1)",
                                    "ErrorType_InvalidInput: Invalid input (DF51-07).", out);
    // pinEntryStatus has already queued the report, so nothing more is added.
    if (!pin) return;
    wrapper[kZazWrapper_EnumValue1] = *pin;
    // The wrapper is not moved, because it is used again for the card result, where EnumValue1 is
    // overwritten with the card's own value.
    out.push_back(schedule("PS_onReturnPinEntryResult:", wrapper));
    // Only a PIN entered (or bypassed) goes on to the card itself.
    if (*pin != 204 && *pin != 208) return;
  }
  // Reached when DF51 is absent, or after PIN result 204 or 208. A DF50 of "FE" gives result 42.
  const uint8_t status = CH3_UtilityController::sharedController().hexStringToUnsignedChar(text(tlv, "DF50"));
  std::optional<int> result;
  for (const auto& [raw, value] : kCheckCardResults) {
    if (raw == status) result = value;
  }
  if (!result) {
    // 0xF9 and 0xFA are known input errors with their own texts; any other unlisted status is
    // reported as unknown together with its raw text.
    if (status == 0xF9) {
      out.push_back(scheduleError(51, "ErrorType_InvalidInput - Key error (0102-2)"));
    } else if (status == 0xFA) {
      out.push_back(scheduleError(51, "Invalid input of checkCard"));
    } else {
      out.push_back(unknownStatus("DF50", text(tlv, "DF50")));
    }
    return;
  }
  // Card data is built only once the status is known to have a result, so the error paths above
  // never carry it.
  wrapper[kZazWrapper_DictData] = cardData(tlv);
  wrapper[kZazWrapper_EnumValue1] = *result;
  out.push_back(schedule("PS_onReturnCheckCardResult:", std::move(wrapper)));
}

}  // namespace drennik::zaz_rows
