// The VU3300 reader facade over the device core: who hears which event, the bypass link, the connection that
// waits for a delegate, the device type it keeps, and the operations that are aliases of one another.
#include "tests/drivers/corvane/sdk/device/DeviceTestSupport.h"

#include "drivers/corvane/sdk/DUV_VU3300.h"

using namespace duv_test;
using morvask::DUV_VU3300;

namespace {

// Records the name of each event in the order heard, so a test can compare whole sequences. The
// two flags let it play a delegate that leaves out one of the optional callbacks.
class Listener : public morvask::DUV_VU3300_Delegate {
 public:
  explicit Listener(bool takesConnections = true, bool takesBypass = true)
      : takesConnections_(takesConnections), takesBypass_(takesBypass) {}
  // With false here the facade doesn't deliver the connection but keeps it pending.
  bool implementsDeviceConnected() const override { return takesConnections_; }
  void deviceConnected() override { heard.push_back("deviceConnected"); }
  void deviceDisconnected() override { heard.push_back("deviceDisconnected"); }
  void plugStatusChange(bool) override { heard.push_back("plugStatusChange"); }
  void dataInOutMonitor(const Bytes&, bool) override { heard.push_back("dataInOutMonitor"); }
  void swipeMSRData(const std::shared_ptr<morvask::DUVMSRData>&) override { heard.push_back("swipeMSRData"); }
  void deviceMessage(const std::string&) override { heard.push_back("deviceMessage"); }
  bool implementsBypassData() const override { return takesBypass_; }
  void bypassData(const Bytes&) override { heard.push_back("bypassData"); }
  void lcdDisplay(int32_t, const std::vector<std::string>&) override { heard.push_back("lcdDisplay"); }
  void pinRequest(int32_t, const std::optional<Bytes>&, const std::optional<Bytes>&, int32_t, int32_t,
                  const std::string&) override {
    heard.push_back("pinRequest");
  }
  void emvTransactionData(const std::shared_ptr<morvask::DUVEMVData>&, int32_t) override {
    heard.push_back("emvTransactionData");
  }
  size_t count(const std::string& event) const { return std::count(heard.begin(), heard.end(), event); }

  std::vector<std::string> heard;

 private:
  bool takesConnections_;
  bool takesBypass_;
};

class FacadeTest : public DeviceFixture {
 protected:
  // The base fixture comes up first and goes down last, so the facade is reset while the fixture
  // is in place. Facade and core are shared by the whole process, and without the resets a
  // delegate or pending connection would leak into the next test.
  void SetUp() override {
    DeviceFixture::SetUp();
    DUV_VU3300::resetForTesting();
  }
  void TearDown() override {
    DUV_VU3300::resetForTesting();
    DeviceFixture::TearDown();
  }
  // Not a plain getter: each call sets the device type back to 8 and binds the facade to a core
  // that has no delegate. Tests that depend on another type or delegate hold a reference instead.
  static DUV_VU3300& facade() { return DUV_VU3300::sharedController(); }
  // The facade as the core sees it.
  static morvask::DUV_Device_Delegate& asCoreDelegate() { return facade(); }
};

}  // namespace

TEST_F(FacadeTest, EventsReachTheReceiversTheirRouteNames) {
  auto first = std::make_shared<Listener>();
  auto second = std::make_shared<Listener>();
  facade().setDelegate(first);
  facade().setBypassDelegate(second);
  // Events are raised directly on the facade, as the core would raise them, so no connected reader
  // is needed.
  auto& core = asCoreDelegate();
  core.deviceConnected();
  core.deviceDisconnected();
  core.plugStatusChange(true);
  core.dataInOutMonitor({0x01}, true);
  core.swipeMSRData(std::make_shared<morvask::DUVMSRData>());
  core.deviceMessage("hello");
  core.bypassData({0x02});
  core.lcdDisplay(1, {"line"});
  core.pinRequest(0, std::nullopt, std::nullopt, 30, 10, "EN");
  core.emvTransactionData(std::make_shared<morvask::DUVEMVData>(), 0);

  const std::vector<std::string> all{"deviceConnected", "deviceDisconnected", "plugStatusChange",
                                     "dataInOutMonitor", "swipeMSRData",       "deviceMessage",
                                     "lcdDisplay",       "pinRequest",         "emvTransactionData"};
  EXPECT_EQ(first->heard, all);  // everything but bypass frames
  // The bypass delegate misses deviceConnected and pinRequest: a connection is announced, and a
  // PIN asked for, through the main delegate alone.
  EXPECT_EQ(second->heard,
            (std::vector<std::string>{"deviceDisconnected", "plugStatusChange", "dataInOutMonitor", "swipeMSRData",
                                      "deviceMessage", "bypassData", "lcdDisplay", "emvTransactionData"}));
  EXPECT_FALSE(DUV_VU3300::routeOf(DUV_VU3300::Event::pinRequest).toBypassDelegate);
  EXPECT_FALSE(DUV_VU3300::routeOf(DUV_VU3300::Event::bypassData).toDelegate);

  // A bypass delegate that does not carry frames gets none.
  auto silent = std::make_shared<Listener>(true, false);
  facade().setBypassDelegate(silent);
  // The facade's answer follows the bypass delegate it holds at the moment.
  EXPECT_FALSE(facade().implementsBypassData());
  core.bypassData({0x03});
  EXPECT_EQ(silent->count("bypassData"), 0u);
}

