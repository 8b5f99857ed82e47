/*
 * Drives the BLE central manager against a simulated radio, with Recorder as the delegate of both
 * the central and the peripheral it finds. A test usually scans, takes the first peripheral found,
 * sets its delegate, connects, discovers services and then characteristics, and waits after each
 * request because the result comes later by callback. Most tests run on a simulated clock that
 * moves in runFor and runUntil. The real-time ones spin the main run loop by hand while other
 * threads work on the same radio. UUID parsing is tested by itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ble/CentralManager.h"
#include "platform/ble/sim/Radio.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/RunLoop.h"
#include "platform/sim/Simulation.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Records everything a central and its peripherals report, in order.
struct Recorder : ble::CentralManagerDelegate, ble::PeripheralDelegate {
  // States appear here as numbers: 2 is Unsupported, 4 is PoweredOff and 5 is PoweredOn.
  std::vector<std::string> events;
  // Each discovery adds one entry to found, ads and rssis, so the same index in all three belongs
  // to the same report.
  std::vector<std::shared_ptr<ble::Peripheral>> found;
  std::vector<ble::AdvertisementData> ads;
  std::vector<int> rssis;
  // Values and write results are kept out of events, so checks on the last event are not disturbed
  // by data traffic.
  std::vector<Bytes> values;
  // An empty entry stands for a disconnection without an error, so the size counts the
  // disconnections whatever their cause.
  std::vector<ble::MaybeError> disconnectErrors;
  std::vector<ble::MaybeError> writeResults;
  bool onMain = true;

  void note(const std::string& e) {
    events.push_back(e);
    // Once an event is noted off the main thread this stays false for the rest of the test.
    // Callbacks that do not go through note, such as didUpdateValue, are not covered.
    onMain = onMain && isMainThread();
  }
  void centralManagerDidUpdateState(ble::CentralManager& c) override {
    note("state " + std::to_string(static_cast<int>(c.state())));
  }
  void didDiscover(ble::CentralManager&, const std::shared_ptr<ble::Peripheral>& p, const ble::AdvertisementData& ad,
                   int rssi) override {
    note("discover " + p->name().value_or("?"));
    found.push_back(p);
    ads.push_back(ad);
    rssis.push_back(rssi);
  }
  void didConnect(ble::CentralManager&, const std::shared_ptr<ble::Peripheral>& p) override {
    note("connect " + p->name().value_or("?"));
  }
  void didFailToConnect(ble::CentralManager&, const std::shared_ptr<ble::Peripheral>&,
                        const ble::MaybeError& e) override {
    // A missing error and an error with another code both read "fail ?", so a test that expects
    // "connection failed" catches either.
    note(std::string("fail ") + (e && e->is(ble::ErrorCode::ConnectionFailed) ? "connection failed" : "?"));
  }
  void didDisconnectPeripheral(ble::CentralManager&, const std::shared_ptr<ble::Peripheral>&,
                               const ble::MaybeError& e) override {
    note("disconnect");
    disconnectErrors.push_back(e);
  }
  void didDiscoverServices(const std::shared_ptr<ble::Peripheral>&, const ble::MaybeError&) override {
    note("services");
  }
  void didDiscoverCharacteristics(const std::shared_ptr<ble::Peripheral>&, const std::shared_ptr<ble::Service>&,
                                  const ble::MaybeError&) override {
    note("characteristics");
  }
  void didUpdateNotificationState(const std::shared_ptr<ble::Peripheral>&, const std::shared_ptr<ble::Characteristic>& c,
                                  const ble::MaybeError& e) override {
    // The flag is read from the characteristic during the callback, so the text shows the state it
    // has reached and not the one that was asked for.
    note(std::string("notifying ") + (c->isNotifying() ? "on" : "off") + (e ? " error" : ""));
  }
  void didUpdateValue(const std::shared_ptr<ble::Peripheral>&, const std::shared_ptr<ble::Characteristic>& c,
                      const ble::MaybeError&) override {
    // Each value is copied as it arrives, because the characteristic itself keeps just the latest
    // chunk. An absent value is stored as empty bytes.
    values.push_back(c->value().value_or(Bytes{}));
  }
  void didWriteValue(const std::shared_ptr<ble::Peripheral>&, const std::shared_ptr<ble::Characteristic>&,
                     const ble::MaybeError& e) override {
    writeResults.push_back(e);
  }
  void didReadRSSI(const std::shared_ptr<ble::Peripheral>&, int rssi, const ble::MaybeError&) override {
    note("rssi " + std::to_string(rssi));
  }
};

// Each byte is its own position modulo 256, so lost or swapped chunks show up in a comparison. In
// range(300) the byte at 256 is 0 again.
Bytes range(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

class BleTest : public ::testing::Test {
 protected:
  // Declared before the radio so that the simulation is in place when the radio is built and is
  // still there when the radio is destroyed. A radio built without one runs in real time.
  sim::Simulation simulation{1};
  sim::Radio radio;
  Recorder rec;

  // A reader-like peripheral: service FFA0 with a notify and a write characteristic.
  std::shared_ptr<sim::Peripheral> addReader(const std::string& name) {
    auto p = radio.addPeripheral(name);
    // The three characteristics allow different operations, and the misuse test depends on that:
    // FFA1 only notifies, FFA2 only takes writes with response, and FFA3 can be read and takes
    // writes without response. The 0x42 is the value a read of FFA3 returns.
    p->setAdvertisedServices({"FFA0"}).addService(
        {"FFA0",
         {{"FFA1", ble::kPropertyNotify},
          {"FFA2", ble::kPropertyWrite},
          {"FFA3", ble::kPropertyWriteWithoutResponse | ble::kPropertyRead, {0x42}}}});
    return p;
  }

  // Connects the central to the first peripheral it found and discovers everything.
  std::shared_ptr<ble::Peripheral> connectAndDiscover(ble::CentralManager& central) {
    // There is no service filter, so the first advertiser heard is the one used. Tests that call
    // this put a single peripheral on the radio.
    central.scanForPeripherals(std::nullopt);
    EXPECT_TRUE(simulation.runUntil([&] { return !rec.found.empty(); }, 1s));
    auto p = rec.found.front();
    p->setDelegate(&rec);
    central.connect(p);
    EXPECT_TRUE(simulation.runUntil([&] { return p->state() == ble::PeripheralState::Connected; }, 1s));
    // An empty return value means only that the request was accepted. The services arrive later,
    // which is why the next line runs the simulation until they are there.
    EXPECT_FALSE(p->discoverServices(std::vector<ble::UUID>{ble::uuid("FFA0")}));
    EXPECT_TRUE(simulation.runUntil([&] { return !p->services().empty(); }, 1s));
    EXPECT_FALSE(p->discoverCharacteristics(std::nullopt, p->services().front()));
    // FFA3 is the last characteristic that addReader declares, and its arrival is taken as the end
    // of discovery.
    EXPECT_TRUE(simulation.runUntil([&] { return p->characteristic(ble::uuid("FFA3")) != nullptr; }, 1s));
    return p;
  }
};

TEST(BleUUID, ParsesShortAndLongFormsAndExpandsTheBase) {
  auto shortForm = ble::UUID::fromString("ffa0");
  auto hexForm = ble::UUID::fromString("0xFFA0");
  auto longForm = ble::UUID::fromString("0000ffa0-0000-1000-8000-00805f9b34fb");
  ASSERT_TRUE(shortForm && hexForm && longForm);
  EXPECT_EQ(*shortForm, *hexForm);
  EXPECT_EQ(*shortForm, *longForm);
  EXPECT_EQ(shortForm->UUIDString(), "FFA0");
  EXPECT_EQ(shortForm->data(), (Bytes{0xFF, 0xA0}));
  EXPECT_EQ(shortForm->fullString(), "0000FFA0-0000-1000-8000-00805F9B34FB");
  // Equal UUIDs may print differently. UUIDString keeps the width the text was given in, FFA0 or
  // the full form, while comparison expands the short forms with the Bluetooth base first.
  EXPECT_EQ(longForm->UUIDString(), "0000FFA0-0000-1000-8000-00805F9B34FB");
  auto custom = ble::UUID::fromString("49535343-fe7d-4ae5-8fa9-9fafd205e455");
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->UUIDString(), "49535343-FE7D-4AE5-8FA9-9FAFD205E455");
  // Eight digits are a form of their own: they print as eight but still equal the four-digit 180D.
  EXPECT_EQ(ble::UUID::fromString("0000180D")->UUIDString(), "0000180D");
  EXPECT_EQ(*ble::UUID::fromString("0000180D"), *ble::UUID::fromString("180D"));
  EXPECT_EQ(ble::describe({ble::uuid("FFA0"), ble::uuid("1820")}), "(FFA0, 1820)");
}

TEST(BleUUID, RejectsMalformedText) {
  // Covers wrong digit counts, a non-hex digit, a prefix with too little after it, and 32 digits
  // without hyphens. The last two texts have the right length of 36, but one has an underscore for
  // a hyphen and the other has its first hyphen one place early.
  for (const char* bad : {"", "FFA", "FFA0G", "0x", "0xFFA", "49535343FE7D4AE58FA99FAFD205E455",
                          "49535343-FE7D-4AE5-8FA9_9FAFD205E455", "4953534-3FE7D-4AE5-8FA9-9FAFD205E455"}) {
    EXPECT_FALSE(ble::UUID::fromString(bad)) << bad;
  }
  // Three bytes match none of the UUID widths, which are 2, 4 and 16 bytes.
  EXPECT_FALSE(ble::UUID::fromData(Bytes{1, 2, 3}));
}

TEST_F(BleTest, ScanFindsTheAdvertisersOfTheFilteredServiceOnTheMainQueue) {
  addReader("HALVEK-1")->setManufacturerData(Bytes{0x01, 0x02, 0x10}).setRSSI(-61);
  // Advertises a service outside the filter, so the scan must leave it out and report two of the
  // three peripherals.
  radio.addPeripheral("SPEAKER")->setAdvertisedServices({"180D"});
  radio.addPeripheral("CRVN-9")->setAdvertisedServices({"1820"}).setRSSI(ble::kRSSIUnavailable);
  auto central = ble::CentralManager::create(&rec);
  // The scan is requested before the simulation has run at all. It still takes effect, and the
  // state report comes ahead of the first discovery.
  central->scanForPeripherals(std::vector<ble::UUID>{ble::uuid("FFA0"), ble::uuid("0x1820")});
  simulation.runFor(2s);

  ASSERT_EQ(rec.found.size(), 2u);  // once each: no duplicates asked for
  EXPECT_EQ(rec.events.front(), "state 5");
  EXPECT_EQ(rec.found[0]->name(), "HALVEK-1");
  EXPECT_EQ(rec.found[1]->name(), "CRVN-9");
  EXPECT_EQ(rec.ads[0].localName, "HALVEK-1");
  EXPECT_EQ(rec.ads[0].manufacturerData, (Bytes{0x01, 0x02, 0x10}));
  ASSERT_TRUE(rec.ads[0].serviceUUIDs);
  EXPECT_EQ(ble::describe(*rec.ads[0].serviceUUIDs), "(FFA0)");
  EXPECT_EQ(rec.ads[0].toDictionary().count(ble::kCBAdvDataServiceUUIDs), 1u);
  // The marker for an unavailable RSSI is passed on as it is; such a report is neither dropped nor
  // given another number.
  EXPECT_EQ(rec.rssis, (std::vector<int>{-61, ble::kRSSIUnavailable}));
  EXPECT_TRUE(rec.onMain);
  EXPECT_NE(rec.found[0]->identifier(), rec.found[1]->identifier());
  // 32 hex digits and four hyphens make 36 characters.
  EXPECT_EQ(rec.found[0]->identifier().fullString().size(), 36u);
  // The same device is the same object to this central.
  EXPECT_EQ(central->retrievePeripherals({rec.found[0]->identifier()}).front(), rec.found[0]);
}

TEST_F(BleTest, DuplicatesAreReportedOnlyWhenAskedAndANewScanReportsAgain) {
  addReader("HALVEK-1");
  auto central = ble::CentralManager::create(&rec);
  central->scanForPeripherals(std::nullopt, {.allowDuplicates = true});
  simulation.runFor(1s);
  // With duplicates allowed, one advertiser is reported again and again, at least nine times
  // within the simulated second.
  EXPECT_GE(rec.found.size(), 9u);
  central->stopScan();
  std::size_t seen = rec.found.size();
  simulation.runFor(1s);
  EXPECT_EQ(rec.found.size(), seen);
  central->scanForPeripherals(std::nullopt);
  simulation.runFor(1s);
  // Exactly one more report: the new scan starts with no memory of devices seen by the last one,
  // and then drops the repeats.
  EXPECT_EQ(rec.found.size(), seen + 1);
}

TEST_F(BleTest, ConnectDiscoverNotifyInChunksAndWriteWithCompletion) {
  auto reader = addReader("HALVEK-1");
  reader->setNotifyChunkSize(20);
  std::vector<Bytes> received;
  // The reply is sent from inside the write handler, so this also covers a peripheral that
  // notifies while it is still handling a write.
  reader->onWrite([&](const ble::UUID& c, const Bytes& v, ble::WriteType) {
    EXPECT_EQ(c, ble::uuid("FFA2"));
    received.push_back(v);
    reader->notify("FFA1", range(45));  // the reply
  });
  auto central = ble::CentralManager::create(&rec);
  auto p = connectAndDiscover(*central);
  EXPECT_TRUE(reader->isConnected());
  auto rx = p->characteristic(ble::uuid("FFA1"));
  auto tx = p->characteristic(ble::uuid("FFA2"));
  ASSERT_TRUE(rx && tx);
  EXPECT_EQ(tx->properties(), ble::kPropertyWrite);

  EXPECT_FALSE(reader->notify("FFA1", Bytes{1}));  // nobody subscribed yet: nothing sent
  EXPECT_FALSE(p->setNotifyValue(true, rx));
  // The wait is on the peripheral's side, because a notification sent before the subscription has
  // reached it would go nowhere.
  simulation.runUntil([&] { return reader->isSubscribed("FFA1"); }, 1s);
  EXPECT_TRUE(rx->isNotifying());

  // A 40-byte frame written in 18-byte blocks with response, each completed.
  Bytes frame = range(40);
  // The blocks are 18, 18 and 4 bytes long. The min keeps the last one from running past the
  // frame, and the three writes are what the counts below expect.
  for (std::size_t at = 0; at < frame.size(); at += 18) {
    Bytes block(frame.begin() + static_cast<long>(at), frame.begin() + static_cast<long>(std::min(at + 18, frame.size())));
    EXPECT_FALSE(p->writeValue(block, tx, ble::WriteType::WithResponse));
  }
  simulation.runFor(1s);
  EXPECT_EQ(received.size(), 3u);
  EXPECT_EQ(reader->writtenBytes(), frame);
  EXPECT_EQ(rec.writeResults.size(), 3u);
  for (const auto& r : rec.writeResults) EXPECT_FALSE(r);
  // Each write made the reader answer 45 bytes: 20 + 20 + 5 per reply, in order.
  ASSERT_EQ(rec.values.size(), 9u);
  const Bytes reply = range(45);
  EXPECT_EQ(rec.values[0], Bytes(reply.begin(), reply.begin() + 20));
  EXPECT_EQ(rec.values[2].size(), 5u);
  // The characteristic holds the last chunk, 45 - 20 - 20 = 5 bytes, and not the whole reply. A
  // receiver has to join the chunks itself.
  EXPECT_EQ(rx->value()->size(), 5u);

  // Reads and RSSI.
  auto ffa3 = p->characteristic(ble::uuid("FFA3"));
  EXPECT_FALSE(p->readValue(ffa3));
  EXPECT_FALSE(p->readRSSI());
  simulation.runFor(200ms);
  EXPECT_EQ(ffa3->value(), (Bytes{0x42}));
  // addReader sets no RSSI, so this is the radio's default for a peripheral.
  EXPECT_EQ(p->rssi(), -55);
  EXPECT_EQ(rec.events.back(), "rssi -55");
}

TEST_F(BleTest, NotificationsAreCutToTheLinkChunkSizeAndWritesWithoutResponseArriveInOrder) {
  auto reader = addReader("HALVEK-1");
  std::vector<ble::WriteType> types;
  reader->onWrite([&](const ble::UUID&, const Bytes&, ble::WriteType t) { types.push_back(t); });
  auto central = ble::CentralManager::create(&rec);
  auto p = connectAndDiscover(*central);
  auto rx = p->characteristic(ble::uuid("FFA1"));
  EXPECT_FALSE(p->setNotifyValue(true, rx));
  simulation.runUntil([&] { return reader->isSubscribed("FFA1"); }, 1s);
  const Bytes big = range(300);
  // The chunk size is changed while the link is up and applies to the next notification.
  for (std::size_t chunk : {std::size_t{20}, std::size_t{150}}) {
    rec.values.clear();
    reader->setNotifyChunkSize(chunk);
    EXPECT_TRUE(reader->notify("FFA1", big));
    simulation.runFor(1s);
    // The division rounds up: for 300 bytes, chunks of 20 give 319 / 20 = 15 values and chunks of
    // 150 give 449 / 150 = 2.
    ASSERT_EQ(rec.values.size(), (big.size() + chunk - 1) / chunk) << chunk;
    Bytes joined;
    for (const auto& v : rec.values) {
      EXPECT_LE(v.size(), chunk);
      joined.insert(joined.end(), v.begin(), v.end());
    }
    EXPECT_EQ(joined, big);
  }

  auto nr = p->characteristic(ble::uuid("FFA3"));
  for (uint8_t i = 0; i < 5; ++i) EXPECT_FALSE(p->writeValue(Bytes{i}, nr, ble::WriteType::WithoutResponse));
  simulation.runFor(200ms);
  // writtenBytes joins the writes in order of arrival, so five one-byte writes read as 0 to 4 only
  // if none was lost or overtaken.
  EXPECT_EQ(reader->writtenBytes(), (Bytes{0, 1, 2, 3, 4}));
  EXPECT_EQ(types, std::vector<ble::WriteType>(5, ble::WriteType::WithoutResponse));
  EXPECT_TRUE(rec.writeResults.empty());  // no completion for writes without response
}

TEST_F(BleTest, ANamelessPeripheralIsFoundWithoutALocalName) {
  // addPeripheral takes a name, so the name is cleared afterwards.
  radio.addPeripheral("x")->setName(std::nullopt);
  auto central = ble::CentralManager::create(&rec);
  central->scanForPeripherals(std::nullopt);
  simulation.runFor(1s);
  ASSERT_EQ(rec.found.size(), 1u);
  EXPECT_FALSE(rec.found[0]->name());
  EXPECT_FALSE(rec.ads[0].localName);
  EXPECT_FALSE(rec.ads[0].serviceUUIDs);
  // A missing name leaves its key out of the dictionary; there is no entry with an empty value.
  EXPECT_EQ(rec.ads[0].toDictionary().count(ble::kCBAdvDataLocalName), 0u);
}

TEST_F(BleTest, WriteResponsesCanBeDelayedDroppedOrRefused) {
  auto reader = addReader("HALVEK-1");
  auto central = ble::CentralManager::create(&rec);
  auto p = connectAndDiscover(*central);
  auto tx = p->characteristic(ble::uuid("FFA2"));

  // The mode stays in force until the next setWriteResponse. With a delay of 2 s nothing has come
  // after 1 s, and the completion is there once 3 s have passed.
  reader->setWriteResponse(sim::WriteResponse::Delayed, 2s);
  EXPECT_FALSE(p->writeValue(Bytes{1}, tx, ble::WriteType::WithResponse));
  simulation.runFor(1s);
  EXPECT_TRUE(rec.writeResults.empty());
  simulation.runFor(2s);
  ASSERT_EQ(rec.writeResults.size(), 1u);

  reader->setWriteResponse(sim::WriteResponse::Dropped);
  EXPECT_FALSE(p->writeValue(Bytes{2}, tx, ble::WriteType::WithResponse));
  simulation.runFor(5s);
  EXPECT_EQ(rec.writeResults.size(), 1u);
  EXPECT_EQ(reader->writes().size(), 2u);  // it arrived, the answer never came

  reader->setWriteResponse(sim::WriteResponse::Failed, {}, ble::AttError::WriteNotPermitted);
  // The call itself returns no error, since the operation is allowed by the characteristic's
  // properties. The refusal comes from the peripheral and so arrives through didWriteValue.
  EXPECT_FALSE(p->writeValue(Bytes{3}, tx, ble::WriteType::WithResponse));
  simulation.runFor(1s);
  ASSERT_EQ(rec.writeResults.size(), 2u);
  // Index 1 belongs to the third write, because the dropped one left no result behind.
  ASSERT_TRUE(rec.writeResults[1]);
  EXPECT_TRUE(rec.writeResults[1]->is(ble::AttError::WriteNotPermitted));
  EXPECT_EQ(reader->writes().size(), 2u);  // refused writes do not reach the reader
}

TEST_F(BleTest, LinkLossIsReportedOnceAndNothingFollows) {
  auto reader = addReader("HALVEK-1");
  auto central = ble::CentralManager::create(&rec);
  auto p = connectAndDiscover(*central);
  auto rx = p->characteristic(ble::uuid("FFA1"));
  EXPECT_FALSE(p->setNotifyValue(true, rx));
  simulation.runUntil([&] { return reader->isSubscribed("FFA1"); }, 1s);

  reader->notify("FFA1", range(100));  // five chunks under way
  // Long enough for the notification to be under way but too short for all five chunks, so the
  // link goes down in the middle of it.
  simulation.runFor(20ms);
  reader->dropLink();
  // The second drop finds no link and must not cause a second disconnection report.
  reader->dropLink();
  simulation.runFor(2s);
  ASSERT_EQ(rec.disconnectErrors.size(), 1u);
  ASSERT_TRUE(rec.disconnectErrors[0]);
  EXPECT_TRUE(rec.disconnectErrors[0]->is(ble::ErrorCode::ConnectionTimeout));
  EXPECT_LT(rec.values.size(), 5u);  // the rest of the notification was lost with the link
  EXPECT_EQ(p->state(), ble::PeripheralState::Disconnected);
  EXPECT_FALSE(rx->isNotifying());
  // The subscription ended with the link, so the peripheral has nobody to notify.
  EXPECT_FALSE(reader->notify("FFA1", Bytes{1}));

  // The lost peripheral advertises again and the same object reconnects; old characteristics are stale.
  central->connect(p);
  simulation.runUntil([&] { return p->state() == ble::PeripheralState::Connected; }, 1s);
  ASSERT_TRUE(p->services().empty());
  // The peripheral is connected again, but rx belongs to the earlier connection and is refused
  // with InvalidHandle. Services and characteristics have to be discovered anew after each
  // connect.
  auto error = p->writeValue(Bytes{1}, rx, ble::WriteType::WithResponse);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->is(ble::ErrorCode::InvalidHandle));
}

TEST_F(BleTest, CancelReportsOneDisconnectionWithoutErrorThenSilence) {
  auto reader = addReader("HALVEK-1");
  auto central = ble::CentralManager::create(&rec);
  auto p = connectAndDiscover(*central);
  auto rx = p->characteristic(ble::uuid("FFA1"));
  EXPECT_FALSE(p->setNotifyValue(true, rx));
  simulation.runUntil([&] { return reader->isSubscribed("FFA1"); }, 1s);
  reader->notify("FFA1", range(60));
  // A notification and an RSSI read are now both in flight. After the cancel neither may reach the
  // delegate, so the last event has to be "disconnect".
  EXPECT_FALSE(p->readRSSI());
  central->cancelPeripheralConnection(p);
  central->cancelPeripheralConnection(p);
  simulation.runFor(2s);
  ASSERT_EQ(rec.disconnectErrors.size(), 1u);
  // A disconnection the central asked for carries no error, whereas a lost link reports
  // ConnectionTimeout.
  EXPECT_FALSE(rec.disconnectErrors[0]);
  EXPECT_TRUE(rec.values.empty());
  EXPECT_EQ(rec.events.back(), "disconnect");
  EXPECT_FALSE(reader->isConnected());
}

TEST_F(BleTest, ADroppedCentralGetsNoCallbacksAndFreesItsLinks) {
  auto reader = addReader("HALVEK-1");
  bool peerConnected = false;
  reader->onConnectionChanged([&](bool c) { peerConnected = c; });
  auto central = ble::CentralManager::create(&rec);
  auto p = connectAndDiscover(*central);
  // Gives the peripheral's own connection callback time to run; it is separate from the state the
  // central side shows.
  simulation.runFor(100ms);
  EXPECT_TRUE(peerConnected);
  auto before = rec.events.size();
  EXPECT_FALSE(p->readRSSI());
  // The central goes while an RSSI answer is still due. That answer must be swallowed, and the
  // peripheral must still learn that its link has ended.
  central.reset();
  simulation.runFor(1s);
  EXPECT_EQ(rec.events.size(), before);
  EXPECT_FALSE(peerConnected);
  EXPECT_EQ(radio.centralCount(), 0u);
  // The test still holds the peripheral object, which outlives its central. Calls on it return
  // NotConnected.
  auto error = p->discoverServices(std::nullopt);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->is(ble::ErrorCode::NotConnected));
}

TEST_F(BleTest, MisuseGetsAnErrorAtOnce) {
  auto reader = addReader("HALVEK-1");
  auto central = ble::CentralManager::create(&rec);
  auto p = connectAndDiscover(*central);
  auto rx = p->characteristic(ble::uuid("FFA1"));
  auto tx = p->characteristic(ble::uuid("FFA2"));
  auto nr = p->characteristic(ble::uuid("FFA3"));

  struct Case {
    const char* what;
    ble::MaybeError error;
    // A plain function pointer serves for both kinds of code, since the error's is() is called
    // with AttError in some cases and ErrorCode in others. The lambdas capture nothing and so
    // convert to it.
    bool (*check)(const ble::Error&);
  };
  // One byte more than the longest write without response that this link takes.
  Bytes tooLong(p->maximumWriteValueLength(ble::WriteType::WithoutResponse) + 1);
  // The calls run while this list is being built, with the link up and the simulation standing
  // still, so every error here is a direct return value and not a callback.
  std::vector<Case> cases = {
      {"write without response to a with-response characteristic", p->writeValue(Bytes{1}, tx, ble::WriteType::WithoutResponse),
       [](const ble::Error& e) { return e.is(ble::AttError::WriteNotPermitted); }},
      {"write with response to a without-response characteristic", p->writeValue(Bytes{1}, nr, ble::WriteType::WithResponse),
       [](const ble::Error& e) { return e.is(ble::AttError::WriteNotPermitted); }},
      {"notify on a characteristic that does not notify", p->setNotifyValue(true, tx),
       [](const ble::Error& e) { return e.is(ble::AttError::RequestNotSupported); }},
      {"read of a characteristic that cannot be read", p->readValue(rx),
       [](const ble::Error& e) { return e.is(ble::AttError::ReadNotPermitted); }},
      {"too long a write without response", p->writeValue(tooLong, nr, ble::WriteType::WithoutResponse),
       [](const ble::Error& e) { return e.is(ble::AttError::InvalidAttributeValueLength); }},
      {"null characteristic", p->writeValue(Bytes{1}, nullptr, ble::WriteType::WithResponse),
       [](const ble::Error& e) { return e.is(ble::ErrorCode::InvalidHandle); }},
      {"service of another connection", p->discoverCharacteristics(std::nullopt, nullptr),
       [](const ble::Error& e) { return e.is(ble::ErrorCode::InvalidHandle); }},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.error) << c.what;
    EXPECT_TRUE(c.check(*c.error)) << c.what << ": " << c.error->message;
  }
  central->cancelPeripheralConnection(p);
  simulation.runFor(100ms);
  // Here tx is stale as well, but without a connection the answer is NotConnected. InvalidHandle
  // is what a stale characteristic gets once the peripheral is connected again.
  auto error = p->writeValue(Bytes{1}, tx, ble::WriteType::WithResponse);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->is(ble::ErrorCode::NotConnected));
  // Runs on for a second to show that none of the refused writes was queued: the reader sees
  // nothing and no completion arrives.
  simulation.runFor(1s);
  EXPECT_TRUE(reader->writes().empty());
  EXPECT_TRUE(rec.writeResults.empty());
}

TEST_F(BleTest, PowerOffStopsScansAndDropsLinksSilently) {
  auto reader = addReader("HALVEK-1");
  auto central = ble::CentralManager::create(&rec);
  auto p = connectAndDiscover(*central);
  radio.setState(ble::ManagerState::PoweredOff);
  simulation.runFor(200ms);
  EXPECT_EQ(central->state(), ble::ManagerState::PoweredOff);
  EXPECT_EQ(rec.events.back(), "state 4");
  // Power-off brings the state change alone. The link is gone, yet didDisconnectPeripheral is not
  // called, so a delegate has to drop its connections when it hears of the new state.
  EXPECT_TRUE(rec.disconnectErrors.empty());
  EXPECT_EQ(p->state(), ble::PeripheralState::Disconnected);
  EXPECT_FALSE(reader->isConnected());
  central->scanForPeripherals(std::nullopt);  // ignored while off
  EXPECT_FALSE(central->isScanning());
  radio.setState(ble::ManagerState::PoweredOn);
  simulation.runFor(200ms);
  EXPECT_EQ(rec.events.back(), "state 5");
}

// Switched off and on again before the central's queue runs: both changes are heard, in order, each read with the
// state it brought, and the radio takes no connect while it is off, whatever the central still shows.
TEST_F(BleTest, OffThenOnAtOnceIsHeardAsOffThenOn) {
  auto reader = addReader("HALVEK-1");
  auto central = ble::CentralManager::create(&rec);
  auto p = connectAndDiscover(*central);
  rec.events.clear();
  radio.setState(ble::ManagerState::PoweredOff);
  central->connect(p);  // the central has not heard yet; the radio is off
  radio.setState(ble::ManagerState::PoweredOn);
  // The radio is already on, but the central's queue has not run since the switch, so the central
  // does not show the new state yet.
  EXPECT_FALSE(radio.everyCentralShows(ble::ManagerState::PoweredOn));
  simulation.runFor(200ms);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"state 4", "state 5"}));
  EXPECT_TRUE(radio.everyCentralShows(ble::ManagerState::PoweredOn));
  EXPECT_EQ(p->state(), ble::PeripheralState::Disconnected);
  // The connect made while the radio was off was not kept for later; only the new one below brings
  // up a link.
  EXPECT_FALSE(reader->isConnected());
  central->connect(p);
  EXPECT_TRUE(simulation.runUntil([&] { return reader->isConnected(); }, 1s));
}

TEST_F(BleTest, PendingConnectionCompletesWhenThePeripheralComesInRange) {
  auto reader = addReader("HALVEK-1");
  auto central = ble::CentralManager::create(&rec);
  // One of the two identifiers is unknown to the radio and is left out of the result without an
  // error. No scan is needed to get at the known one.
  auto known = central->retrievePeripherals({reader->identifier(), ble::uuid("12345678-0000-1000-8000-00805F9B34FB")});
  ASSERT_EQ(known.size(), 1u);
  reader->setPresent(false);
  central->connect(known[0]);
  // A pending connect does not time out: after ten simulated seconds out of range it is still
  // Connecting.
  simulation.runFor(10s);
  EXPECT_EQ(known[0]->state(), ble::PeripheralState::Connecting);
  // Must be set before the peripheral comes into range, because its arrival is what sets off the
  // pending connection. The count of 1 is used up by that attempt, so the next connect succeeds.
  reader->failNextConnections(1);
  reader->setPresent(true);
  simulation.runFor(1s);
  EXPECT_EQ(rec.events.back(), "fail connection failed");
  EXPECT_EQ(known[0]->state(), ble::PeripheralState::Disconnected);
  central->connect(known[0]);
  simulation.runFor(1s);
  EXPECT_EQ(known[0]->state(), ble::PeripheralState::Connected);
  // The services are matched although this central has not discovered any on the peripheral.
  EXPECT_EQ(central->retrieveConnectedPeripherals({ble::uuid("FFA0")}).size(), 1u);
  EXPECT_TRUE(central->retrieveConnectedPeripherals({ble::uuid("1820")}).empty());
}

TEST_F(BleTest, CallbacksRunOnTheGivenQueue) {
  addReader("HALVEK-1");
  SerialQueue queue("com.example.central");
  std::string thread;
  // A local struct cannot use the test's local variables, so it gets a pointer to the string. It
  // overrides didDiscover alone and leaves the other callbacks to the base.
  struct OnQueue : ble::CentralManagerDelegate {
    std::string* thread;
    void didDiscover(ble::CentralManager&, const std::shared_ptr<ble::Peripheral>&, const ble::AdvertisementData&,
                     int) override {
      *thread = Thread::currentName();
    }
  } delegate;
  delegate.thread = &thread;
  auto central = ble::CentralManager::create(&delegate, &queue);
  central->scanForPeripherals(std::nullopt);
  simulation.runUntil([&] { return !thread.empty(); }, 1s);
  EXPECT_EQ(thread, "com.example.central");
  // Drops the central while the queue and the delegate it was given still exist.
  central.reset();
}

TEST(BleDeterminism, TheSameSeedGivesTheSameTrace) {
  // Each run builds its own simulation, radio, queue and central, so nothing but the seed and the
  // code can shape the result.
  auto run = [] {
    sim::Simulation simulation{42};
    sim::Radio radio;
    Recorder rec;
    auto reader = radio.addPeripheral("R");
    reader->setAdvertisedServices({"FFA0"}).addService({"FFA0", {{"FFA1", ble::kPropertyNotify | ble::kPropertyWrite}}});
    reader->onWrite([&](const ble::UUID&, const Bytes& v, ble::WriteType) { reader->notify("FFA1", v); });
    SerialQueue queue("central");
    auto central = ble::CentralManager::create(&rec, &queue);
    central->scanForPeripherals(std::nullopt, {.allowDuplicates = true});
    simulation.runUntil([&] { return !rec.found.empty(); }, 1s);
    auto p = rec.found.front();
    p->setDelegate(&rec);
    central->connect(p);
    simulation.runUntil([&] { return p->state() == ble::PeripheralState::Connected; }, 1s);
    (void)p->discoverServices(std::nullopt);
    simulation.runUntil([&] { return !p->services().empty(); }, 1s);
    (void)p->discoverCharacteristics(std::nullopt, p->services()[0]);
    simulation.runUntil([&] { return p->characteristic(ble::uuid("FFA1")) != nullptr; }, 1s);
    auto c = p->characteristic(ble::uuid("FFA1"));
    (void)p->setNotifyValue(true, c);
    simulation.runFor(100ms);
    for (uint8_t i = 0; i < 10; ++i) (void)p->writeValue(Bytes(30, i), c, ble::WriteType::WithResponse);
    simulation.runFor(2s);
    central.reset();
    auto trace = simulation.trace();
    // Delegate events and the number of values are added to the simulation's trace, so a
    // difference in what the app side hears counts as well.
    trace.insert(trace.end(), rec.events.begin(), rec.events.end());
    trace.push_back(std::to_string(rec.values.size()));
    return trace;
  };
  auto first = run();
  EXPECT_EQ(first, run());
  // Keeps two equally empty runs from passing. Ten echoes of 30 bytes each arrive in two chunks,
  // which makes 20 values.
  EXPECT_EQ(first.back(), "20");
}

// The radio on the real back end (no simulation): the central's callbacks on the main queue (spun here), the
// peripherals' queue and another thread run at once; waits are real and bounded.
class BleRealTime : public ::testing::Test {
 protected:
  sim::Radio radio{sim::Radio::Timing{1ms, 10ms, 2ms, 1ms}};
  Recorder rec;

  // Callbacks for the main queue run inside runOnce, on this thread, and done is checked between
  // turns. Recorder can therefore be read here without a lock. Each turn lasts at most about 1 ms,
  // so the limit is noticed soon after it passes.
  static bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 3s) {
    const TimePoint until = platform::now() + limit;
    while (!done()) {
      if (platform::now() > until) return false;
      RunLoop::main().runOnce(platform::now() + 1ms);
    }
    return true;
  }
  // Waits without turning the main run loop, so callbacks for the main queue stay undelivered
  // meanwhile. Use it for things other threads bring about, and pump for what the central reports.
  static bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Finds, connects, discovers and subscribes to "FFA1"; returns the peripheral and its "FFA2".
  std::pair<std::shared_ptr<ble::Peripheral>, std::shared_ptr<ble::Characteristic>> link(ble::CentralManager& central) {
    central.scanForPeripherals(std::vector<ble::UUID>{ble::uuid("FFA0")});
    EXPECT_TRUE(pump([&] { return !rec.found.empty(); }));
    // The early returns hand back null pointers when a step has failed, so callers have to check
    // both before using them.
    if (rec.found.empty()) return {};
    auto p = rec.found.front();
    p->setDelegate(&rec);
    central.connect(p);
    EXPECT_TRUE(pump([&] { return p->state() == ble::PeripheralState::Connected; }));
    EXPECT_FALSE(p->discoverServices(std::nullopt));
    EXPECT_TRUE(pump([&] { return !p->services().empty(); }));
    if (p->services().empty()) return {};
    EXPECT_FALSE(p->discoverCharacteristics(std::nullopt, p->services().front()));
    EXPECT_TRUE(pump([&] { return p->characteristic(ble::uuid("FFA2")) != nullptr; }));
    auto rx = p->characteristic(ble::uuid("FFA1"));
    if (!rx) return {};
    EXPECT_FALSE(p->setNotifyValue(true, rx));
    // Waits until the central side shows the subscription, so an echo to a write made after this
    // is delivered.
    EXPECT_TRUE(pump([&] { return rx->isNotifying(); }));
    return {p, p->characteristic(ble::uuid("FFA2"))};
  }

  std::shared_ptr<sim::Peripheral> addReader() {
    auto reader = radio.addPeripheral("HALVEK-RT");
    reader->setAdvertisedServices({"FFA0"}).addService(
        {"FFA0", {{"FFA1", ble::kPropertyNotify}, {"FFA2", ble::kPropertyWrite}}});
    return reader;
  }
};

TEST_F(BleRealTime, WritesAreEchoedInOrderWhileAnotherThreadDrivesThePeripheral) {
  auto reader = addReader();
  // The handler is stored in the reader, so it captures a raw pointer; a shared one would make the
  // reader keep itself alive.
  reader->onWrite([reader = reader.get()](const ble::UUID&, const Bytes& v, ble::WriteType) { reader->notify("FFA1", v); });
  auto central = ble::CentralManager::create(&rec);
  const auto linked = link(*central);
  const auto& p = linked.first;
  const auto& tx = linked.second;
  ASSERT_TRUE(p && tx);
  std::atomic<bool> stop{false};
  std::thread other([&, reader] {
    for (int i = 0; !stop; ++i) {
      reader->setRSSI(-40 - i % 20);
      (void)reader->isConnected();
      (void)reader->isSubscribed("FFA1");
      // The loop also trims the list of writes, so the test cannot count on it and checks order
      // through the echoed values instead.
      if (reader->writes().size() > 8) reader->clearWrites();
    }
  });
  constexpr uint8_t kWrites = 30;
  for (uint8_t i = 0; i < kWrites; ++i) EXPECT_FALSE(p->writeValue(Bytes{i, i}, tx, ble::WriteType::WithResponse));
  // Echoes and write completions are separate callbacks, and both sets have to be complete before
  // the checks below.
  EXPECT_TRUE(pump([&] { return rec.values.size() >= kWrites && rec.writeResults.size() >= kWrites; }));
  EXPECT_FALSE(p->readRSSI());
  EXPECT_TRUE(pump([&] { return p->rssi().has_value(); }));
  stop = true;
  // Joined before the next ASSERT, which returns from the test on failure. Destroying a
  // std::thread that is still joinable ends the program.
  other.join();
  ASSERT_EQ(rec.values.size(), kWrites);
  for (uint8_t i = 0; i < kWrites; ++i) EXPECT_EQ(rec.values[i], (Bytes{i, i}));
  for (const auto& r : rec.writeResults) EXPECT_FALSE(r);
  EXPECT_TRUE(rec.onMain);

  // Link loss from the peripheral's side: one disconnection, on the main queue.
  reader->dropLink();
  EXPECT_TRUE(pump([&] { return !rec.disconnectErrors.empty(); }));
  EXPECT_EQ(rec.disconnectErrors.size(), 1u);
  central.reset();
}

// A long value goes out in many chunks, one per connection interval. The thread that queues them can be held up
// between reading the clock and arming a chunk's delivery (a loaded machine, the central's queue taking its lock):
// the chunks still arrive in order, as a link delivers them, and so do chunked writes. A short connection interval
// makes a hold-up longer than one interval common.
TEST(BleRealTimeOrder, ChunksOfNotificationsAndWritesArriveInTheOrderSent) {
  // The last value is the connection interval: 20 microseconds here against 1 ms in the fixture
  // above.
  sim::Radio radio{sim::Radio::Timing{1ms, 10ms, 2ms, std::chrono::microseconds(20)}};
  Recorder rec;
  auto reader = radio.addPeripheral("HALVEK-RT");
  reader->setAdvertisedServices({"FFA0"}).addService(
      {"FFA0", {{"FFA1", ble::kPropertyNotify}, {"FFA2", ble::kPropertyWriteWithoutResponse}}});
  // The write handler runs on the peripherals' queue while the main thread checks the size, so
  // written needs a lock. The notified values are filled in on the main thread and need none.
  std::mutex writesMutex;
  Bytes written;
  reader->onWrite([&](const ble::UUID&, const Bytes& v, ble::WriteType) {
    std::lock_guard lock(writesMutex);
    written.insert(written.end(), v.begin(), v.end());
  });
  auto central = ble::CentralManager::create(&rec);
  auto pump = [](const std::function<bool()>& done) {
    const TimePoint until = platform::now() + 10s;
    while (!done()) {
      if (platform::now() > until) return false;
      RunLoop::main().runOnce(platform::now() + 1ms);
    }
    return true;
  };
  central->scanForPeripherals(std::vector<ble::UUID>{ble::uuid("FFA0")});
  ASSERT_TRUE(pump([&] { return !rec.found.empty(); }));
  auto p = rec.found.front();
  p->setDelegate(&rec);
  central->connect(p);
  ASSERT_TRUE(pump([&] { return p->state() == ble::PeripheralState::Connected; }));
  ASSERT_FALSE(p->discoverServices(std::nullopt));
  ASSERT_TRUE(pump([&] { return !p->services().empty(); }));
  ASSERT_FALSE(p->discoverCharacteristics(std::nullopt, p->services().front()));
  ASSERT_TRUE(pump([&] { return p->characteristic(ble::uuid("FFA2")) != nullptr; }));
  auto rx = p->characteristic(ble::uuid("FFA1"));
  auto tx = p->characteristic(ble::uuid("FFA2"));
  ASSERT_FALSE(p->setNotifyValue(true, rx));
  ASSERT_TRUE(pump([&] { return rx->isNotifying(); }));

  // Each byte is its chunk's number (mod 256) and each chunk is one byte long, so an order change shows at once.
  reader->setNotifyChunkSize(1);
  // At one chunk per interval this is about 60 ms of traffic, which leaves many chances for the
  // sending thread to be held up.
  constexpr std::size_t kChunks = 3000;
  Bytes sent(kChunks);
  for (std::size_t i = 0; i < kChunks; ++i) sent[i] = static_cast<uint8_t>(i);
  std::atomic<bool> stop{false};
  // Another thread drives the same central queue and the radio's lock meanwhile, as the reader's stack does.
  std::thread other([&, reader] {
    while (!stop) {
      (void)reader->isConnected();
      (void)reader->isSubscribed("FFA1");
    }
  });
  ASSERT_TRUE(reader->notify("FFA1", sent));
  // The notification's chunks are still going out while these writes are queued, so both
  // directions are busy at once.
  for (std::size_t i = 0; i < kChunks; ++i) {
    EXPECT_FALSE(p->writeValue(Bytes{sent[i]}, tx, ble::WriteType::WithoutResponse));
  }
  // The result is stored and asserted only after the helper thread has been stopped and joined,
  // since a failing ASSERT would leave the test with the thread still running.
  const bool arrived = pump([&] {
    std::lock_guard lock(writesMutex);
    return rec.values.size() >= kChunks && written.size() >= kChunks;
  });
  stop = true;
  other.join();
  ASSERT_TRUE(arrived) << rec.values.size() << " notified, " << written.size() << " written";
  Bytes notified;
  // Joining the values in order of arrival and comparing them with what was sent catches lost,
  // repeated and swapped chunks alike.
  for (const auto& v : rec.values) notified.insert(notified.end(), v.begin(), v.end());
  EXPECT_EQ(notified, sent);
  std::lock_guard lock(writesMutex);
  EXPECT_EQ(written, sent);
  central.reset();
}

TEST_F(BleRealTime, ReplacingAHandlerWaitsForTheCallInProgress) {
  auto reader = addReader();
  // True while the handler is running. The handler uses this test's local variables, so its owner
  // must be able to rely on no call being under way once it has been replaced.
  std::atomic<bool> inside{false};
  std::atomic<int> calls{0};
  reader->onWrite([&](const ble::UUID&, const Bytes&, ble::WriteType) {
    inside = true;
    ++calls;
    std::this_thread::sleep_for(20ms);  // its owner going away meanwhile must not pull it from under it
    inside = false;
  });
  auto central = ble::CentralManager::create(&rec);
  const auto linked = link(*central);
  const auto& p = linked.first;
  const auto& tx = linked.second;
  ASSERT_TRUE(p && tx);
  for (uint8_t i = 0; i < 3; ++i) EXPECT_FALSE(p->writeValue(Bytes{i}, tx, ble::WriteType::WithResponse));
  // Waits until a call is in its 20 ms sleep, so that the replacement below really meets a call in
  // progress.
  ASSERT_TRUE(eventually([&] { return inside.load(); }));
  reader->onWrite(nullptr);
  // Holds only because onWrite(nullptr) does not return before the running call has ended.
  EXPECT_FALSE(inside.load());
  const int seen = calls.load();
  // All three writes are still completed, handler or not, while the call count stays where it was
  // when the handler was removed.
  EXPECT_TRUE(pump([&] { return rec.writeResults.size() == 3; }));
  EXPECT_EQ(calls.load(), seen);
  central.reset();
}

TEST(BleUnavailable, WithoutARadioTheCentralIsUnsupported) {
  // No radio is created in this test. The central then reports Unsupported as its single event,
  // and the scan request brings nothing.
  sim::Simulation simulation{2};
  Recorder rec;
  auto central = ble::CentralManager::create(&rec);
  central->scanForPeripherals(std::nullopt);
  simulation.runFor(1s);
  EXPECT_EQ(central->state(), ble::ManagerState::Unsupported);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"state 2"}));
}

}  // namespace
