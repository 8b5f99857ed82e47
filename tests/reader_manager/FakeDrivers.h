/*
 * Stands in for the device and transaction drivers of two reader families, so that tests can
 * script their answers and check which commands were sent. A command is first written to the
 * journal, then answered from a preset field, through the delegate or by a hook the test installs.
 * HALVEK events raised here wait on the main queue, so a test has to let that queue run before
 * expecting them, while the Corvane fakes' own events have arrived by the time the call returns.
 * Drivers owns the journal and all four fakes and binds them for its lifetime.
 */
#pragma once
// Recording drivers for the reader manager's tests, bound through PDeviceLoader. The HALVEK fakes raise their
// events on the main queue, as the HALVEK driver does; the Corvane fakes raise theirs synchronously inside the call,
// as the Corvane driver does. Every call is recorded in one shared journal, in order.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "platform/core/DispatchQueue.h"
#include "reader_manager/PDeviceLoader.h"

namespace fakes {

// Entries are compared whole, arguments included: "halvek.doCardConfirm:true" is found,
// "halvek.doCardConfirm" alone is not.
struct Journal {
  std::vector<std::string> entries;
  void add(std::string entry) { entries.push_back(std::move(entry)); }
  bool contains(const std::string& entry) const {
    for (const auto& e : entries) {
      if (e == entry) return true;
    }
    return false;
  }
  size_t count(const std::string& entry) const {
    size_t n = 0;
    for (const auto& e : entries) n += (e == entry);
    return n;
  }
};

// ---- HALVEK ----

class HalvekDevice final : public drennik::DeviceControllerHALVEKContract {
 public:
  // Only a reference is kept, so the journal must outlive the fake.
  explicit HalvekDevice(Journal& journal) : journal_(journal) {}

  std::shared_ptr<drennik::DeviceControlHALVEKDelegate> delegate() const override { return delegate_; }
  // Shares ownership: the delegate stays alive until another one, or null, replaces it.
  void setDelegate(std::shared_ptr<drennik::DeviceControlHALVEKDelegate> d) override { delegate_ = std::move(d); }

  void connectBTReader(const std::string& useNumber) override {
    journal_.add("halvek.connectBTReader:" + useNumber);
    // Runs after the entry is added, so whatever the hook causes is journalled behind the connect.
    // With no hook the connect is recorded and no event follows.
    if (onConnect) onConnect(*this);
  }
  bool connectAudioReader() override {
    journal_.add("halvek.connectAudioReader");
    return audioStarts;
  }
  void disconnectAudioReader() override { journal_.add("halvek.disconnectAudioReader"); }
  void disconnectBTReader() override { journal_.add("halvek.disconnectBTReader"); }
  drennik::SharedDriverAttr::VarneloDevConnectMode detectConnectionType() override {
    journal_.add("halvek.detectConnectionType");
    return connectionMode;
  }
  void getDeviceData() override {
    journal_.add("halvek.getDeviceData");
    // The data is copied into the closure at the call, so changing deviceData afterwards does not
    // alter an answer already queued.
    raise([info = deviceData](auto& d) { d.didReturnDeviceData(info); });
  }

  // Raises an event the HALVEK way: later, on the main queue, to the delegate set at that time.
  void raise(std::function<void(drennik::DeviceControlHALVEKDelegate&)> event) {
    // delegate_ is read when the block runs: a delegate set after the call still gets the event,
    // and with none set the event is dropped. The local copy keeps the delegate alive even if it
    // replaces itself while handling the event. The block holds a plain pointer to this fake,
    // which must therefore still exist when the queue reaches it.
    platform::mainQueue().async([this, event] {
      if (auto d = delegate_) event(*d);
    });
  }

  bool audioStarts = true;
  drennik::SharedDriverAttr::VarneloDevConnectMode connectionMode =
      drennik::SharedDriverAttr::VarneloDevConnectMode::devConnection_None;
  // Set to nullopt to have getDeviceData deliver an event that carries no data.
  std::optional<platform::Dictionary> deviceData = platform::Dictionary{{"serialNumber", "HV-1"}};
  std::function<void(HalvekDevice&)> onConnect;

 private:
  Journal& journal_;
  std::shared_ptr<drennik::DeviceControlHALVEKDelegate> delegate_;
};

// Only the device check answers by itself. A card transaction or a host response gets an answer
// solely through its hook, and PIN entry, confirmation and stopping are just recorded.
class HalvekTransaction final : public drennik::TransactionControllerHALVEKContract {
 public:
  explicit HalvekTransaction(Journal& journal) : journal_(journal) {}

