// Corvane readers end to end on virtual time: the card-reader manager and the card-read facade over the Corvane
// driver, its reader facade and device core, and the simulated Corvane reader over Bluetooth LE (types 8 and 16)
// and the headphone jack.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "Recorders.h"
#include "drivers/corvane/adapter/CRVNFacadeSource.h"
#include "drivers/corvane/adapter/DeviceControllerCRVN.h"
#include "drivers/corvane/adapter/TransactionControllerCRVN.h"
#include "drivers/corvane/sdk/DUV_VU3300.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/rezido/RezIdo.h"
#include "drivers/corvane/sdk/DUVUtility.h"
#include "platform/Console.h"
#include "platform/UserDefaults.h"
#include "platform/app/Application.h"
#include "platform/app/Device.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/sim/HeadphoneJack.h"
#include "platform/ble/sim/Radio.h"
#include "platform/dates/Date.h"
#include "platform/sim/Simulation.h"
#include "reader_manager/PDeviceLoader.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tools/corvane/SimCorvaneReader.h"
#include "tools/corvane/SimCorvaneTestCard.h"
#include "tools/corvane/SimCorvaneTransactions.h"
#include "platform/Hex.h"

using namespace std::chrono_literals;
using corvane_sim::SimCorvaneReader;
using corvane_sim::SimCorvaneTestCard;
using platform::Bytes;
using platform::Dictionary;
using Readers = VarneloSharedAttr::VarneloSupportedReaders;

namespace {

// The first argument is taken by value and extended, so the caller's bytes stay as they were.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Clears the driver's static state. It runs before and after each test, because that state
// outlives the fixture and would carry one test's connection into the next.
void resetCorvaneStack() {
  morvask::DUV_Device::resetForTesting();
  morvask::RezIdo::resetForTesting();
  morvask::DUV_VU3300::resetForTesting();
  morvask::setCRVNFacadeForTesting(nullptr);
  morvask::DeviceControllerCRVN::resetForTesting();
  morvask::TransactionControllerCRVN::resetForTesting();
}

// Holds both ends of the conversation: the two shared application objects with their recorders,
// and the simulated radio, jack and reader they talk to. Time moves only when a test runs sim, so
// a wait of a minute costs no real minute and a limit can be checked from both sides.
class CorvaneEndToEnd : public ::testing::Test {
 protected:
  // The resets come first, so that the delegates and the chosen reader are set on fresh objects.
  // ConnectsOverBluetoothLE also calls this by hand for its second pass.
  void SetUp() override {
    platform::app::Device::current().resetForTesting();
    platform::app::Application::shared().resetForTesting();
    PDeviceLoader::setDriverSourceForTesting(std::nullopt);
    resetCorvaneStack();
    rdrMgr.resetForTesting();
    master.resetForTesting();
    platform::UserDefaults::standard().resetForTesting();
    rdrMgr.setDelegate(readerApp);
    master.setDelegate(payApp);
    using namespace std::chrono;
    // A fixed wall clock gives each run the same time of day.
    sim.setWallTime(sys_days(year(2026) / month(12) / day(12)) + hours(9));
    rdrMgr.startVarneloRDRMgr(Readers::reader_CORVANE);
  }
  void TearDown() override {
    // The recorded notices are printed only for a failed test, where their order usually tells how
    // far the payment got.
    if (HasFailure()) {
      for (const auto& n : payApp->notices) std::printf("  app: %s\n", n.c_str());
      for (const auto& n : readerApp->notices) std::printf("  reader app: %s\n", n.c_str());
    }
    // Work still queued gets a second to finish while the reader, the radio and the application
    // objects are all in place.
    sim.runFor(1s);
    master.resetForTesting();
    rdrMgr.resetForTesting();
    resetCorvaneStack();
    // Lets anything queued by the resets run before the simulated hardware goes away.
    sim.runFor(10ms);
    // The reader goes before the jack and the radio, since it was attached to them by reference.
    reader.reset();
    jack.reset();
    radio.reset();
    platform::app::Device::current().resetForTesting();
    platform::app::Application::shared().resetForTesting();
  }

