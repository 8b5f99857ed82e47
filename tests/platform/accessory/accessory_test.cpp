/*
 * Runs phone-side accessory sessions against a simulated accessory and checks bytes, events,
 * threads and failures. A test connects the simulated accessory, opens a session on one of its
 * protocols, and gives both streams a delegate and a run loop; events then arrive while simulated
 * time is run forward. Data goes out through the session's output stream to the simulated peer and
 * comes back through the input stream, whose delegate reads on bytes-available. Streams have to be
 * opened before they carry data, and results that depend on events are checked only after the
 * simulation has run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/accessory/Accessory.h"
#include "platform/accessory/sim/SimAccessory.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Thread.h"
#include "platform/sim/Simulation.h"

using namespace platform;
using namespace platform::accessory;
using namespace std::chrono_literals;

namespace {

const char* kProtocol = "com.example.reader";

// The protocol the tests use stands second in the list, so a session has to be matched against
// more than the first entry.
AccessoryInfo readerInfo(const std::string& name = "Reader") {
  return AccessoryInfo{name, "Example", "R-1", "SN0001", "1.0", "A", {"com.example.other", kProtocol}};
}

// Reads everything on bytes-available, writes a queue on space-available, as accessory clients do.
struct Client : StreamDelegate {
  std::shared_ptr<Session> session;
  Bytes received;
  Bytes queued;
  std::vector<std::string> log;
  std::vector<std::string> threads;

  void handleEvent(Stream& stream, StreamEvent event) override {
    threads.push_back(Thread::currentName());
    // An entry is the direction and the event's number, such as "in 1" for the input stream's open
    // event; the tests look for these strings.
    log.push_back(std::string(stream.isInput() ? "in " : "out ") + std::to_string(event));
    if (event == kStreamEventHasBytesAvailable) {
      uint8_t buffer[1024];
      long n;
      while ((n = session->inputStream()->read(buffer, sizeof buffer)) > 0) received.insert(received.end(), buffer, buffer + n);
    } else if (event == kStreamEventHasSpaceAvailable) {
      flush();
    }
  }
  // Writes what fits; returns the counts written.
  std::vector<long> flush() {
    std::vector<long> counts;
    // Space is asked for again before each write, so the loop ends when the pipe is full and the
    // rest waits for the next space-available event.
    while (!queued.empty() && session->outputStream()->hasSpaceAvailable()) {
      long n = session->outputStream()->write(queued.data(), std::min<std::size_t>(queued.size(), 100));
      counts.push_back(n);
      // The count is recorded first, so a caller sees the failure. Going on with -1 would put the
      // erase below before the start of the queue, and 0 would make no progress.
      if (n <= 0) break;
      queued.erase(queued.begin(), queued.begin() + n);
    }
    return counts;
  }
  void open(RunLoop& loop) {
    // The delegate and run loop are in place before the stream opens, so that the open event is
    // logged too. The input stream goes first, which the test of the log's first two entries
    // relies on.
    for (Stream* s : {static_cast<Stream*>(session->inputStream().get()), static_cast<Stream*>(session->outputStream().get())}) {
      s->setDelegate(this);
      s->scheduleInRunLoop(loop);
      s->open();
    }
  }
};

class AccessoryTest : public ::testing::Test {
 protected:
  // The framework builds a new fixture for each test, so each one starts with a simulation of its
  // own.
  sim::Simulation simulation{6};
};

TEST_F(AccessoryTest, ManagerListsAccessoriesAndAnnouncesThemOnTheMainQueue) {
  auto& manager = AccessoryManager::sharedAccessoryManager();
  // Declared before the observer tokens, and so destroyed after them, because the observers write
  // into it by reference.
  std::vector<std::string> seen;
  ObserverToken a(NotificationCenter::defaultCenter(),
                  NotificationCenter::defaultCenter().addObserver(EAAccessoryDidConnectNotification, [&](const Notification& n) {
                    auto acc = manager.accessoryFromNotification(n);
                    seen.push_back(std::string("connect ") + (acc ? acc->serialNumber() : "?") + (isMainThread() ? " main" : ""));
                  }));
  ObserverToken b(NotificationCenter::defaultCenter(),
                  NotificationCenter::defaultCenter().addObserver(EAAccessoryDidDisconnectNotification, [&](const Notification& n) {
                    auto acc = manager.accessoryFromNotification(n);
                    // The accessory can still be had from the notification after it has gone: its
                    // name is readable while isConnected() is already false.
                    seen.push_back(std::string("disconnect ") + (acc ? acc->name() : "?") + (acc && !acc->isConnected() ? " gone" : ""));
                  }));
  sim::Accessory reader(readerInfo());
  sim::Accessory printer(AccessoryInfo{"Printer", "P", "P-2", "SN0002", "", "", {"com.example.print"}});
  EXPECT_TRUE(manager.connectedAccessories().empty());
  reader.connect();
  printer.connect();
  auto list = manager.connectedAccessories();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->name(), "Reader");
  EXPECT_EQ(list[0]->modelNumber(), "R-1");
  EXPECT_EQ(list[0]->manufacturer(), "Example");
  EXPECT_EQ(list[0]->protocolStrings().back(), kProtocol);
  EXPECT_NE(list[0]->connectionID(), list[1]->connectionID());
  reader.disconnect();
  simulation.runFor(10ms);
  EXPECT_EQ(seen, (std::vector<std::string>{"connect SN0001 main", "connect SN0002 main", "disconnect Reader gone"}));
  EXPECT_EQ(manager.connectedAccessories().size(), 1u);
}

TEST_F(AccessoryTest, SessionMovesBytesBothWaysWithPartialWrites) {
  sim::Accessory reader(readerInfo());
  reader.setWriteCapacity(60);
  reader.connect();
  Thread eventThread("EventHandlingThread");
  eventThread.start();
  // Used from two threads: the event thread runs its handler, while the test fills the queue and
  // makes the first write itself.
  Client client;
  client.session = Session::create(reader.accessory(), kProtocol);
  ASSERT_TRUE(client.session);
  EXPECT_EQ(reader.sessionProtocol(), kProtocol);
  client.open(eventThread.runLoop());

  // Phone to accessory: 250 bytes through a 60-byte pipe, the rest written on space-available events.
  simulation.runFor(1ms);  // open events first
  // Filled only after the open events have passed. Otherwise the handler could take bytes on the
  // event thread first, and the single count of 60 below would not hold.
  for (int i = 0; i < 250; ++i) client.queued.push_back(static_cast<uint8_t>(i));
  Bytes expected = client.queued;
  auto counts = client.flush();
  EXPECT_EQ(counts, (std::vector<long>{60}));  // 100 asked, 60 taken: a partial write
  simulation.runFor(100ms);
  EXPECT_TRUE(client.queued.empty());
  EXPECT_EQ(reader.peerRead(), expected);

  // Accessory to phone, read on the stream's run-loop thread.
  Bytes reply(1324, 0x5A);
  // Longer than the client's 1024-byte buffer, so one read cannot take it all: the handler has to
  // loop for the other 300 bytes.
  EXPECT_TRUE(reader.peerWrite(reply));
  simulation.runFor(10ms);
  EXPECT_EQ(client.received, reply);
  for (const auto& t : client.threads) EXPECT_EQ(t, "EventHandlingThread");
  EXPECT_EQ(client.log[0], "in 1");
  EXPECT_EQ(client.log[1], "out 1");
}

TEST_F(AccessoryTest, AReaderThatReadsLittlePerEventIsToldAgainUntilDrained) {
  sim::Accessory reader(readerInfo());
  reader.connect();
  auto session = Session::create(reader.accessory(), kProtocol);
  // Takes at most 100 bytes per event and does not loop, so 350 bytes need at least four events.
  // If the event came only once for the arrival, the test would stop at 100.
  struct Sipper : StreamDelegate {
    InputStream* in = nullptr;
    Bytes got;
    void handleEvent(Stream&, StreamEvent e) override {
      if (e != kStreamEventHasBytesAvailable) return;
      uint8_t b[100];
      long n = in->read(b, sizeof b);
      if (n > 0) got.insert(got.end(), b, b + n);
    }
  } sipper;
  sipper.in = session->inputStream().get();
  session->inputStream()->setDelegate(&sipper);
  session->inputStream()->scheduleInRunLoop(RunLoop::main());
  session->inputStream()->open();
  reader.peerWrite(Bytes(350, 1));
  simulation.runFor(10ms);
  EXPECT_EQ(sipper.got.size(), 350u);
}

TEST_F(AccessoryTest, FailuresTakeTheErrorPath) {
  sim::Accessory reader(readerInfo());
  // Not connected yet, unknown protocol, refused.
  EXPECT_FALSE(Session::create(nullptr, kProtocol));
  reader.connect();
  EXPECT_FALSE(Session::create(reader.accessory(), "com.example.unknown"));
  reader.refuseSessions(true);
  EXPECT_FALSE(Session::create(reader.accessory(), kProtocol));
  reader.refuseSessions(false);

  Client client;
  client.session = Session::create(reader.accessory(), kProtocol);
  ASSERT_TRUE(client.session);
  EXPECT_FALSE(Session::create(reader.accessory(), kProtocol));  // one session at a time
  auto in = client.session->inputStream();
  auto out = client.session->outputStream();
  uint8_t byte = 1;
  EXPECT_EQ(out->write(&byte, 1), -1);  // not open yet
  EXPECT_EQ(in->read(&byte, 1), -1);
  client.open(RunLoop::main());
  reader.failNextWrite();
  EXPECT_EQ(out->write(&byte, 1), -1);
  EXPECT_EQ(out->write(&byte, 1), 1);  // the failure was for one write only
  // A null buffer is turned down with -1 even though the stream is open and working.
  EXPECT_EQ(out->write(nullptr, 1), -1);

  // Unlike the single failed write above, this error lasts: the input stream changes to Error, its
  // delegate gets event 8, and writes on the output stream fail as well.
  reader.injectError();
  simulation.runFor(10ms);
  EXPECT_EQ(in->streamStatus(), StreamStatus::Error);
  EXPECT_FALSE(in->streamError().empty());
  EXPECT_EQ(out->write(&byte, 1), -1);
  EXPECT_NE(std::find(client.log.begin(), client.log.end(), "in 8"), client.log.end());

  // The streams are still held by in and out here, so this also shows that holding them does not
  // keep the session open.
  client.session.reset();  // closes; the accessory may open a new one
  EXPECT_FALSE(reader.hasSession());
  auto again = Session::create(reader.accessory(), kProtocol);
  ASSERT_TRUE(again);
  again->outputStream()->close();
  EXPECT_EQ(again->outputStream()->write(&byte, 1), -1);
  // Only the client's session and this one count; the refused attempts above do not.
  EXPECT_EQ(reader.sessionsOpened(), 2);
}

TEST_F(AccessoryTest, DisconnectionAndPeerCloseEndTheStreams) {
  sim::Accessory reader(readerInfo());
  reader.connect();
  Client client;
  client.session = Session::create(reader.accessory(), kProtocol);
  client.open(RunLoop::main());
  reader.peerWrite(Bytes{1, 2, 3});
  // Closing right after the write must not lose the three bytes: the client gets them first and
  // then the end, event 16. Later peer writes are refused.
  reader.peerClose();
  EXPECT_FALSE(reader.peerWrite(Bytes{4}));
  simulation.runFor(10ms);
  EXPECT_EQ(client.received, (Bytes{1, 2, 3}));
  EXPECT_EQ(client.session->inputStream()->streamStatus(), StreamStatus::AtEnd);
  EXPECT_NE(std::find(client.log.begin(), client.log.end(), "in 16"), client.log.end());

  // Kept from before the disconnection, since the simulated reader hands out a different object
  // once it connects again.
  auto phoneSide = reader.accessory();
  reader.disconnect();
  simulation.runFor(10ms);
  EXPECT_FALSE(phoneSide->isConnected());
  EXPECT_EQ(client.session->outputStream()->streamStatus(), StreamStatus::AtEnd);
  EXPECT_FALSE(Session::create(phoneSide, kProtocol));
  reader.connect();
  EXPECT_NE(reader.accessory(), phoneSide);  // a new connection is a new accessory
}

// A plain TEST without the fixture, so no Simulation is set up in it and the manager has to cope
// without one.
TEST(AccessoryUnavailable, WithoutSimulatedAccessoriesTheListIsEmpty) {
  EXPECT_TRUE(AccessoryManager::sharedAccessoryManager().connectedAccessories().empty());
}

}  // namespace
