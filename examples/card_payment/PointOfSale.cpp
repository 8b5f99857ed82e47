#include "PointOfSale.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "gateway_client/core/TelvoraGlobals.h"
#include "platform/Hex.h"
#include "platform/core/DispatchQueue.h"
#include "platform/http/Error.h"
#include "gateway_client/core/TelvoraMaster.h"
#include "gateway_client/core/TelvoraRDRTransMgr.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"

namespace pos {

using namespace std::chrono_literals;
using Attr = VarneloSharedAttr;
using platform::Dictionary;
using platform::Value;

namespace {

// Authorisation response codes the application hands back to the reader (EMV Book 4 A6, ASCII in tag 8A).
constexpr const char* kHostApproved = "3030";  // "00"
constexpr const char* kHostDeclined = "3035";  // "05" do not honour

// How often, and how far apart, the clerk tries the jack again when it is refused.
constexpr int kJackConnectAttempts = 20;
constexpr std::chrono::milliseconds kJackConnectPause{250};

// Card brands by the registered application provider identifier that starts the AID (EMV Book 1, 12.2.1).
constexpr std::array<std::pair<const char*, const char*>, 5> kBrands = {{{"A000000003", "Visa"},
                                                                         {"A000000004", "Mastercard"},
                                                                         {"A000000025", "American Express"},
                                                                         {"A000000152", "Discover"},
                                                                         {"A000000065", "JCB"}}};

// The reader reports the industry POS entry mode (ISO 8583 field 22, tag 9F39); the gateway takes the card-reader
// manager's entry mode codes: "4" magnetic stripe, "5" EMV chip, "6" contactless EMV.
constexpr std::array<std::pair<const char*, const char*>, 5> kGatewayEntryModes = {
    {{"02", "4"}, {"90", "4"}, {"05", "5"}, {"07", "6"}, {"91", "6"}}};
constexpr std::array<std::pair<const char*, const char*>, 4> kEntryModeNames = {
    {{"3", "swiped"}, {"4", "swiped"}, {"5", "chip"}, {"6", "contactless"}}};

// The transport's sentences for a request that never reached the host (no such host, no connection to it).
bool isUnreachable(const std::string& message) {
  using platform::http::Error;
  using platform::http::ErrorCode;
  return message == Error::describe(ErrorCode::CannotFindHost) ||
         message == Error::describe(ErrorCode::CannotConnectToHost);
}

// A reader value as text: HALVEK readers give hexadecimal text, Corvane readers the bytes themselves.
std::string text(const Value* v) {
  if (v == nullptr) return "";
  if (const auto* s = v->stringValue()) return *s;
  if (const auto* b = v->bytesValue()) return platform::toHex(*b);
  return v->description();
}

std::string exactIn(const auto& table, const std::string& key, const std::string& fallback) {
  for (const auto& [k, v] : table) {
    if (key == k) return v;
  }
  return fallback;
}

std::string prefixIn(const auto& table, const std::string& key, const std::string& fallback) {
  for (const auto& [k, v] : table) {
    if (key.rfind(k, 0) == 0) return v;
  }
  return fallback;
}

}  // namespace

// What one payment has seen so far; the delegates below fill it, on the main thread.
struct PointOfSale::State {
  std::function<void(const std::string&)> step;
  std::vector<std::string> calls;
  bool connected = false;
  bool linkUp = false;  // the reader itself said it is connected
  bool linkLost = false;
  std::optional<std::string> connectError;
  // The payment under way.
  bool done = false;
  bool readerSuccessful = false;
  std::optional<std::string> readerMessage;
  std::optional<std::string> lastDisplay;
  std::optional<std::string> issue;
  std::string sessionKey;
  std::string merchant;
  bool swiped = false;
  std::vector<std::string> readEnds;
  std::function<void()> atCardWait;
  bool salePosted = false;
  bool saleAnswered = false;
  bool saleApproved = false;
  std::string saleReason;
  Receipt receipt;
};

namespace {

class ReaderEvents final : public VarneloRDRMgrDelegate {
 public:
  explicit ReaderEvents(std::shared_ptr<PointOfSale::State> s) : s_(std::move(s)) {}
  void didSuccessfulBTConnect() override {
    s_->calls.push_back("didSuccessfulBTConnect");
    s_->connected = true;
    s_->linkUp = true;
  }
  void didReceiveAudioConnectedNotice() override {
    s_->calls.push_back("didReceiveAudioConnectedNotice");
    s_->connected = true;
  }
  void didReceiveBTScanTimeOut() override {
    s_->calls.push_back("didReceiveBTScanTimeOut");
    s_->connectError = "no reader found";
  }
  void didReceiveCardReaderConnectionFailed(const std::string& error) override {
    s_->calls.push_back("didReceiveCardReaderConnectionFailed");
    s_->connectError = "reader connection failed: " + error;
  }
  void didReceiveDeviceInfo(const std::optional<Dictionary>& /*deviceInfo*/) override {
    s_->calls.push_back("didReceiveDeviceInfo");
    s_->step("reader device information received");
  }
  void didReceiveBTDisconnect() override { lost("didReceiveBTDisconnect"); }
  void didReceiveAudioDisconnectedNotice() override { lost("didReceiveAudioDisconnectedNotice"); }