TEST_F(FacadeTest, AssignBypassDelegateLinksTheCoreToTheFacade) {
  auto carrier = std::make_shared<Listener>();
  facade().assignBypassDelegate(carrier);
  EXPECT_EQ(facade().bypassDelegate(), carrier);
  auto coreBypass = DUV_Device::sharedController().bypassDelegate();
  // The cast turns the facade pointer into the base pointer the core holds, so that the two have
  // the same type. The core has the facade as its bypass delegate, not the carrier, and frames
  // reach the carrier through the facade.
  EXPECT_EQ(coreBypass.get(), static_cast<morvask::DUV_Device_Delegate*>(&facade()));
  EXPECT_TRUE(facade().implementsBypassData());
}

TEST_F(FacadeTest, AConnectionNobodyTookIsReplayedOnceToTheNextDelegate) {
  asCoreDelegate().deviceConnected();  // no delegate yet
  EXPECT_TRUE(facade().hasPendingConnection());

  auto deaf = std::make_shared<Listener>(false);
  facade().setDelegate(deaf);  // does not take connections: still pending
  EXPECT_EQ(deaf->count("deviceConnected"), 0u);
  EXPECT_TRUE(facade().hasPendingConnection());

  auto first = std::make_shared<Listener>();
  facade().setDelegate(first);
  EXPECT_EQ(first->count("deviceConnected"), 1u);
  // Delivery used up the pending connection, so neither setting the same delegate again nor
  // another sharedController call repeats it.
  facade().setDelegate(first);
  (void)DUV_VU3300::sharedController();
  EXPECT_EQ(first->count("deviceConnected"), 1u);

  // The same through sharedController.
  facade().setDelegate(deaf);
  // The deaf listener is set, so this connection stays pending, and it outlasts the change to no
  // delegate as well.
  asCoreDelegate().deviceConnected();
  auto second = std::make_shared<Listener>();
  facade().setDelegate(nullptr);
  (void)DUV_VU3300::sharedController();
  EXPECT_TRUE(facade().hasPendingConnection());
  // The sharedController call that follows finds nothing left to replay, hence a count of exactly
  // one.
  facade().setDelegate(second);
  (void)DUV_VU3300::sharedController();
  EXPECT_EQ(second->count("deviceConnected"), 1u);
  EXPECT_FALSE(facade().hasPendingConnection());
}

TEST_F(FacadeTest, SetDelegateMakesTheFacadeTheCoresDelegate) {
  auto& core = DUV_Device::sharedController();
  core.setDelegate(recorder_);
  (void)DUV_VU3300::sharedController();
  EXPECT_EQ(core.delegate(), recorder_);  // sharedController binds only a core without a delegate
  // Unlike sharedController, setDelegate takes the core over even when it already has another
  // delegate.
  facade().setDelegate(std::make_shared<Listener>());
  EXPECT_EQ(core.delegate().get(), static_cast<morvask::DUV_Device_Delegate*>(&facade()));
}

TEST_F(FacadeTest, EverySharedControllerCallSetsDeviceType8) {
  for (int32_t type : {16, 3, 9}) {
    SCOPED_TRACE(type);
    DUV_Device::setDeviceType(type);
    (void)DUV_VU3300::sharedController();
    EXPECT_EQ(DUV_Device::sharedController().getCurrentDevice(), 8);
  }
  // facade() goes through sharedController, so the type is already 8 when the connect call runs.
  DUV_Device::setDeviceType(5);
  (void)facade().device_connectToAudioReader();
  EXPECT_EQ(DUV_Device::sharedController().getCurrentDevice(), 8);
}

