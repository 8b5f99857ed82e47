/*
 * Feeds the dispatcher blocks as if the reader had sent them unasked and keeps what it reports in
 * typed lists. A test builds a block with the byte helpers, passes it to deliver(), which sends it
 * over the bypass link, and then reads the lists of the recorder. Tests that need resource files
 * hold a BundleDir for as long as the files must be found.
 */
#pragma once
// A delegate that keeps what the dispatcher reports (display and PIN requests, swipes, PIN pad data), and blocks
// the simulated reader sends as unsolicited data.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drivers/corvane/sdk/DUVUtility.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "platform/Hex.h"
#include "tests/drivers/corvane/sdk/device/DeviceTestSupport.h"

namespace duv_test {

struct Display {
  int32_t mode;
  std::vector<std::string> lines;
};
struct PinAsk {
  int32_t mode;
  std::optional<Bytes> key, pan;
  int32_t startTO, intervalTO;
  std::string language;
};
struct PadData {
  Bytes data;
  std::optional<Bytes> ksn;
  int32_t event;
};

class DispatchRecorder : public Recorder {
 public:
  std::vector<Display> displays;
  std::vector<PinAsk> pins;
  std::vector<std::shared_ptr<morvask::DUVMSRData>> swipes;
  std::vector<PadData> pads;

  void lcdDisplay(int32_t mode, const std::vector<std::string>& lines) override { displays.push_back({mode, lines}); }
  void pinRequest(int32_t mode, const std::optional<Bytes>& key, const std::optional<Bytes>& pan, int32_t s,
                  int32_t i, const std::string& language) override {
    pins.push_back({mode, key, pan, s, i, language});
  }
  void swipeMSRData(const std::shared_ptr<morvask::DUVMSRData>& d) override { swipes.push_back(d); }
  void pinpadData(const Bytes& data, const std::optional<Bytes>& ksn, int32_t event) override {
    pads.push_back({data, ksn, event});
    // Passed on as well, so waits and counts on the base recorder's "pinpad" events keep working.
    Recorder::pinpadData(data, ksn, event);
  }
};

// Puts just the header in front; length, data and CRC must be among the bytes given.
inline Bytes revoBlock(std::initializer_list<uint8_t> after) {
  const auto h = morvask::duv::revoHeader();
  Bytes b(h.begin(), h.end());
  b.insert(b.end(), after);
  return b;
}
inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A resource directory holding a Corvane.bundle with the given files (name, contents).
using Files = std::vector<std::pair<std::string, std::string>>;
class BundleDir {
 public:
  // Must be built inside a running test, because the directory takes its name from the current
  // one. Leftovers of an earlier run with the same seed are removed first, and the files are
  // written and closed before the directory is announced.
  explicit BundleDir(const Files& files) {
    root_ = std::filesystem::temp_directory_path() /
            ("duv_bundle_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "Corvane.bundle");
    for (const auto& [name, contents] : files) std::ofstream(root_ / "Corvane.bundle" / name) << contents;
    morvask::DUVUtility::setResourceDirectory(root_.string());
  }
  ~BundleDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    morvask::DUVUtility::setResourceDirectory((root_.parent_path() / "none").string());
  }

 private:
  std::filesystem::path root_;
};

class DispatcherFixture : public DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    rec_ = std::make_shared<DispatchRecorder>();
    // Both pointers name one object: start() installs recorder_ as the delegate, and tests read
    // the typed lists through rec_. The base SetUp must run first, as it assigns recorder_ itself.
    recorder_ = rec_;
  }
  // Connects a bypass reader of the type, then the reader sends the block with the event type pending.
  void deliver(int32_t type, int32_t event, const Bytes& block) {
    if (!connected_) {
      connectBypass(type);
      connected_ = true;
    }
    // Set on each call because the connection is made just once, so later blocks can be delivered
    // under another type. The type and event must be in place before the block is sent.
    DUV_Device::setDeviceType(type);
    device().setEventType(event);
    reader_->sendUnsolicited(corvane_sim::CorvaneLink::Bypass, block);
    sim_.runFor(200ms);
  }
  std::shared_ptr<DispatchRecorder> rec_;
  bool connected_ = false;
};

}  // namespace duv_test