 private:
  void lost(const char* call) {
    s_->calls.push_back(call);
    if (!s_->connected) return;
    s_->connected = false;
    s_->linkUp = false;
    s_->linkLost = true;
  }
  std::shared_ptr<PointOfSale::State> s_;
};

class CardEvents final : public VarneloMasterDelegate {
 public:
  explicit CardEvents(std::shared_ptr<PointOfSale::State> s) : s_(std::move(s)) {}
  void didReceiveReaderModeUpdate(Attr::VarneloDeviceMode mode) override {
    s_->calls.push_back("didReceiveReaderModeUpdate");
    if (mode == Attr::VarneloDeviceMode::cardDeviceMode_Confirm) {
      s_->step("reader asks to confirm the amount: confirming");
      VarneloMaster::sharedInstance().doCardConfirm(true);
    } else {
      s_->step("reader: " + Attr::caseName(mode));
      if (auto act = std::exchange(s_->atCardWait, nullptr)) platform::mainQueue().async(std::move(act));
    }
  }
  // The enciphered card data and KSN travel in the gateway dictionary's "payment"; the sale carries them.
  void requestForHostEMVProcess(const Dictionary& gatewayData, const std::optional<Value>& /*encEMV*/,
                                const std::optional<Value>& emvKSN, const std::string& encMethod,
                                const VarneloReceiptTags& receiptTags) override {
    s_->calls.push_back("requestForHostEMVProcess");
    s_->step("reader asks for online authorisation (" + encMethod + ", KSN " +
             (emvKSN ? text(&*emvKSN) : std::string("none")) + ")");
    if (auto aid = receiptTags.find("4F"); aid != receiptTags.end()) {
      s_->receipt.brand = prefixIn(kBrands, aid->second, "card");
    }
    postSale(gatewayData);
  }
  void didReceiveFinalEMVBatchData(const std::string& tlv) override {
    s_->calls.push_back("didReceiveFinalEMVBatchData");
    if (auto tags = VarneloMaster::sharedInstance().doDecodeTLV(tlv)) {
      if (auto masked = platform::stringFor(*tags, "C4")) s_->receipt.maskedCard = *masked;
    }
  }
  void didCompleteEMVCardTransaction(bool successful, const std::optional<std::string>& msg) override {
    s_->calls.push_back("didCompleteEMVCardTransaction");
    s_->readerSuccessful = successful;
    s_->readerMessage = msg;
    s_->readEnds.push_back(msg.value_or("-"));
    s_->done = true;
    s_->step(std::string("reader result: ") + (successful ? "approved" : "not approved") +
             (msg ? " (" + *msg + ")" : ""));
  }
  void didReceiveMessageToDisplay(const std::string& message) override {
    s_->calls.push_back("didReceiveMessageToDisplay");
    s_->lastDisplay = message;
    s_->step("reader says: " + message);
  }
  void didReceiveCardReaderIssue(const std::string& issue) override {
    s_->calls.push_back("didReceiveCardReaderIssue");
    s_->issue = issue;
    s_->readEnds.push_back("issue: " + issue);
    s_->step("reader issue: " + issue);
  }
  // A swiped card has no EMV steps: the sale's answer ends the payment.
  void didReceiveSwipeSuccess(const Dictionary& gatewayData, const VarneloCardInfo& cardInfo) override {
    s_->calls.push_back("didReceiveSwipeSuccess");
    s_->swiped = true;
    s_->done = false;  // a read replaced before it ended this payment's wait; the sale's answer does
    s_->readEnds.push_back("swiped");
    auto field = [&cardInfo](const char* key) {
      auto it = cardInfo.find(key);
      return it == cardInfo.end() ? std::string() : it->second.value_or("");
    };
    s_->receipt.maskedCard = field("cardNumber");
    s_->receipt.brand = field("cardType");
    s_->step("card swiped");
    postSale(gatewayData);
  }