  // The manager connects the reader; true once the application heard of it. A type-8 reader is asked for by its
  // identifier; the all-interfaces reader (type 16) by text that is no identifier, so that the search chooses the
  // reader by its name and learns its type from it.
  bool connectOverBle(int type) {
    // The reader must be on the radio before the manager is asked to look for it.
    reader->attachBle(*radio, type);
    if (type == 16) {
      rdrMgr.connectBTReaderUseSerialNumber("470Q SIM");
    } else {
      rdrMgr.connectBTReaderUseDeviceID(reader->blePeripheral()->identifier().fullString());
    }
    // Waits for exactly one notice within ten virtual seconds. A recorder that already holds an
    // earlier connect must be cleared or replaced first, or this would not wait for the new one.
    return sim.runUntil([&] { return count(readerApp->notices, "didSuccessfulBTConnect") == 1; }, 10s);
  }

  // The reader plays a whole payment with the test card: chip (or tap), its online request, the final result.
  void playChipPayment(uint16_t finalResult, bool contactless = false,
                       std::vector<std::optional<Bytes>> slotAnswers = {}) {
    // The script is kept in the fixture so that a test can change its answers after this call.
    script = corvane_sim::SimCorvaneTransactionScript::install(*reader, corvane_sim::CorvaneLink::Ble);
    // Both kinds of card play 1234 cents, the 12.34 that readCard asks for. The slot answers are
    // used for a chip card only; a tap ignores them. The returned key serial number is kept to
    // check the online message against.
    ksn = contactless ? card.playTap(*script, 1234, finalResult)
                      : card.playChip(*script, 1234, finalResult, std::move(slotAnswers));
  }

  // The amount agrees with the 1234 of the played cards and with the amount tag in kStartTags.
  void readCard() { master.doReadCard(12.34, 0.0, 0.0, "USD", "", VarneloSharedAttr::VarneloDeviceMode::cardDeviceMode_SwipeOrInsertOrTap, Readers::reader_CORVANE); }

  // Matches by prefix because the encryption method follows the colon. It returns at once if a
  // request was already recorded.
  bool online() {
    return sim.runUntil([&] { return countPrefix(payApp->notices, "requestForHostEMVProcess") > 0; }, 30s);
  }
  // To be called once online() holds. The first value is the hex text of the two bytes that
  // kFinalTags carries in tag 8A.
  void answerHost() { master.responseFromHostEMVProcess(platform::Value("3030"), platform::Value("00112233445566778899"), std::nullopt, std::nullopt); }
  // True for a decline as well as for an approval, so callers check the outcome text too. The 90
  // seconds outlast the wait of about a minute after which a silent reader counts as a decline.
  bool completed() {
    return sim.runUntil([&] { return countPrefix(payApp->notices, "didCompleteEMVCardTransaction") > 0; }, 90s);
  }

  // The enciphered online message as the application got it, each tag deciphered under its KSN.
  Dictionary decipheredOnlineMessage() const {
    Dictionary out;
    const auto message = payApp->lastEncEMV ? payApp->lastEncEMV->stringValue() : nullptr;
    const auto ksnText = payApp->lastKSN ? payApp->lastKSN->stringValue() : nullptr;
    // With no message or no key serial number the result is empty, so a comparison with the card's
    // tags fails instead of reading through a null pointer.
    if (message == nullptr || ksnText == nullptr) return out;
    const Bytes ksnBytes = platform::fromHex(*ksnText).value_or(Bytes{});
    const auto tlv = morvask::DUVUtility::TLVtoDICT(platform::fromHex(*message).value_or(Bytes{}));
    for (const auto& [tag, value] : tlv) {
      // Each tag's value is deciphered on its own. One that does not decipher is left out, which
      // the comparison then shows as a lost tag.
      const auto plain = SimCorvaneTestCard::decipher(ksnBytes, *value.bytesValue());
      if (plain) out[tag] = *plain;
    }
    return out;
  }
  // The card's sensitive values, zero-padded as enciphered.
  Dictionary paddedSensitiveTags() const {
    Dictionary out;
    for (const auto& [tag, value] : card.sensitiveTags()) {
      Bytes padded = *value.bytesValue();
      // Rounds the length up to whole blocks of 8 bytes: 10 bytes give 17 / 8 * 8 = 16, while 8
      // bytes stay 8 and an empty value stays empty.
      padded.resize((padded.size() + 7) / 8 * 8, 0);
      out[tag] = padded;
    }
    return out;
  }