  std::shared_ptr<drennik::TransactionControlHALVEKDelegate> delegate() const override { return delegate_; }
  void setDelegate(std::shared_ptr<drennik::TransactionControlHALVEKDelegate> d) override {
    delegate_ = std::move(d);
  }

  void doVerifyDeviceStartProcess() override {
    journal_.add("halvek.doVerifyDeviceStartProcess");
    raise([info = deviceInfo](auto& d) { d.didReturnDeviceInfo(info); });
  }
  void doCardReaderTransaction(const platform::Dictionary& withTxnData) override {
    journal_.add("halvek.doCardReaderTransaction");
    // Stored before the hook runs so the hook can read it; the journal entry holds the command's
    // name without the data.
    txnData = withTxnData;
    if (onTransaction) onTransaction(*this);
  }
  void doPinEntry(const platform::Dictionary& pinData) override {
    journal_.add("halvek.doPinEntry:" + platform::Value(pinData).description());
  }
  void doCardConfirm(bool confirmed) override {
    journal_.add(std::string("halvek.doCardConfirm:") + (confirmed ? "true" : "false"));
  }
  void doSendHostEMVResponse(const platform::Dictionary& hostEMVData) override {
    journal_.add("halvek.doSendHostEMVResponse:" + platform::Value(hostEMVData).description());
    if (onHostResponse) onHostResponse(*this);
  }
  std::optional<platform::Dictionary> doDecodeTLV(const std::string& tlv) override {
    // Records whether a TLV was passed, not its content: an empty string gives
    // "halvek.doDecodeTLV:", any other "halvek.doDecodeTLV:<tlv>".
    journal_.add("halvek.doDecodeTLV:" + std::string(tlv.empty() ? "" : "<tlv>"));
    return decoded;
  }
  std::optional<std::string> doEncodeTLV(const platform::Dictionary& tagsNvalues) override {
    journal_.add("halvek.doEncodeTLV:" + platform::Value(tagsNvalues).description());
    return encoded;
  }
  void stopCardRead() override { journal_.add("halvek.stopCardRead"); }

  void raise(std::function<void(drennik::TransactionControlHALVEKDelegate&)> event) {
    // Same delivery as in HalvekDevice: the delegate is looked up when the block runs, and the
    // fake must live until then.
    platform::mainQueue().async([this, event] {
      if (auto d = delegate_) event(*d);
    });
  }

  // Present but without keys by default, which a delegate can tell apart from nullopt.
  std::optional<platform::Dictionary> deviceInfo = platform::Dictionary{};
  std::optional<platform::Dictionary> decoded;
  std::optional<std::string> encoded;
  std::optional<platform::Dictionary> txnData;
  std::function<void(HalvekTransaction&)> onTransaction;
  std::function<void(HalvekTransaction&)> onHostResponse;

 private:
  Journal& journal_;
  std::shared_ptr<drennik::TransactionControlHALVEKDelegate> delegate_;
};

// ---- Corvane ----

class CorvaneDevice final : public morvask::DeviceControllerCRVNContract {
 public:
  explicit CorvaneDevice(Journal& journal) : journal_(journal) {}

  std::shared_ptr<morvask::DeviceControlCRVNDelegate> delegate() const override { return delegate_; }
  void setDelegate(std::shared_ptr<morvask::DeviceControlCRVNDelegate> d) override { delegate_ = std::move(d); }

  void connectBTReader(const std::string& useNumber) override {
    journal_.add("corvane.connectBTReader:" + useNumber);
    if (onConnect) onConnect(*this);
  }
  bool connectAudioReader() override {
    journal_.add("corvane.connectAudioReader");
    return audioStarts;
  }
  void disconnectAudioReader() override { journal_.add("corvane.disconnectAudioReader"); }
  void disconnectBTReader() override { journal_.add("corvane.disconnectBTReader"); }
  morvask::SharedDriverAttr::VarneloDevConnectMode detectConnectionType() override {
    journal_.add("corvane.detectConnectionType");
    return connectionMode;
  }
  void getDeviceData() override {
    journal_.add("corvane.getDeviceData");
    // The delegate is called before getDeviceData returns, so a caller must be ready for the
    // answer before it asks.
    if (delegate_) delegate_->didReturnDeviceData(platform::Dictionary{{"terminal", "VU3300"}});
  }