 private:
  void postSale(const Dictionary& gatewayData) {
    Dictionary sale = gatewayData;
    sale["merchant"] = s_->merchant;
    const std::string reported = text(platform::lookup(gatewayData, "posEntryMode"));
    const std::string mode = exactIn(kGatewayEntryModes, reported, reported);
    sale["posentrymode"] = mode;
    s_->receipt.entryMode = exactIn(kEntryModeNames, mode, mode);
    s_->salePosted = true;
    s_->step("posting the sale to the gateway");
    TelvoraRDRTransMgr::sharedInstance().doCardRDRTransaction(sale, s_->sessionKey, TelvoraGetAPIURL());
  }

  std::shared_ptr<PointOfSale::State> s_;
};

class SaleEvents final : public TelvoraRDRTransMgrDelegate {
 public:
  explicit SaleEvents(std::shared_ptr<PointOfSale::State> s) : s_(std::move(s)) {}
  void didCompleteRDRTransaction(std::shared_ptr<TelvoraTransResponse> r, CoreStatus) override {
    s_->calls.push_back("didCompleteRDRTransaction");
    s_->saleAnswered = true;
    s_->saleApproved = true;
    if (r) {
      s_->receipt.authCode = r->authorization.value_or(r->authCode.value_or(""));
      s_->receipt.gatewayTxnId = r->idString.value_or("");
    }
    s_->step("gateway approved the sale " + s_->receipt.gatewayTxnId + ", authorisation " + s_->receipt.authCode);
    answerReader(true);
  }
  void didFailRDRTransaction(std::shared_ptr<TelvoraTransResponse>, std::vector<std::string> errors,
                             CoreStatus) override {
    s_->calls.push_back("didFailRDRTransaction");
    std::string reason;
    for (const auto& e : errors) reason += (reason.empty() ? "" : "; ") + e;
    // A sale that never reached the gateway was not declined by it: the payment ends in an error.
    s_->saleAnswered = std::none_of(errors.begin(), errors.end(), isUnreachable);
    if (!s_->saleAnswered) reason = "gateway unreachable: " + reason;
    s_->saleReason = reason.empty() ? "gateway refused the sale" : reason;
    s_->step("gateway did not approve the sale: " + s_->saleReason);
    answerReader(false);
  }

 private:
  // A chip or contactless read waits for the host's answer; a swipe is done with the sale.
  void answerReader(bool approved) {
    if (s_->swiped) {
      s_->readerSuccessful = approved;
      s_->done = true;
      return;
    }
    VarneloMaster::sharedInstance().responseFromHostEMVProcess(Value(approved ? kHostApproved : kHostDeclined),
                                                               std::nullopt, std::nullopt, std::nullopt);
  }