  // Counts notices equal to the whole text, arguments included; countPrefix serves where the
  // arguments vary.
  static size_t count(const std::vector<std::string>& notices, const std::string& notice) {
    return std::count(notices.begin(), notices.end(), notice);
  }
  static size_t countPrefix(const std::vector<std::string>& notices, const std::string& prefix) {
    size_t n = 0;
    // Searching backwards from position 0 can match only at the start, so the comparison adds 1
    // for a notice that begins with the prefix and 0 otherwise.
    for (const auto& s : notices) n += s.rfind(prefix, 0) == 0;
    return n;
  }

  // Declared first, so it is built before the simulated hardware and destroyed after it.
  platform::sim::Simulation sim{28};
  // Pins the time zone and locale, so results do not depend on the machine that runs the tests.
  platform::dates::ScopedDeviceSettings zone{std::string("UTC"), std::string("en_US")};
  // Captures console output, so that tests can check that clear card data was not printed.
  platform::ConsoleCapture console;
  std::unique_ptr<platform::sim::Radio> radio = std::make_unique<platform::sim::Radio>();
  // Stays null except in the jack test, which creates it.
  std::unique_ptr<platform::sim::HeadphoneJack> jack;
  std::unique_ptr<SimCorvaneReader> reader = std::make_unique<SimCorvaneReader>();
  // Both application objects are shared by the whole process, which is why SetUp and TearDown
  // reset them.
  VarneloRDRMgr& rdrMgr = VarneloRDRMgr::sharedInstance();
  VarneloMaster& master = VarneloMaster::sharedInstance();
  std::shared_ptr<recorders::RDRMgrDelegate> readerApp = std::make_shared<recorders::RDRMgrDelegate>();
  std::shared_ptr<recorders::MasterDelegate> payApp = std::make_shared<recorders::MasterDelegate>();
  SimCorvaneTestCard card;
  Bytes ksn;
  std::shared_ptr<corvane_sim::SimCorvaneTransactionScript> script;

  // The answer to the card-slot query 60-14 that lets a read go on to its start command.
  static inline const Bytes kSeated = SimCorvaneReader::revoReply(0x60, 0x00, {0x03});
  // The amount in tag 9F02 is twelve decimal digits, two to a byte, the last two being cents: 00
  // 00 00 00 12 34 is 12.34. Tag 9C is the transaction type, here 00.
  static inline const Bytes kStartTags =
      cat(corvane_sim::tlv({0x9F, 0x02}, {0, 0, 0, 0, 0x12, 0x34}), corvane_sim::tlv({0x9C}, {0x00}));
  static inline const Bytes kFinalTags = corvane_sim::tlv({0x8A}, {0x30, 0x30});
};

}  // namespace

