#pragma once
// A simulated HALVEK reader that takes card payments: it answers start-up, init and device information like a
// current reader, and walks the host through an EMV card read for its test card (or, for a swiped card, reports
// the swipe's track data and ends the read). The card's sensitive data leave
// the reader only enciphered under the reader's DUKPT data key (see SimHalvekTestCard); the host's answer decides
// the result (authorisation response code "00" approves, anything else declines).
//
//   halvek_sim::SimHalvekPaymentReader reader;
//   reader.reader().attachBle(radio);            // or attachAccessory(), or attachJack(jack) with the jack plugged
//   reader.presentCard(halvek_sim::PresentedCard::chip);
//
// It is a current (C11) reader: each link's default options are the ones the card-reader manager's HALVEK driver
// connects to (Bluetooth LE by the name "HALVEK READER"; the accessory with serial number "SIM0001" on the
// vendor's protocol; the jack with its C11 frames, hearing commands at 3000 bit/s).
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/core/Mutex.h"
#include "tools/halvek/SimHalvekReader.h"
#include "tools/halvek/SimHalvekTestCard.h"
#include "tools/halvek/emv/ZazEvezovEmvFlowScript.h"
#include "tools/halvek/emv/ZazEvezovReaderResponder.h"

namespace halvek_sim {

// How the card meets the reader: inserted (EMV contact), tapped (contactless EMV) or swiped.
enum class PresentedCard { chip, tap, swipe };

class SimHalvekPaymentReader {
 public:
  SimHalvekPaymentReader();
  ~SimHalvekPaymentReader();
  SimHalvekPaymentReader(const SimHalvekPaymentReader&) = delete;
  SimHalvekPaymentReader& operator=(const SimHalvekPaymentReader&) = delete;

  SimHalvekReader& reader() { return reader_; }
  SimHalvekTestCard& card() { return card_; }

  // The card the next card read finds.
  void presentCard(PresentedCard how);
  // Stops answering anything (a reader gone silent).
  void setSilent(bool silent) { silent_ = silent; }
  // The next `times` device information requests are lost on the line (noise): the host hears nothing of them.
  void missDeviceInfo(int times) { deviceInfoMisses_ = times; }
  // How long the card takes from the start of a read to the online request or the swipe's result (1.5 s, as a
  // person presenting it).
  void setReadTime(std::chrono::milliseconds time);

  // A stop that crosses the read's online request: the reader sends the request of the read it is told to stop
  // (as if already on its way), then answers the stop.
  void setOnlineRequestCrossesStop(bool crosses) { crossesStop_ = crosses; }

  // What the reader sent for the last card read.
  struct ReadRecord {
    std::string ksnHex;
    std::string encryptedHex;  // chip and tap: the enciphered card data (C2); swipe: the enciphered track 1 field
    uint64_t amountMinor = 0;
    // Tag 8A of the host's answer as hexadecimal text of its two bytes ("3030", the ASCII "00" that approves);
    // empty when no answer came or its 8A is not two bytes long.
    std::string hostResponseCode;
  };
  ReadRecord lastRead() const;
  // Host commands received so far, by identifier ("8200" start EMV, "8218" online result, "822A" confirmation).
  std::vector<std::string> commandsReceived() const;
  // Forgets the commands received so far (long runs keep the logs from growing).
  void forgetHistory();

  // The reader's answer to one host frame (C11), each frame with the delay after the previous one; what the reader
  // sends on its link. For hosts that carry frames themselves (a test's channel).
  // A stop voids what is still to come of the frames answered before it; hosts that carry frames themselves
  // read readsStopped() to drop them.
  std::vector<ZazEvezovEmvFlowScript::Outgoing> respondToFrame(const platform::Bytes& frame);
  uint64_t readsStopped() const { return readsStopped_.load(); }

 private:
  ZazEvezovEmvFlowScript::Step startStep(const ZazEvezovRequest& start);

  SimHalvekReader reader_;
  SimHalvekTestCard card_;
  ZazEvezovReaderResponder responder_;
  ZazEvezovEmvFlowScript flow_;
  std::atomic<bool> silent_{false};
  std::atomic<bool> crossesStop_{false};
  std::atomic<int> deviceInfoMisses_{0};
  platform::Bytes pendingOnline_;  // the online request of the read under way, until its host answer or a stop
  std::atomic<uint64_t> readsStopped_{0};
  mutable platform::Mutex m_;
  PresentedCard presented_ = PresentedCard::chip;
  std::chrono::milliseconds readTime_{1500};
  ReadRecord last_;
  std::vector<std::string> commands_;
  std::map<ReaderLink, platform::Bytes> lastSent_;  // the last frame sent on each link, sent again on a NACK
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // the replies still pending on the main run loop
};

}  // namespace halvek_sim
