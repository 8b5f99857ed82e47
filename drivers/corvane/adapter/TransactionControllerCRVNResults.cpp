// What the reader's EMV and swipe records become: an approval, a swipe result with enciphered tracks, or a request
// for online authorisation with the enciphered EMV data and its key serial number.
#include <string>

#include "drivers/corvane/adapter/CRVNConsoleText.h"
#include "drivers/corvane/adapter/TransactionControllerCRVN.h"
#include "drivers/corvane/sdk/DUVUtility.h"
#include "platform/Console.h"

namespace morvask {

namespace {

// resultCodeV2 values and the error code acted on.
constexpr int32_t kResultNoResponse = -1;
constexpr int32_t kResultApproved = 0;
constexpr int32_t kResultApprovedOffline = 2;
constexpr int32_t kResultGoOnline = 4;
constexpr int32_t kResultStarted = 0x10;
constexpr int32_t kResultStripeRead = 0x11;
constexpr int32_t kErrorGoOnline = 0xEE23;
constexpr int32_t kCardTypeContact = 0;
constexpr int32_t kCardTypeContactless = 1;

// Card data keys.
constexpr const char* kEncTrack1 = "encTrack1";
constexpr const char* kEncTrack2 = "encTrack2";
constexpr const char* kEncTrack3 = "encTrack3";
constexpr const char* kSwipeKsn = "ksn";
constexpr const char* kPosEntryMode = "posentrymode";
constexpr const char* kOnlineKsn = "onlineMessageKsn";
constexpr const char* kEncOnlineMessage = "encOnlineMessage";
// EMV Book 3 Annex A: 9F39 POS entry mode; FFEE12 is the reader's private tag for the data's KSN.
constexpr const char* kTagPosEntryMode = "9F39";
constexpr const char* kTagReaderKsn = "FFEE12";
// POS entry modes reported when the reader gives none: 90 magnetic stripe read whole, 07 contactless chip.
constexpr const char* kEntryModeStripe = "90";
constexpr const char* kEntryModeContactless = "07";

constexpr const char* kNonEncryptedDevice =
    "This Device cannot be used! Non-Encrypted Device Not Allowed. Contact Device Provider.";

// A record-less report whose code is the reader's "done" (00) or "answer follows later" (63) status is a late
// command answer, not the end of the reader's transaction.
constexpr int32_t kStatusDone = 0x00;
constexpr int32_t kStatusLater = 0x63;
bool endsTransaction(int32_t errorCode) { return errorCode != kStatusDone && errorCode != kStatusLater; }

// An absent value and an empty one both come out as "", so whoever receives the card data
// dictionaries cannot tell them apart.
std::string hexOf(const std::optional<platform::Bytes>& bytes) {
  return bytes ? DUVUtility::dataToHexString(*bytes) : std::string();
}

// Absent and empty dictionaries count alike, so requestOnline falls back to its default entry mode
// in both cases.
bool hasTags(const std::optional<platform::Dictionary>& tags) { return tags && !tags->empty(); }

// Null can mean no dictionary, no such tag, or a value that is not bytes; requestOnline does a
// second lookup to single out the last case. Callers keep the dictionary alive while they use the
// returned pointer.
const platform::Bytes* tagBytes(const std::optional<platform::Dictionary>& tags, const char* tag) {
  if (!tags) return nullptr;
  const platform::Value* value = platform::lookup(*tags, tag);
  return value != nullptr ? value->bytesValue() : nullptr;
}

}  // namespace

// Sorts one reader callback. A stopped read is dropped first, a missing record goes to
// endReadWithoutRecord, and a read waiting for its final record hands over to takeFinalRecord. Any
// other record runs through the remaining tests in turn; they are separate ifs, so one record can
// match several.
void TransactionControllerCRVN::emvTransactionData(const std::shared_ptr<DUVEMVData>& emvData, int32_t errorCode) {
  platform::Console::log("\nMorvask: Starting Callback from EMV Transaction\n");
  {
    // The lock covers just the flag. It is released before anything is reported, because the
    // application may call back into this controller from inside a report.
    platform::MutexLock lock(mutex_);
    if (read_.stopped) {
      platform::Console::log("\nMorvask: - A record of a stopped read - dropped\n");
      return;
    }
  }
  // A missing record is logged as -1, the same value DUVEMVData::clear leaves in a record that has
  // no result yet.
  const int32_t resultCode = emvData ? emvData->resultCodeV2 : kResultNoResponse;
  platform::Console::log("\n * Returned ResultCode: " + std::to_string(resultCode) + "\n");
  platform::Console::log(duvDeviceController().device_getResponseCodeString(errorCode));
  if (!emvData) {
    endReadWithoutRecord(errorCode);
    return;
  }
  const DUVEMVData& e = *emvData;
  const std::string described = CRVNConsoleText::describe(e);
  if (e.resultCodeV2 != kResultNoResponse) {
    platform::Console::log("\nMorvask: - Got a Response - EMVData:\n " + described);
  }

  // This has to come before the tests below, since a result code reads differently once the host
  // has answered: code 4 means "go online" further down but counts as a decline in
  // takeFinalRecord.
  if (takeFinalRecord(e)) {
    logTags(e);
    return;
  }

  // This branch logs and nothing more. The request itself depends on the card type tested near the
  // end, so a record with code 4 is logged here and reaches requestOnline there if its type is 0
  // or 1.
  if (errorCode == kErrorGoOnline || e.resultCodeV2 == kResultGoOnline) {
    // The KSN is looked up for the log only; the online request takes it from the record alone.
    if (e.KSN) {
      platform::Console::log("Located KSN in emvData.ksn: " + hexOf(e.KSN));
    } else if (const platform::Bytes* ksn = tagBytes(e.unencryptedTags, kTagReaderKsn)) {
      platform::Console::log("Located KSN in Unencrypted Tag FFEE12: " + DUVUtility::dataToHexString(*ksn));
    } else {
      platform::Console::log("NO KSN");
    }
    platform::Console::log("\nMorvask: - Go Online - EMVData:\n " + described);
  }
  if (e.resultCodeV2 == kResultStarted) {
    platform::Console::log("\nMorvask: - Start Transaction Success - EMVData:\n " + described);
  }
  if (e.resultCodeV2 == kResultApproved || e.resultCodeV2 == kResultApprovedOffline) {
    platform::Console::log("\nMorvask: - Start Approved - EMVData:\n " + described);
    // The id is copied under the lock and compared again after the report, which is how a read
    // started in between is noticed.
    uint64_t readId = 0;
    {
      platform::MutexLock lock(mutex_);
      readId = read_.id;
    }
    reportResult(readId, kTxnResultApproved);
    {
      // The application may start its next read from inside the result: the rest of this record is not that read's.
      platform::MutexLock lock(mutex_);
      // When the ids differ, the swipe and online steps and the tag log are skipped, so this old
      // record cannot set flags such as cardRead or onlineRequested on the new read.
      if (read_.id != readId) return;
    }
  }
  if (e.resultCodeV2 == kResultStripeRead) {
    platform::Console::log("\nMorvask: - MSR Success - EMVData:\n " + described);
    reportSwipe(e);
  }
  // A card type other than 0 or 1 asks for nothing. requestOnline itself checks for the KSN and
  // for an earlier request of the same read.
  if (e.cardType == kCardTypeContactless || e.cardType == kCardTypeContact) requestOnline(e);
  logTags(e);
}

// Consumes the record that follows the host's answer and returns true, or returns false when the
// read is not waiting for one. The record can arrive before or after the completion call returns:
// if before, its result is stored in read_.finalResult; if after, it is reported from here.
bool TransactionControllerCRVN::takeFinalRecord(const DUVEMVData& record) {
  uint64_t readId = 0;
  bool decideNow = false;
  // Codes 0 and 2 approve; every other code, -1 included, declines.
  const int64_t result = (record.resultCodeV2 == kResultApproved || record.resultCodeV2 == kResultApprovedOffline)
                             ? kTxnResultApproved
                             : kTxnResultDeclined;
  {
    platform::MutexLock lock(mutex_);
    if (!read_.awaitingFinal) return false;
    readId = read_.id;
    // The first result stored wins: a second record that arrives before the completion call
    // returns is still consumed and logged, but does not replace it.
    if (read_.completionReturned) {
      decideNow = true;
    } else if (!read_.finalResult) {
      read_.finalResult = result;  // reported when the completion call returns
    }
  }
  platform::Console::log("\nMorvask: - Final Record after Host Response - EMVData:\n " +
                         CRVNConsoleText::describe(record));
  // Reported after the locked block has ended, with the id taken inside it, so the result stays
  // tied to the read that was waiting.
  if (decideNow) reportResult(readId, result);
  return true;
}

// Ends a read for which the reader sent an error code but no record. Before the host's answer this
// is a device error, afterwards a decline.
void TransactionControllerCRVN::endReadWithoutRecord(int32_t errorCode) {
  uint64_t readId = 0;
  int64_t result = kTxnResultDeviceError;
  {
    platform::MutexLock lock(mutex_);
    // Three cases are skipped: a code that is just a late command answer (0x63, for instance), a
    // read that was never started, and a read whose result has already gone out. The last keeps a
    // repeated callback from reporting twice.
    if (!endsTransaction(errorCode) || !read_.started || read_.resultReported) {
      platform::Console::log("\nMorvask: - No EMVData in the callback - skipped\n");
      return;
    }
    // Taken under the same lock as the checks, so the result names the very read that passed them.
    readId = read_.id;
    // After the host's answer a failure is a decline, as a refused completion is.
    if (read_.awaitingFinal) result = kTxnResultDeclined;
  }
  platform::Console::log("\nMorvask: - No EMVData: the reader ended the transaction - Code: " +
                         CRVNConsoleText::codeText(static_cast<uint32_t>(errorCode)) + "\n");
  reportResult(readId, result);
}

// Passes the enciphered tracks, their KSN and the entry mode to the delegate as a swiped card. The
// clear track1 to track3 fields of the stripe record are not copied.
void TransactionControllerCRVN::reportSwipe(const DUVEMVData& record) {
  {
    platform::MutexLock lock(mutex_);
    // Set before the card data are looked at, so even a stripe record without them marks the read
    // as having seen a card.
    read_.cardRead = true;
  }
  const std::shared_ptr<DUVMSRData> swipe = record.cardData;
  if (!swipe) {
    platform::Console::log("\nMorvask: - MSR record without card data - skipped\n");
    return;
  }
  platform::Dictionary cardData;
  // All three track keys are present whatever was read; a track the reader did not deliver has the
  // value "".
  cardData[kEncTrack1] = hexOf(swipe->encTrack1);
  cardData[kEncTrack2] = hexOf(swipe->encTrack2);
  cardData[kEncTrack3] = hexOf(swipe->encTrack3);
  cardData[kSwipeKsn] = hexOf(swipe->KSN);
  std::string posEntryMode = kEntryModeStripe;
  // The raw block is searched for tag 9F39, and its value replaces the default of 90. doDecodeTLV
  // takes hex text, hence the conversion first; a block that is missing, empty or without the tag
  // leaves 90 in place.
  if (swipe->cardData && !swipe->cardData->empty()) {
    const auto tags = doDecodeTLV(DUVUtility::dataToHexString(*swipe->cardData));
    if (const platform::Bytes* mode = tagBytes(tags, kTagPosEntryMode)) {
      posEntryMode = DUVUtility::dataToHexString(*mode);
    }
  }
  cardData[kPosEntryMode] = posEntryMode;
  platform::Console::log("String posentrymode: " + posEntryMode);
  // The lambda holds cardData by reference, so it has to run before this method returns.
  report([&](TransactionControlCRVNDelegate& d) { d.didReturnCardResult(kCardResultSwiped, cardData); });
}

// Asks the delegate for an online authorisation, at most once per read. The enciphered tags, the
// KSN and the entry mode travel in hostTags, the clear tags as one TLV string beside them.
void TransactionControllerCRVN::requestOnline(const DUVEMVData& record) {
  platform::Console::log(std::string(record.cardType == kCardTypeContactless
                                         ? "\nMorvask: - Card Type 1 (Contactless Card) - EMVData:\n "
                                         : "\nMorvask: - Card Type 0 (Inserted Card) - EMVData:\n ") +
                         CRVNConsoleText::describe(record));
  platform::Console::log("emvData.ksn: " + hexOf(record.KSN));
  // Card data leave the driver only enciphered: a reader that gives no KSN does not encipher.
  if (!record.KSN) {
    {
      platform::MutexLock lock(mutex_);
      read_.cardRead = true;
    }
    // This path returns before onlineRequested is touched, so the read does not count as having
    // asked for authorisation.
    report([](TransactionControlCRVNDelegate& d) { d.didReturnSevereError(kNonEncryptedDevice); });
    return;
  }
  {
    // One authorisation per read.
    platform::MutexLock lock(mutex_);
    // Test and set happen under one lock; split in two, they would let two callbacks arriving
    // together both send a request.
    if (read_.onlineRequested) {
      platform::Console::log("\nMorvask: - Online request already made for this read - skipped\n");
      return;
    }
    read_.onlineRequested = true;
  }
  platform::Dictionary hostTags;
  hostTags[kOnlineKsn] = hexOf(record.KSN);
  // Without encrypted tags the key is left out altogether, whereas tags that cannot be encoded
  // give the key with the value "".
  if (hasTags(record.encryptedTags)) hostTags[kEncOnlineMessage] = doEncodeTLV(*record.encryptedTags).value_or("");
  std::string straightTags;
  // The default of 07 applies just when there are no clear tags at all. When there are some but
  // 9F39 is not among them, hostTags carries no entry mode.
  if (!hasTags(record.unencryptedTags)) {
    hostTags[kTagPosEntryMode] = kEntryModeContactless;
  } else {
    straightTags = doEncodeTLV(*record.unencryptedTags).value_or("");
    if (const platform::Bytes* mode = tagBytes(record.unencryptedTags, kTagPosEntryMode)) {
      hostTags[kTagPosEntryMode] = DUVUtility::dataToHexString(*mode);
    } else if (platform::lookup(*record.unencryptedTags, kTagPosEntryMode) != nullptr) {
      platform::Console::log("\nMorvask: - 9F39 is not a byte value - skipped\n");
    }
  }
  // Read back from hostTags rather than tracked separately, so the log shows what is really sent;
  // a missing entry is logged as empty text.
  const auto entryMode = platform::stringFor(hostTags, kTagPosEntryMode);
  platform::Console::log("Captured POS Entry Mode: " + entryMode.value_or(""));
  platform::Console::log("Starting>> delegate?.didRequestOnlineProcess(tlv: straightTags, cardData: bldHostTags)");
  // Both captured values are locals held by reference, so the call has to be made before this
  // method ends.
  report([&](TransactionControlCRVNDelegate& d) { d.didRequestOnlineProcess(straightTags, hostTags); });
}

// Writes the tags to the console, for final records as well as ordinary ones. Clear tags go
// through clearTagValue, which is also given the tag name, while encrypted and masked values are
// printed by valueText from the value alone. An absent dictionary prints no heading, an empty one
// just the heading.
void TransactionControllerCRVN::logTags(const DUVEMVData& record) {
  if (record.unencryptedTags) {
    platform::Console::log("\nMorvask: - Unencrypted Tags - \n");
    for (const auto& [tag, value] : *record.unencryptedTags) {
      platform::Console::log("--> Unencrypted Tag: " + tag + ": Value: " + CRVNConsoleText::clearTagValue(tag, value));
    }
  }
  if (record.encryptedTags) {
    platform::Console::log("\nMorvask: - Encrypted Tags - \n");
    for (const auto& [tag, value] : *record.encryptedTags) {
      platform::Console::log("--> Encrypted Tag: " + tag + ": Value: " + CRVNConsoleText::valueText(value));
    }
  }
  if (record.maskedTags) {
    platform::Console::log("\nMorvask: - Masked Tags - \n");
    for (const auto& [tag, value] : *record.maskedTags) {
      platform::Console::log("--> Tag: " + tag + ": Value: " + CRVNConsoleText::valueText(value));
    }
  }
  if (record.hasAdvise) platform::Console::log("\nMorvask: - Advise Request - EMVData:\n");
  if (record.hasReversal) platform::Console::log("\nMorvask: - Reversal Request - EMVData:\n");
}

// Logs the event without using the data; swipes reach the application through reportSwipe, from
// the record given to emvTransactionData.
void TransactionControllerCRVN::swipeMSRData(const std::shared_ptr<DUVMSRData>& cardData) {
  (void)cardData;
  platform::Console::log("\n * SwipeMSR Performed");
}

// Logging only. This callback carries no error code, so the text is looked up by the record's
// result code, or by -1 when there is no record.
void TransactionControllerCRVN::swipeMSRDataEMV(const std::shared_ptr<DUVEMVData>& emvData) {
  const int32_t code = emvData ? emvData->resultCodeV2 : kResultNoResponse;
  platform::Console::log("\n * SwipeMSREMV ResultCode: " + std::to_string(code) + " - Message:\n");
  platform::Console::log(duvDeviceController().device_getResponseCodeString(code));
}

}  // namespace morvask