TEST_F(CorvaneEndToEnd, ConnectsOverBluetoothLE) {
  for (int type : {8, 16}) {
    SCOPED_TRACE(type);
    if (type == 16) {
      // The second pass needs a fixture as new as the first. The new recorder must exist before
      // SetUp, which registers it, and starts the connect count at zero again. The framework's own
      // TearDown then cleans up after the type-16 pass.
      TearDown();
      radio = std::make_unique<platform::sim::Radio>();
      reader = std::make_unique<SimCorvaneReader>();
      readerApp = std::make_shared<recorders::RDRMgrDelegate>();
      SetUp();
    }
    ASSERT_TRUE(connectOverBle(type));
    EXPECT_TRUE(rdrMgr.isBTReaderConnected());
    EXPECT_EQ(rdrMgr.detectConnectionType(), VarneloSharedAttr::VarneloConnectMode::Connection_Bluetooth);
    // Two more seconds give a repeated connect notice time to show up.
    sim.runFor(2s);
    EXPECT_EQ(count(readerApp->notices, "didSuccessfulBTConnect"), 1u);
  }
}

TEST_F(CorvaneEndToEnd, ALostLinkIsReportedOnce) {
  ASSERT_TRUE(connectOverBle(8));
  reader->blePeripheral()->dropLink();
  ASSERT_TRUE(sim.runUntil([&] { return count(readerApp->notices, "didReceiveBTDisconnect") == 1; }, 5s));
  // The wait above ends at the first notice; these further seconds would reveal a second one.
  sim.runFor(5s);
  EXPECT_EQ(count(readerApp->notices, "didReceiveBTDisconnect"), 1u);
  EXPECT_FALSE(rdrMgr.isBTReaderConnected());

  // Asked again, the reader whose link was lost is searched for and connects anew.
  readerApp->notices.clear();
  rdrMgr.connectBTReaderUseDeviceID(reader->blePeripheral()->identifier().fullString());
  sim.runFor(200ms);
  EXPECT_EQ(count(readerApp->notices, "didSuccessfulBTConnect"), 0u);  // not before the reader is back
  EXPECT_TRUE(sim.runUntil([&] { return count(readerApp->notices, "didSuccessfulBTConnect") == 1; }, 10s));
  EXPECT_TRUE(reader->blePeripheral()->isConnected());
}

TEST_F(CorvaneEndToEnd, ChipPaymentOverBluetoothLE) {
  ASSERT_TRUE(connectOverBle(8));
  playChipPayment(0x0000);
  readCard();
  ASSERT_TRUE(online());
  EXPECT_EQ(count(payApp->notices, "didReceiveReaderModeUpdate:cardDeviceMode_SwipeOrInsertOrTap"), 1u);
  // The online request is the latest notice, so nothing else was reported between it and the
  // wait's end.
  EXPECT_EQ(payApp->notices.back(), "requestForHostEMVProcess:dukpt");
  // The application gets the card's data enciphered, and the key serial number that deciphers it.
  ASSERT_TRUE(payApp->lastKSN.has_value());
  // The application gets the key serial number as hex text, so the card's bytes are converted
  // before comparing.
  EXPECT_EQ(*payApp->lastKSN->stringValue(), morvask::DUVUtility::dataToHexString(ksn));
  EXPECT_EQ(decipheredOnlineMessage(), paddedSensitiveTags());
  EXPECT_FALSE(console.contains("4761739001010119"));

  answerHost();
  ASSERT_TRUE(completed());
  // Runs past the minute allowed for a final result. A timer left running after the approval would
  // add a second completion here.
  sim.runFor(70s);
  EXPECT_EQ(countPrefix(payApp->notices, "requestForHostEMVProcess"), 1u);
  EXPECT_EQ(countPrefix(payApp->notices, "didCompleteEMVCardTransaction"), 1u);
  EXPECT_EQ(payApp->notices.back().rfind("didCompleteEMVCardTransaction:true", 0), 0u);
}

TEST_F(CorvaneEndToEnd, ADeclineAfterAnAcceptedCompletionIsADecline) {
  ASSERT_TRUE(connectOverBle(8));
  // The host's answer is the same as in the approved payment; only the reader's final result
  // differs, 0x0001 instead of 0x0000. The outcome must therefore follow the reader, not the host.
  playChipPayment(0x0001);
  readCard();
  ASSERT_TRUE(online());
  answerHost();
  ASSERT_TRUE(completed());
  sim.runFor(70s);
  EXPECT_EQ(countPrefix(payApp->notices, "didCompleteEMVCardTransaction"), 1u);
  // One completion in all and one that begins with false: together they rule out an approval
  // before or after the decline.
  EXPECT_EQ(countPrefix(payApp->notices, "didCompleteEMVCardTransaction:false"), 1u);
  EXPECT_EQ(countPrefix(payApp->notices, "requestForHostEMVProcess"), 1u);
}