  bool audioStarts = true;
  morvask::SharedDriverAttr::VarneloDevConnectMode connectionMode =
      morvask::SharedDriverAttr::VarneloDevConnectMode::devConnection_None;
  std::function<void(CorvaneDevice&)> onConnect;

 private:
  Journal& journal_;
  std::shared_ptr<morvask::DeviceControlCRVNDelegate> delegate_;
};

// Unlike its HALVEK counterpart, it answers a host response without a hook, and its PIN,
// confirmation and TLV entries leave out their arguments.
class CorvaneTransaction final : public morvask::TransactionControllerCRVNContract {
 public:
  explicit CorvaneTransaction(Journal& journal) : journal_(journal) {}

  std::shared_ptr<morvask::TransactionControlCRVNDelegate> delegate() const override { return delegate_; }
  void setDelegate(std::shared_ptr<morvask::TransactionControlCRVNDelegate> d) override { delegate_ = std::move(d); }

  // The Corvane driver answers at once, inside the call.
  void doVerifyDeviceStartProcess() override {
    journal_.add("corvane.doVerifyDeviceStartProcess");
    if (delegate_) delegate_->didReturnNoDeviceInfo();
  }
  void doCardReaderTransaction(const platform::Dictionary& withTxnData) override {
    journal_.add("corvane.doCardReaderTransaction");
    txnData = withTxnData;
    // Comes before the hook, so events a test raises from onTransaction reach the delegate after
    // didWait(5).
    if (delegate_) delegate_->didWait(5);
    if (onTransaction) onTransaction(*this);
  }
  void doPinEntry(const platform::Dictionary& /*pinData*/) override { journal_.add("corvane.doPinEntry"); }
  void doCardConfirm(bool /*confirmed*/) override { journal_.add("corvane.doCardConfirm"); }
  void doSendHostEMVResponse(const platform::Dictionary& hostEMVData) override {
    journal_.add("corvane.doSendHostEMVResponse:" + platform::Value(hostEMVData).description());
    // Only the presence of the key "8A" decides, not its value: with it the result is 0, without
    // it 2.
    if (delegate_) delegate_->didReturnTxnResult(platform::lookup(hostEMVData, "8A") != nullptr ? 0 : 2);
  }
  std::optional<platform::Dictionary> doDecodeTLV(const std::string& /*tlv*/) override {
    journal_.add("corvane.doDecodeTLV");
    return decoded;
  }
  void stopCardRead() override { journal_.add("corvane.stopCardRead"); }
  std::optional<std::string> doEncodeTLV(const platform::Dictionary& /*tagsNvalues*/) override {
    journal_.add("corvane.doEncodeTLV");
    return encoded;
  }

  std::optional<platform::Dictionary> decoded;
  std::optional<std::string> encoded;
  std::optional<platform::Dictionary> txnData;
  std::function<void(CorvaneTransaction&)> onTransaction;

  // Lets a hook or test raise events directly and synchronously. A delegate must be set, since the
  // pointer is dereferenced unchecked.
  morvask::TransactionControlCRVNDelegate& target() { return *delegate_; }

 private:
  Journal& journal_;
  std::shared_ptr<morvask::TransactionControlCRVNDelegate> delegate_;
};

// The four fakes, bound as the drivers while alive.
struct Drivers {
  // Declared first because the fakes below hold references to it: it is built before them and
  // destroyed after them.
  Journal journal;
  HalvekDevice halvekDevice{journal};
  HalvekTransaction halvekTransaction{journal};
  CorvaneDevice corvaneDevice{journal};
  CorvaneTransaction corvaneTransaction{journal};

  Drivers() {
    // The loader receives plain pointers into this object and owns none of the fakes.
    PDeviceLoader::setDriverSourceForTesting(PDeviceLoader::DriverSource{
        [this] { return &halvekDevice; }, [this] { return &halvekTransaction; },
        [this] { return &corvaneDevice; }, [this] { return &corvaneTransaction; }});
  }
  // The destructor body runs before the members are destroyed, so the source is withdrawn while
  // its pointers are still valid.
  ~Drivers() { PDeviceLoader::setDriverSourceForTesting(std::nullopt); }
  // A copy's fakes would still write to the first object's journal, and its destructor would
  // unbind the first object's drivers.
  Drivers(const Drivers&) = delete;
  Drivers& operator=(const Drivers&) = delete;
};

}  // namespace fakes
