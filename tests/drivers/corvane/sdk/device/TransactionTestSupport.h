#pragma once
// A delegate that also keeps the EMV results the dispatcher reports, and a fixture whose bypass reader plays a
// transaction script.
#include <memory>
#include <vector>

#include "drivers/corvane/sdk/device/DUV_ReturnCodes.h"
#include "tests/drivers/corvane/sdk/device/DispatcherTestSupport.h"
#include "tools/corvane/SimCorvaneTransactions.h"

namespace duv_test {

struct EmvReport {
  std::shared_ptr<morvask::DUVEMVData> data;
  int32_t code;
};

class TransactionRecorder : public DispatchRecorder {
 public:
  std::vector<EmvReport> emv;
  void emvTransactionData(const std::shared_ptr<morvask::DUVEMVData>& d, int32_t code) override {
    emv.push_back({d, code});
  }
};

class TransactionFixture : public DispatcherFixture {
 protected:
  void SetUp() override {
    DispatcherFixture::SetUp();
    tx_ = std::make_shared<TransactionRecorder>();
    rec_ = tx_;
    recorder_ = tx_;
  }
  void TearDown() override {
    // Work the reader object posted to the main thread (copies of frames for the data monitor) runs while it
    // still exists.
    sim_.runFor(500ms);
    DispatcherFixture::TearDown();
  }
  // A bypass reader of the type playing a fresh script.
  void bypass(int32_t type) {
    connectBypass(type);
    connected_ = true;
    script_ = corvane_sim::SimCorvaneTransactionScript::install(*reader_, corvane_sim::CorvaneLink::Bypass);
  }
  // The ReVOdank2 data of every request of (command, sub-command).
  std::vector<Bytes> sent(uint8_t command, uint8_t sub) const {
    std::vector<Bytes> out;
    for (const auto& r : reader_->requests()) {
      if (r.framing == corvane_sim::CorvaneFraming::Revo && r.command == command && r.subCommand == sub) {
        out.push_back(r.body);
      }
    }
    return out;
  }
  std::vector<Bytes> legacyBodies() const {
    std::vector<Bytes> out;
    for (const auto& r : reader_->requests()) {
      if (r.framing != corvane_sim::CorvaneFraming::Revo) out.push_back(r.body);
    }
    return out;
  }
  // The last of them; a test whose request never went fails here (empty bytes) instead of crashing the binary.
  Bytes lastSent(uint8_t command, uint8_t sub) const {
    const std::vector<Bytes> all = sent(command, sub);
    if (all.empty()) {
      ADD_FAILURE() << "no request " << int(command) << "/" << int(sub) << " was sent";
      return {};
    }
    return all.back();
  }
  Bytes lastLegacyBody() const {
    const std::vector<Bytes> all = legacyBodies();
    if (all.empty()) {
      ADD_FAILURE() << "no legacy request was sent";
      return {};
    }
    return all.back();
  }
  template <typename Fn>
  uint32_t call(Fn fn) {
    return onCaller([this, fn] { return static_cast<uint32_t>(fn(device())); });
  }

  std::shared_ptr<TransactionRecorder> tx_;
  std::shared_ptr<corvane_sim::SimCorvaneTransactionScript> script_;
};

inline Bytes hex(const char* h) { return platform::fromHex(h).value(); }

}  // namespace duv_test