TEST_F(CorvaneEndToEnd, TapOnTheAllInterfacesReader) {
  // A tap's result carries the key serial number of its enciphered tags, as a chip card's does: one online
  // request whose message deciphers to the card's tags, then one result.
  ASSERT_TRUE(connectOverBle(16));
  playChipPayment(0x0000, true);
  readCard();
  ASSERT_TRUE(online());
  ASSERT_TRUE(payApp->lastKSN.has_value());
  EXPECT_EQ(*payApp->lastKSN->stringValue(), morvask::DUVUtility::dataToHexString(ksn));
  EXPECT_EQ(decipheredOnlineMessage(), paddedSensitiveTags());
  EXPECT_FALSE(console.contains("NO KSN"));
  EXPECT_FALSE(console.contains("4761739001010119"));

  answerHost();
  ASSERT_TRUE(completed());
  sim.runFor(70s);
  EXPECT_EQ(countPrefix(payApp->notices, "requestForHostEMVProcess"), 1u);
  EXPECT_EQ(countPrefix(payApp->notices, "didCompleteEMVCardTransaction"), 1u);
  // A tap that ends well must not also be reported as a reader issue.
  EXPECT_EQ(countPrefix(payApp->notices, "didReceiveCardReaderIssue"), 0u);
}

TEST_F(CorvaneEndToEnd, SwipeGivesTheEncipheredTrack) {
  ASSERT_TRUE(connectOverBle(16));
  script = corvane_sim::SimCorvaneTransactionScript::install(*reader, corvane_sim::CorvaneLink::Ble);
  ksn = card.playSwipe(*script);
  readCard();
  ASSERT_TRUE(sim.runUntil([&] { return count(payApp->notices, "didReceiveSwipeSuccess") == 1; }, 30s));
  // The swipe data for the gateway is nested: the key serial number and the track sit in a
  // "payment" dictionary.
  const auto* payment = platform::dictionaryFor(payApp->lastGateway, "payment");
  ASSERT_NE(payment, nullptr);
  EXPECT_EQ(platform::stringFor(*payment, "ksn"), morvask::DUVUtility::dataToHexString(ksn));
  const auto track = platform::stringFor(*payment, "track");
  ASSERT_TRUE(track.has_value());
  const auto plain = SimCorvaneTestCard::decipher(ksn, platform::fromHex(*track).value_or(Bytes{}));
  ASSERT_TRUE(plain.has_value());
  const std::string clear = ";" + card.track2 + "?";
  // Only the leading characters are compared, because the deciphered block can be longer than the
  // track text between ";" and "?".
  EXPECT_EQ(std::string(plain->begin(), plain->begin() + clear.size()), clear);
  sim.runFor(70s);
  // A swipe ends with its own notice; even after the usual limits have passed, no host request or
  // chip completion may follow.
  EXPECT_EQ(countPrefix(payApp->notices, "requestForHostEMVProcess"), 0u);
  EXPECT_EQ(countPrefix(payApp->notices, "didCompleteEMVCardTransaction"), 0u);
}