  std::shared_ptr<PointOfSale::State> s_;
};

}  // namespace

PointOfSale::PointOfSale(Options options, Gateway gateway, RunUntil runUntil)
    : options_(std::move(options)),
      gateway_(std::move(gateway)),
      runUntil_(std::move(runUntil)),
      state_(std::make_shared<State>()) {
  state_->step = [this](const std::string& line) { step(line); };
  state_->merchant = gateway_.merchant;
  TelvoraSetAPIHostname(gateway_.host);
  TelvoraSetTestMode(gateway_.testMode);
  VarneloRDRMgr::sharedInstance().setDelegate(std::make_shared<ReaderEvents>(state_));
  VarneloMaster::sharedInstance().setDelegate(std::make_shared<CardEvents>(state_));
  TelvoraRDRTransMgr::sharedInstance().setDelegate(std::make_shared<SaleEvents>(state_));
}

PointOfSale::~PointOfSale() {
  VarneloRDRMgr::sharedInstance().setDelegate(nullptr);
  VarneloMaster::sharedInstance().setDelegate(nullptr);
  TelvoraRDRTransMgr::sharedInstance().setDelegate(nullptr);
  state_->step = nullptr;
}

const std::vector<std::string>& PointOfSale::calls() const { return state_->calls; }

void PointOfSale::step(const std::string& line) {
  if (!options_.quiet) std::printf("- %s\n", line.c_str());
}

VarneloSharedAttr::VarneloSupportedReaders PointOfSale::readerKind() const {
  return options_.reader == Reader::corvane ? Attr::VarneloSupportedReaders::reader_CORVANE
                                            : Attr::VarneloSupportedReaders::reader_HALVEK;
}

void PointOfSale::start() {
  auto& rdr = VarneloRDRMgr::sharedInstance();
  rdr.startVarneloRDRMgr(readerKind());
  // Asking whether a reader is already connected brings the bound driver up, its Bluetooth central included, so
  // that the host can let the centrals hear the radio before connect() scans.
  if (rdr.detectConnectionType() != Attr::VarneloConnectMode::Connection_None) step("a reader is already connected");
}

std::optional<std::string> PointOfSale::connect(const std::string& reader, bool byDeviceId) {
  auto& rdr = VarneloRDRMgr::sharedInstance();
  state_->connectError.reset();
  if (options_.link == Link::audio) {
    step("connecting the reader on the headphone jack");
    rdr.connectAudioReader();
    // Right after a Bluetooth LE reader was hung up, the HALVEK SDK refuses the jack until that link is down (it
    // tells the reader to let go and drops the link 0.6 s later): the clerk tries again.
    for (int attempt = 1; attempt < kJackConnectAttempts && !state_->connected && state_->connectError; ++attempt) {
      runUntil_([] { return false; }, kJackConnectPause);
      step("connecting the reader on the headphone jack again");
      state_->connectError.reset();
      rdr.connectAudioReader();
    }
  } else {
    step("connecting reader " + reader + " over " + nameOf(options_.link));
    if (byDeviceId) {
      rdr.connectBTReaderUseDeviceID(reader);
    } else {
      rdr.connectBTReaderUseSerialNumber(reader);
    }
  }
  runUntil_([&] { return state_->connected || state_->connectError.has_value(); }, 60s);
  if (!state_->connected) return state_->connectError.value_or("no reader found");
  if (options_.link == Link::audio && options_.reader == Reader::corvane) {
    // The manager's audio notice says the connection has started; a Corvane jack reader powers up and answers
    // its probes before it reports the connection itself.
    runUntil_([&] { return state_->linkUp || state_->connectError.has_value(); }, 30s);
    if (!state_->linkUp) return state_->connectError.value_or("the reader on the jack did not answer");
  }
  step("reader connected");
  return std::nullopt;
}

std::optional<std::string> PointOfSale::logIn() {
  if (gateway_.apiKey) {
    TelvoraSetApiKey(*gateway_.apiKey);
    step("gateway: using the API key");
    return std::nullopt;
  }
  step("logging in to the gateway at " + gateway_.host);
  std::optional<std::pair<bool, std::string>> answer;
  TelvoraMaster::sharedInstance().validateLoginCredentials(
      gateway_.user.value_or(""), gateway_.password.value_or(""),
      [&answer](bool ok, std::optional<std::string> key) { answer.emplace(ok, key.value_or("")); });
  runUntil_([&] { return answer.has_value(); }, 120s);
  if (!answer) return "gateway unreachable: no answer to the log-in";
  if (!answer->first || answer->second.empty()) {
    return "gateway log-in failed: the credentials were refused or the gateway could not be reached";
  }
  state_->sessionKey = answer->second;
  step("logged in");
  return std::nullopt;
}

Outcome PointOfSale::pay() { return pay(static_cast<double>(options_.amountCents) / 100.0); }

Outcome PointOfSale::pay(double amount) { return pay(amount, Press{}); }

Outcome PointOfSale::pay(double amount, Press press) {
  State& s = *state_;
  s.readEnds.clear();
  s.linkLost = false;
  s.atCardWait = std::move(press.atCardWait);
  s.done = false;
  s.readerSuccessful = false;
  s.readerMessage.reset();
  s.lastDisplay.reset();
  s.issue.reset();
  s.swiped = s.salePosted = s.saleAnswered = s.saleApproved = false;
  s.saleReason.clear();
  s.receipt = Receipt{};
  char shown[64];
  std::snprintf(shown, sizeof shown, "%.2f", amount);
  s.receipt.amount = shown;
  s.calls.clear();

  step("reading the card for " + s.receipt.amount + " USD");
  for (int i = 0; i < press.presses; ++i) {
    if (i > 0) {
      step("\"charge\" pressed again");
      if (press.beforeEachAgain) press.beforeEachAgain();
    }
    VarneloMaster::sharedInstance().doReadCard(amount, 0, 0, "USD", "",
                                               Attr::VarneloDeviceMode::cardDeviceMode_SwipeOrInsertOrTap, readerKind());
  }
  // Every read ends, once: with its result, a swipe's sale or a card issue; a lost link's read right after the loss.
  // A swipe's payment ends with its sale's answer.
  const auto presses = static_cast<std::size_t>(press.presses);
  runUntil_([&] { return s.issue.has_value() || (s.readEnds.size() >= presses && s.done); }, 300s);
  // Let a late duplicate show itself rather than slip into the next payment.
  runUntil_([] { return false; }, 10ms);
  s.atCardWait = nullptr;

  Outcome out;
  out.readEnds = s.readEnds;
  if (!s.done || s.linkLost) {
    out.kind = Outcome::Kind::error;
    if (s.linkLost) {
      out.reason = "reader link lost";
    } else if (s.issue) {
      out.reason = "reader issue: " + *s.issue;
    } else {
      out.reason = "reader gave no result" + (s.lastDisplay ? ": " + *s.lastDisplay : std::string());
    }
    return out;
  }
  s.receipt.approved = s.readerSuccessful && s.saleApproved;
  if (s.receipt.approved) {
    out.kind = Outcome::Kind::approved;
  } else {
    // A read the reader never finished (no card in time, a failed reader) is an error, not a decline.
    const bool unfinished = s.readerMessage && (*s.readerMessage == "TIMEOUT" || *s.readerMessage == "DEVICE-ERROR");
    out.kind = (s.salePosted && !s.saleAnswered) || (unfinished && !s.salePosted) ? Outcome::Kind::error
                                                                                  : Outcome::Kind::declined;
    out.reason = !s.saleReason.empty() ? s.saleReason
                 : s.readerMessage      ? "reader: " + *s.readerMessage
                                        : std::string("declined");
    s.receipt.reason = out.reason;
  }
  // An error leaves no receipt: nothing was approved or declined.
  if (out.kind != Outcome::Kind::error) out.receipt = s.receipt;
  return out;
}

void PointOfSale::askDeviceData() { VarneloRDRMgr::sharedInstance().getDeviceData(); }

void PointOfSale::hangUp() {
  // The reader is given up now, whenever its link is heard to go: a connect after this waits for a new link.
  state_->connected = false;
  state_->linkUp = false;
  auto& rdr = VarneloRDRMgr::sharedInstance();
  if (options_.link == Link::audio) {
    rdr.disconnectAudioReader();
  } else {
    rdr.disconnectBTReader();
  }
}

std::optional<std::string> PointOfSale::switchReader(Reader reader, Link link, const std::string& address,
                                                     bool byDeviceId) {
  step("changing to the " + nameOf(reader) + " reader over " + nameOf(link));
  hangUp();
  const bool otherMaker = reader != options_.reader;
  options_.reader = reader;
  options_.link = link;
  if (otherMaker) start();
  return connect(address, byDeviceId);
}

void PointOfSale::disconnect() {
  hangUp();
  runUntil_([] { return false; }, 2000ms);
}

std::string format(const Receipt& r) {
  std::string out;
  auto line = [&out](const char* label, const std::string& value) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "  %-16s %s\n", label, value.empty() ? "-" : value.c_str());
    out += buf;
  };
  out += "RECEIPT\n";
  line("amount", r.amount + " USD");
  line("card", r.maskedCard);
  line("brand", r.brand);
  line("entry mode", r.entryMode);
  line("authorisation", r.authCode);
  line("gateway txn", r.gatewayTxnId);
  line("result", r.approved ? "APPROVED" : "DECLINED" + (r.reason.empty() ? "" : " (" + r.reason + ")"));
  return out;
}

}  // namespace pos