TEST_F(FacadeTest, IsConnectedForTypes8And9Only) {
  const struct {
    int32_t type;
    bool connected;
  } cases[] = {{8, true}, {9, true}, {16, false}, {3, false}, {14, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Each case starts from a reset core, so a connection left by the previous type can't affect
    // the result.
    DUV_Device::resetForTesting();
    // Held once: each sharedController call would set the type back to 8.
    DUV_VU3300& f = DUV_VU3300::sharedController();
    connectBypass(c.type);
    EXPECT_EQ(f.isConnected(), c.connected);
    // Asked about the connected type by number, the facade says yes even for 16, 3 and 14, where
    // isConnected says no.
    EXPECT_TRUE(f.device_isConnected(c.type));
  }
  DUV_Device::resetForTesting();
  EXPECT_FALSE(facade().isConnected());
}

TEST_F(FacadeTest, SwipeAndContactlessAliasesSendTheSame) {
  connectBypass(8);
  // Runs one operation and returns its result code together with the frames the reader received,
  // so that a single comparison covers both. Clearing the requests first keeps frames of the
  // previous call out.
  auto framesOf = [this](auto call) {
    reader_->clearRequests();
    const uint32_t rc = onCaller([call] { return call(); });
    std::vector<Bytes> frames;
    for (const auto& r : reader_->requests()) frames.push_back(r.frame);
    DUV_Device::sharedController().setEventType(0);  // the next start finds no swipe pending
    return std::make_pair(rc, frames);
  };
  const auto start = framesOf([] { return facade().ctls_startTransaction(); });
  EXPECT_EQ(start, framesOf([] { return facade().msr_startMSRSwipe(); }));
  // Without these two checks, a pair of calls that failed alike and sent nothing would pass as
  // equal.
  EXPECT_EQ(start.first, 0u);
  EXPECT_FALSE(start.second.empty());
  const auto cancel = framesOf([] { return facade().ctls_cancelTransaction(); });
  EXPECT_EQ(cancel, framesOf([] { return facade().msr_cancelMSRSwipe(); }));
  EXPECT_FALSE(cancel.second.empty());
}

TEST_F(FacadeTest, VersionAndForwardedResults) {
  EXPECT_EQ(DUV_VU3300::SDK_version(), "1.1.135");
  EXPECT_FALSE(facade().device_connectedBLEDevice().has_value());
  EXPECT_EQ(facade().device_getBLEFriendlyName(), "CORVANE");
  // Set through the facade and read from the core: the name is kept in one place.
  facade().device_setBLEFriendlyName("MY READER");
  EXPECT_EQ(DUV_Device::sharedController().getBLEFriendlyName(), "MY READER");
  EXPECT_EQ(facade().device_getResponseCodeString(0xFF03), DUV_Device::sharedController().getResponseCodeString(0xFF03));
}

TEST_F(FacadeTest, CloseEndsTheConnectionAndTheFacadeStaysUsable) {
  // Held once, so that no sharedController call comes between the connection and the close and
  // rebinds anything.
  DUV_VU3300& f = DUV_VU3300::sharedController();
  connectBypass(8);
  auto listener = std::make_shared<Listener>();
  f.setDelegate(listener);  // after the fixture's own delegate: the facade is the core's delegate again
  ASSERT_TRUE(f.isConnected());
  f.close();
  EXPECT_FALSE(f.isConnected());
  // Closing reports the disconnect to the delegate once, not once for each layer it passes
  // through.
  EXPECT_EQ(listener->count("deviceDisconnected"), 1u);
  // The next operation finds the core again.
  f.device_setBLEFriendlyName("AFTER CLOSE");
  EXPECT_EQ(f.device_getBLEFriendlyName(), "AFTER CLOSE");
}

TEST_F(FacadeTest, ApduExchangeGoesInClearWithoutAKsn) {
  connectBypass(8);
  const Bytes select{0x00, 0xA4, 0x04, 0x00, 0x00};
  // Collects the frames only; the result code is dropped, since the comparison is about what goes
  // out to the reader.
  auto framesOf = [this](auto call) {
    reader_->clearRequests();
    (void)onCaller([call] { return call(); });
    std::vector<Bytes> frames;
    for (const auto& r : reader_->requests()) frames.push_back(r.frame);
    return frames;
  };
  const auto viaFacade = framesOf([&] {
    morvask::APDUResponse response;
    return DUV_VU3300::sharedController().icc_exchangeAPDU(select, &response);
  });
  const auto direct = framesOf([&] {
    morvask::APDUResponse response;
    // The direct call spells out what the facade fills in by itself: false for encryption and no
    // KSN.
    return DUV_Device::sharedController().exchangeAPDU(select, false, std::nullopt, &response);
  });
  // Two empty lists would also be equal, so something must have been sent for the comparison to
  // count.
  EXPECT_FALSE(viaFacade.empty());
  EXPECT_EQ(viaFacade, direct);
}