TEST_F(CorvaneEndToEnd, AReaderResetRestartsTheReadOnce) {
  ASSERT_TRUE(connectOverBle(8));
  // The first card-slot query (and its resend) gets no answer.
  playChipPayment(0x0000, false, {std::nullopt, std::nullopt, kSeated});
  readCard();
  ASSERT_TRUE(online());
  EXPECT_EQ(count(payApp->notices, "didReceiveMessageToDisplay:Please Wait... Device is being reset"), 1u);
  EXPECT_EQ(count(payApp->notices, "didReceiveReaderModeUpdate:cardDeviceMode_SwipeOrInsertOrTap"), 1u);
  size_t starts = 0;
  // Counts the start command 60-10. The first attempt stopped at the unanswered slot query and
  // never reached it, so only the restarted read sends it.
  for (const auto& r : reader->requests()) starts += r.command == 0x60 && r.subCommand == 0x10;
  EXPECT_EQ(starts, 1u);
  answerHost();
  ASSERT_TRUE(completed());
  EXPECT_EQ(countPrefix(payApp->notices, "didCompleteEMVCardTransaction:true"), 1u);
}

TEST_F(CorvaneEndToEnd, AReaderThatNeverAnswersIsResetThreeTimesThenReported) {
  ASSERT_TRUE(connectOverBle(8));
  script = corvane_sim::SimCorvaneTransactionScript::install(*reader, corvane_sim::CorvaneLink::Ble);
  // Silence on the card-slot query alone; the other commands keep the script's answers, so the
  // reader can be reconnected after each reset.
  script->answer(0x60, 0x14, std::nullopt);
  readCard();
  sim.runFor(120s);
  // Three resets (each reconnecting and restarting the read), then the message alone.
  EXPECT_EQ(count(payApp->notices, "didReceiveMessageToDisplay:Please Wait... Device is being reset"), 4u);
  // The mode notice and the host request come later than the slot query, so neither may appear.
  EXPECT_EQ(countPrefix(payApp->notices, "didReceiveReaderModeUpdate"), 0u);
  EXPECT_EQ(countPrefix(payApp->notices, "requestForHostEMVProcess"), 0u);
  // And then nothing more is asked of the reader.
  const size_t asked = reader->requestCount();
  sim.runFor(120s);
  EXPECT_EQ(reader->requestCount(), asked);
  EXPECT_EQ(count(payApp->notices, "didReceiveMessageToDisplay:Please Wait... Device is being reset"), 4u);
}

TEST_F(CorvaneEndToEnd, AReaderSilentAfterTheHostAnswerIsADeclineOnce) {
  ASSERT_TRUE(connectOverBle(8));
  playChipPayment(0x0000);
  script->answer(0x60, 0x12, SimCorvaneReader::revoReply(0x60, 0x00));
  readCard();
  ASSERT_TRUE(online());
  // Takes over once the payment is online: 60-12, which carries the host's answer, is accepted,
  // but no final result ever follows. Other commands get the default answer.
  reader->setScript([](const corvane_sim::CorvaneRequest& r) -> std::optional<Bytes> {
    if (r.command == 0x60 && r.subCommand == 0x12) return SimCorvaneReader::revoReply(0x60, 0x00);
    return SimCorvaneReader::defaultAnswer(r);
  });
  answerHost();
  // Brackets the limit: nothing is reported after 59 seconds, and the decline is there after 61.
  sim.runFor(59s);
  EXPECT_EQ(countPrefix(payApp->notices, "didCompleteEMVCardTransaction"), 0u);
  sim.runFor(2s);
  EXPECT_EQ(countPrefix(payApp->notices, "didCompleteEMVCardTransaction:false"), 1u);
  sim.runFor(60s);
  EXPECT_EQ(countPrefix(payApp->notices, "didCompleteEMVCardTransaction"), 1u);
}

TEST_F(CorvaneEndToEnd, ALostLinkDuringAReadIsReportedOnce) {
  ASSERT_TRUE(connectOverBle(8));
  playChipPayment(0x0000);
  readCard();
  ASSERT_TRUE(online());
  // The link drops while the payment waits for the host, the point at which both the read and the
  // connection are open.
  reader->blePeripheral()->dropLink();
  ASSERT_TRUE(sim.runUntil([&] { return count(readerApp->notices, "didReceiveBTDisconnect") == 1; }, 5s));
  sim.runFor(5s);
  EXPECT_EQ(count(readerApp->notices, "didReceiveBTDisconnect"), 1u);
  EXPECT_FALSE(rdrMgr.isBTReaderConnected());
}

TEST_F(CorvaneEndToEnd, ChipPaymentOverTheJack) {
  jack = std::make_unique<platform::sim::HeadphoneJack>();
  platform::audio::AudioSession::sharedInstance().setSystemVolume(1.0f);
  corvane_sim::SimRezIdoReader& jackReader = reader->attachJack(*jack);
  jack->plug();
  sim.runFor(1s);
  rdrMgr.connectAudioReader();
  // No time is run in between, so this notice must arrive during the call itself; the connection
  // proper takes longer.
  EXPECT_EQ(count(readerApp->notices, "didReceiveAudioConnectedNotice"), 1u);
  // A reader on the jack announces its connection through the same notice as a Bluetooth one.
  ASSERT_TRUE(sim.runUntil([&] { return count(readerApp->notices, "didSuccessfulBTConnect") == 1; }, 30s));
  sim.runFor(1s);

  // No transaction script runs over the jack. The test draws the key serial number itself and
  // sends each reader frame by hand.
  ksn = card.nextKSN();
  auto heard = [&](const char* cmdSub) {
    size_t n = 0;
    // Commands are heard as hex text. One counts when it begins with the fixed header followed by
    // the command and sub-command digits, whatever data comes after.
    for (const auto& h : jackReader.commandsHeard()) n += h.find(std::string("5265564F64616E6B3200") + cmdSub) == 0;
    return n;
  };
  // The replies are lined up in the order in which the read sends its commands.
  jackReader.scriptReply(SimCorvaneReader::revoReply(0x05, 0x00));  // 05-01, the cancel before a start
  jackReader.scriptReply(kSeated);                                 // 60-14
  jackReader.scriptReply(SimCorvaneReader::revoReply(0x60, 0x00));  // 60-10
  jackReader.scriptReply(SimCorvaneReader::revoReply(0x60, 0x00));  // 60-11
  readCard();
  ASSERT_TRUE(sim.runUntil([&] { return heard("6010") == 1; }, 30s));
  ASSERT_TRUE(sim.runUntil([&] { return count(payApp->notices, "didReceiveReaderModeUpdate:cardDeviceMode_SwipeOrInsertOrTap") == 1; }, 30s));
  // The start result is sent only after 60-10 was heard and the application was told the mode. It
  // makes the driver go on with 60-11.
  ASSERT_TRUE(jackReader.sendFrame(corvane_sim::emvResult(0x0010, kStartTags)));
  ASSERT_TRUE(sim.runUntil([&] { return heard("6011") == 1; }, 20s));
  sim.runFor(2s);
  // The result 0x0004 brings the enciphered card tags and leads to the online request.
  ASSERT_TRUE(jackReader.sendFrame(corvane_sim::emvResult(0x0004, card.chipTags(ksn, 1234, false))));
  ASSERT_TRUE(online());
  EXPECT_EQ(decipheredOnlineMessage(), paddedSensitiveTags());

  // Queued before the host's answer, because that answer makes the driver send 60-12.
  jackReader.scriptReply(SimCorvaneReader::revoReply(0x60, 0x00));  // 60-12
  answerHost();
  ASSERT_TRUE(sim.runUntil([&] { return heard("6012") == 1; }, 20s));
  ASSERT_TRUE(jackReader.sendFrame(corvane_sim::emvResult(0x0000, kFinalTags)));
  ASSERT_TRUE(completed());
  sim.runFor(70s);
  EXPECT_EQ(countPrefix(payApp->notices, "requestForHostEMVProcess"), 1u);
  EXPECT_EQ(countPrefix(payApp->notices, "didCompleteEMVCardTransaction"), 1u);
  EXPECT_EQ(countPrefix(payApp->notices, "didCompleteEMVCardTransaction:true"), 1u);
}
