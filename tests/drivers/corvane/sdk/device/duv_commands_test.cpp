// The reader's information, control and setting commands against the simulated reader: for each, the device
// types served, the order of its checks, the body it sends and how it decodes the answer.
#include <functional>

#include "drivers/corvane/sdk/device/DUV_ReturnCodes.h"
#include "tests/drivers/corvane/sdk/device/DispatcherTestSupport.h"

namespace duv_test {
namespace {

using corvane_sim::SimCorvaneReader;
namespace duv = morvask::duv;
using Call = std::function<uint32_t(DUV_Device&)>;

// Drives the reader commands mostly from tables: a row names a device type, a call, the result
// wanted, the bytes that must reach the reader and, if needed, the answer it gives.
// CommandFixture::check connects once, switches the type for each row, runs the call and compares;
// a row without a body demands that nothing was sent, which shows the refusal came first. Calls
// write into variables of the test, so a check after a table sees what the last successful row
// left. Commands that depend on timing, on a pending operation or on a delegate have tests of
// their own.
struct Case {
  const char* what;
  int32_t type;
  Call call;
  uint32_t result;
  std::optional<Bytes> body;    // the body (legacy data, uKel body, ReVOdank2 frame) sent; nothing: none sent
  std::optional<Bytes> answer = std::nullopt;  // the answer the exchange hands over (the reader adds 06)
};

class CommandFixture : public DispatcherFixture {
 protected:
  // Runs a case on a connected bypass reader of its type.
  void check(const Case& c) {
    // Only the first case connects. Later ones reuse that connection under another type, so a test
    // that connects by itself must set connected_ before using check.
    if (!connected_) {
      connectBypass(c.type);
      connected_ = true;
    }
    DUV_Device::setDeviceType(c.type);
    // A command can leave an operation pending, as PIN entry does, and the next one could then be
    // refused as busy. Resetting here keeps the rows independent of their order.
    device().setEventType(0);
    // Leaves just this case's traffic in the record, which the single-request check below depends
    // on.
    reader_->clearRequests();
    // The exchange hands over what follows the reply's leading 06.
    if (c.answer) reader_->queueAnswer(SimCorvaneReader::legacyReply(Bytes{0x06} + *c.answer));
    // A row without an answer of its own runs against whatever the reader replies by default.
    const uint32_t r = onCaller([&] { return c.call(device()); });
    EXPECT_EQ(r, c.result) << c.what;
    const auto requests = reader_->requests();
    if (!c.body) {
      EXPECT_TRUE(requests.empty()) << c.what;
      return;
    }
    // A fatal check leaves this function but not the test: the element access below is skipped,
    // and the remaining rows still run.
    ASSERT_EQ(requests.size(), 1u) << c.what;
    // ReVOdank2 frames are compared whole, the others by body alone. The size test comes first, so
    // an empty frame is not indexed.
    const bool revo = requests[0].frame.size() > 10 && requests[0].frame[0] == 'R';
    EXPECT_EQ(revo ? requests[0].frame : requests[0].body, *c.body) << c.what;
  }
  // Runs a call with no reader connected.
  uint32_t unconnected(int32_t type, const Call& call) {
    // The type is set before start() because some commands refuse by type even without a reader.
    // The call is made directly, since with no connection these cases return before any exchange.
    DUV_Device::setDeviceType(type);
    start();
    return call(device());
  }
};

// Expected frames come from the driver's own builder, so the rows using it pin command,
// sub-command and data, not the framing around them.
Bytes revoFrame(uint8_t cmd, uint8_t sub, const Bytes& data = {}) { return duv::revoFrame(cmd, sub, data); }

TEST_F(CommandFixture, ArgumentChecksThatRunBeforeTheConnectionCheck) {
  EXPECT_EQ(unconnected(3, [](DUV_Device& d) { return d.setBCDMaskChar(0x09); }), duv::kRcInvalidParameter);
  // 119 and 3601 lie outside the accepted range; 3600 is accepted in the settings test further
  // down.
  EXPECT_EQ(unconnected(3, [](DUV_Device& d) { return d.setRKITimeout(119); }), duv::kRcInvalidParameter);
  EXPECT_EQ(unconnected(3, [](DUV_Device& d) { return d.setRKITimeout(3601); }), duv::kRcInvalidParameter);
  EXPECT_EQ(unconnected(8, [](DUV_Device& d) { return d.activateTransaction({}, 256); }), duv::kRcInvalidParameter);
  EXPECT_EQ(unconnected(3, [](DUV_Device& d) { return d.getICCReaderStatus(nullptr); }), duv::kRcInvalidParameter);
  // The others see the connection first.
  EXPECT_EQ(unconnected(0, [](DUV_Device& d) { return d.setTerminalIdentification(""); }), duv::kRcDisconnected);
  // The argument 3 is out of range too, as the reader control table shows on a live connection,
  // but here the missing connection is reported first.
  EXPECT_EQ(unconnected(8, [](DUV_Device& d) { return d.setBurstMode(3); }), duv::kRcDisconnected);
  // The same call on type 5 gives another code: for burst mode the type is checked before the
  // connection, and the connection before the argument.
  EXPECT_EQ(unconnected(5, [](DUV_Device& d) { return d.setBurstMode(3); }), duv::kRcNotAvailable);
}

TEST_F(CommandFixture, DeviceInformation) {
  std::string out;
  // Text arguments are bounded by length. A terminal id is padded with spaces to eight characters,
  // so AB gets six and nine characters are refused. A serial number must have exactly ten: 9 and
  // 11 fail, and in the uKel body 0B counts the ten characters plus their own length byte 0A.
  const Case cases[] = {
      {"kernel version on type 3", 3, [&](DUV_Device& d) { return d.getEMVKernelVersion(&out); }, duv::kRcNotAvailable, std::nullopt},
      {"terminal id AB padded", 0, [](DUV_Device& d) { return d.setTerminalIdentification("AB"); }, 0,
       Bytes{0x72, 0x46, 0x87, 0x03, 'A', 'B', ' ', ' ', ' ', ' ', ' ', ' '}},
      {"terminal id empty", 0, [](DUV_Device& d) { return d.setTerminalIdentification(""); }, duv::kRcInvalidParameter, std::nullopt},
      {"terminal id 9", 0, [](DUV_Device& d) { return d.setTerminalIdentification("123456789"); }, duv::kRcInvalidParameter, std::nullopt},
      {"serial 9", 0, [](DUV_Device& d) { return d.setSerialNumber("123456789"); }, duv::kRcInvalidParameter, std::nullopt},
      {"serial 11", 0, [](DUV_Device& d) { return d.setSerialNumber("12345678901"); }, duv::kRcInvalidParameter, std::nullopt},
      {"serial uKel", 12, [](DUV_Device& d) { return d.setSerialNumber("ABCDEFGHIJ"); }, 0,
       Bytes{0x53, 0x4E, 0x0B, 0x0A} + text("ABCDEFGHIJ")},
      {"level and baud 34/08", 3, [&](DUV_Device& d) { return d.getLevelAndBaud(&out); }, 0,
       Bytes{0x7D, 0x52, 0x01, 0x41}, Bytes{0x06, 0x00, 0x00, 0x34, 0x08}},
  };
  for (const auto& c : cases) check(c);
  // The kernel version row shares this variable but is refused, so the text comes from the last
  // row.
  EXPECT_EQ(out, "Baud: 9600, Audio Level: L4");
  check({"level and baud 35/03", 3, [&](DUV_Device& d) { return d.getLevelAndBaud(&out); }, 0,
         Bytes{0x7D, 0x52, 0x01, 0x41}, Bytes{0x06, 0x00, 0x00, 0x35, 0x03}});
  // Values without a known text leave their places empty, and the call still returns 0. Callers
  // cannot rely on the return code to know that the texts are filled.
  EXPECT_EQ(out, "Baud: , Audio Level: ");
  // Baud and level both needed: a 4-byte answer is too short.
  check({"level and baud short", 3, [&](DUV_Device& d) { return d.getLevelAndBaud(&out); }, duv::kRcPartialReply,
         Bytes{0x7D, 0x52, 0x01, 0x41}, Bytes{0x06, 0x00, 0x00, 0x34}});
  // The clock's six bytes sit at offsets 4 to 9: 7 and 9 bytes are too short, 10 give them.
  for (size_t n : {7u, 9u}) {
    // Both lengths go past the start of the clock at offset 4 but end before its sixth byte at
    // offset 9.
    check({"date short", 0, [&](DUV_Device& d) { return d.getDateTime(&out); }, duv::kRcPartialReply,
           Bytes{0x78, 0x52, 0x01, 0x50}, Bytes(n, 0x06)});
  }
  check({"date", 0, [&](DUV_Device& d) { return d.getDateTime(&out); }, 0, Bytes{0x78, 0x52, 0x01, 0x50},
         Bytes{0x06, 0, 0, 0, 0x26, 0x12, 0x12, 0x18, 0x30, 0x59}});
  // The six bytes are written out as two digits each, 26 12 12 18 30 59, with no separators.
  EXPECT_EQ(out, "261212183059");
}

TEST_F(CommandFixture, IccStatusAndFirmwareOfAReVOdank2Reader) {
  morvask::ICCReaderStatus* status = nullptr;
  const Bytes ok = SimCorvaneReader::revoReply(0x60, 0x00, Bytes{0x03});
  reader_->queueAnswer(ok);
  connectBypass(8);
  // Set by hand because this test connects by itself and does not go through check.
  connected_ = true;
  EXPECT_EQ(onCaller([&] { return device().getICCReaderStatus(&status); }), 0u);
  // Stops the test before the pointer is followed if no status came back.
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->flag0);
  // The one status byte 03 has its two lowest bits set, and both flags read true from it.
  EXPECT_TRUE(status->cardSeated);
  // A 20-byte firmware reply: the status byte is the result and the text stays empty.
  std::string firmware = "x";
  reader_->queueAnswer(SimCorvaneReader::revoReply(0x29, 0x0A, Bytes{1, 2, 3, 4}));
  EXPECT_EQ(onCaller([&] { return device().getFirmwareVersion(&firmware); }), 0x0Au);
  // The text was "x" before the call, so an empty string shows that it was cleared and not just
  // left alone.
  EXPECT_EQ(firmware, "");
  reader_->queueAnswer(SimCorvaneReader::revoReply(0x29, 0x00, text("VP3300 FW v1.2")));
  EXPECT_EQ(onCaller([&] { return device().getFirmwareVersion(&firmware); }), 0u);
  EXPECT_EQ(firmware, "VP3300 FW v1.2");
  // A successful read is also kept in the device, where it can be had without asking the reader
  // again.
  EXPECT_EQ(device().currentFirmware(), "VP3300 FW v1.2");
}

TEST_F(CommandFixture, ThePingWaitsFourSecondsAndPutsTheTimeOutBack) {
  connectBypass(8);
  // Differs from the ping's own 4 s, so the checks can tell which of the two was in force and
  // whether this one came back.
  ASSERT_TRUE(device().setCmdTimeOutDuration(2.0f));
  EXPECT_EQ(onCaller([&] { return device().pingRevoDank(); }), 0u);
  EXPECT_TRUE(device().revoAlive());
  EXPECT_FLOAT_EQ(device().cmdTimeOutDuration(), 2.0f);
  ASSERT_FALSE(reader_->requests().empty());
  EXPECT_EQ(reader_->requests().back().frame, revoFrame(0x18, 0x01));
  // Unanswered: it waits the ping's own 4 s.
  reader_->queueFault(corvane_sim::CorvaneFault::Silence);
  const auto before = sim_.elapsed();
  // The fault swallows the reply, so the call ends by its time-out.
  EXPECT_EQ(onCaller([&] { return device().pingRevoDank(); }), duv::kRcTimedOut);
  EXPECT_GE(sim_.elapsed() - before, 4s);
  // The window from 4 to 5 s rules out both the 2 s set above and a second attempt, which would
  // take 8 s.
  EXPECT_LT(sim_.elapsed() - before, 5s);
  // The setting is put back on the failing path as well, not only after an answer.
  EXPECT_FLOAT_EQ(device().cmdTimeOutDuration(), 2.0f);
}

TEST_F(CommandFixture, ReaderControl) {
  // In the beep row the numbers go out low byte first: 3000 is 0BB8, sent as B8 0B, and 200 is
  // sent as C8 00. The audio beep sends digits as text instead, 1000 = 03E8 becoming E8 03 and 16
  // becoming 10 00.
  const DUV_Device::BeepTone tone{3000, 200};
  const DUV_Device::BeepTone low{1999, 200};
  // One copy fits into 255 bytes, two do not, so the rows that pass it twice show that the limit
  // applies to the texts together.
  const std::string longText(200, 'A');
  // In the PIN row the 16 digits of the PAN are followed by 9, the length of ENTER PIN, and the
  // text. Cancelling a swipe has four different bodies for types 3, 0, 12 and 8, so a change for
  // one type must leave the others as they are.
  const Case cases[] = {
      {"beep", 0, [&](DUV_Device& d) { return d.sendBeep({&tone, 1}, 1); }, 0, Bytes{0x78, 0x46, 0x04, 0x01, 0xB8, 0x0B, 0xC8, 0x00}},
      {"beep 1999 Hz", 0, [&](DUV_Device& d) { return d.sendBeep({&low, 1}, 1); }, duv::kRcInvalidParameter, std::nullopt},
      {"beep count past tones", 0, [&](DUV_Device& d) { return d.sendBeep({&tone, 1}, 2); }, duv::kRcInvalidParameter, std::nullopt},
      {"beep audio", 5, [](DUV_Device& d) { return d.sendBeepRezIdoII(1000, 16); }, 0,
       Bytes{0x75, 0x46, 0x01, 0x02, 'E', '8', '0', '3', '1', '0', '0', '0'}},
      {"clear both lines", 5, [](DUV_Device& d) { return d.clearDisplay(2); }, 0, Bytes{0x8A, 0x46, 0x01, 0xFF}},
      {"clear line 3", 5, [](DUV_Device& d) { return d.clearDisplay(3); }, duv::kRcInvalidParameter, std::nullopt},
      {"message over 255 bytes", 0, [&](DUV_Device& d) { return d.displayMessage(longText, longText, "", ""); }, duv::kRcInvalidParameter, std::nullopt},
      {"PIN with 15 digits", 0, [](DUV_Device& d) { return d.getEncryptedPIN("411111111111111", 0, "a", "b", "c"); }, duv::kRcInvalidParameter, std::nullopt},
      {"PIN prompt over 255 bytes", 0, [&](DUV_Device& d) { return d.getEncryptedPIN("", 0x10, longText, longText, ""); }, duv::kRcInvalidParameter, std::nullopt},
      {"PIN", 5, [](DUV_Device& d) { return d.getEncryptedPIN("4111111111111111", 1, "ENTER PIN", "", ""); }, 0,
       Bytes{0x75, 0x46, 0x07, 0x01} + text("4111111111111111") + Bytes{9} + text("ENTER PIN")},
      {"cancel swipe type 3", 3, [](DUV_Device& d) { return d.cancelMSRSwipe(); }, 0, Bytes{0x73, 0x46, 0x19}},
      {"cancel swipe type 0", 0, [](DUV_Device& d) { return d.cancelMSRSwipe(); }, 0, Bytes{0x73, 0x46, 0xE1, 0x31}},
      {"cancel swipe type 12", 12, [](DUV_Device& d) { return d.cancelMSRSwipe(); }, 0, Bytes{0x53, 0x1A, 0x01, 0x30}},
      {"cancel swipe type 8", 8, [](DUV_Device& d) { return d.cancelMSRSwipe(); }, 0, revoFrame(0x05, 0x01)},
      {"burst mode 3", 8, [](DUV_Device& d) { return d.setBurstMode(3); }, duv::kRcInvalidParameter, std::nullopt},
      {"burst mode 2", 8, [](DUV_Device& d) { return d.setBurstMode(2); }, 0, revoFrame(0x04, 0x00, Bytes{0xFF, 0xF7, 0x01, 0x02})},
  };
  for (const auto& c : cases) check(c);
  // The PIN prompt leaves the PIN entry pending.
  check({"PIN prompt of 3 bytes", 5, [](DUV_Device& d) { return d.getEncryptedPIN("", 0x10, "PIN", "", ""); },
         duv::kRcInvalidParameter, std::nullopt});
  // Without a PAN no digits are sent: the length 5 follows the mode byte directly. Five characters
  // are enough for a prompt where three were refused above.
  check({"PIN without PAN", 5, [](DUV_Device& d) { return d.getEncryptedPIN("", 0x10, "ENTER", "", ""); }, 0,
         Bytes{0x75, 0x46, 0x07, 0x10, 5} + text("ENTER")});
  // Must directly follow the check call, which resets the event type before its command and not
  // after it.
  EXPECT_EQ(device().eventType(), duv::kEventPinEntry);
  // A card operation pending refuses the swipe cancel; a raw command goes out anyway.
  DUV_Device::setDeviceType(0);
  // Puts the device into the pending state on purpose, without relying on what the case above left
  // behind.
  device().setEventType(duv::kEventPinEntry);
  EXPECT_EQ(onCaller([&] { return device().cancelMSRSwipe(); }), duv::kRcBusyCard);
  Bytes response;
  reader_->clearRequests();
  EXPECT_EQ(onCaller([&] { return device().sendDataCommand(Bytes{0x78, 0x46, 0x01}, true, &response); }), 0u);
  // The pending operation is still set at this point, so the one recorded request shows that a raw
  // command is not held back by it.
  EXPECT_EQ(reader_->requestCount(), 1u);
}

TEST_F(CommandFixture, PassThroughIsSentOnlyWhenTheModeChanges) {
  connectBypass(8);
  device().passThrough(true);
  device().passThrough(true);
  device().passThrough(false);
  // passThrough gives no result to wait for, so time has to run before the requests are counted.
  sim_.runFor(1s);
  const auto requests = reader_->requests();
  // Three calls, two frames: the second call asks for the mode already in force and sends nothing.
  // The data byte is 01 for on and 00 for off.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].frame, revoFrame(0x2C, 0x01, Bytes{0x01}));
  EXPECT_EQ(requests[1].frame, revoFrame(0x2C, 0x01, Bytes{0x00}));
}

TEST_F(CommandFixture, TheFunctionKeyReachesThePinPadDelegate) {
  connectBypass(5);
  // With immediate replies off, the call can return before the key arrives; the key then reaches
  // the delegate on its own.
  reader_->setBypassImmediate(false);
  reader_->queueAnswer(SimCorvaneReader::legacyReply(text("F1")));
  EXPECT_EQ(onCaller([&] { return device().getFunctionKeyRezIdo(nullptr); }), 0u);
  // The return code above says only that the command was accepted, so the test waits for the
  // delegate and stops here if nothing comes.
  ASSERT_TRUE(sim_.runUntil([&] { return !rec_->pads.empty(); }, 5s));
  // The reader's F1 is passed on as an asterisk, not as the text it sent.
  EXPECT_EQ(rec_->pads[0].data, text("*"));
  EXPECT_EQ(rec_->pads[0].event, duv::kEventFunctionKey);
  // Unlike the ping, this command leaves its longer time-out in place after it returns.
  EXPECT_FLOAT_EQ(device().cmdTimeOutDuration(), 60.0f);
}

TEST_F(CommandFixture, StripeSettings) {
  std::string out;
  morvask::MaskAndEncryption* mask = nullptr;
  // Values are encoded differently from setting to setting: tracks 1 and 3 go out as the bits 1 +
  // 4 = 05, while swipe encryption 2 goes out as the character 32. The two expiration setters
  // write the same setting 50, yet true sends 30 in one and 31 in the other, so they cannot stand
  // in for each other.
  const Case cases[] = {
      {"BCD mask 0F", 3, [](DUV_Device& d) { return d.setBCDMaskChar(0x0F); }, 0, Bytes{0x72, 0x53, 0x01, 0x22, 0x01, 0x0F}},
      {"card option 1", 3, [](DUV_Device& d) { return d.setCardOption(1); }, duv::kRcInvalidParameter, std::nullopt},
      {"card option 255", 3, [](DUV_Device& d) { return d.setCardOption(255); }, 0, Bytes{0x72, 0x53, 0x01, 0x04, 0x01, 0xFF}},
      {"mask tracks 1 and 3", 3, [](DUV_Device& d) { return d.setSwipeMaskOption(true, false, true); }, 0, Bytes{0x73, 0x53, 0x01, 0x86, 0x01, 0x05}},
      {"expiration mask", 3, [](DUV_Device& d) { return d.setExpirationMask(true); }, 0, Bytes{0x73, 0x53, 0x01, 0x50, 0x01, 0x30}},
      {"exp masking", 5, [](DUV_Device& d) { return d.setExpMasking(true); }, 0, Bytes{0x73, 0x53, 0x01, 0x50, 0x01, 0x31}},
      {"swipe encryption 3", 5, [](DUV_Device& d) { return d.setSwipeEncryption(3); }, duv::kRcInvalidParameter, std::nullopt},
      {"swipe encryption type 5", 5, [](DUV_Device& d) { return d.setSwipeEncryption(2); }, 0, Bytes{0x78, 0x53, 0x01, 0x03, 0x01, 0x32}},
      {"swipe encryption type 13", 13, [](DUV_Device& d) { return d.setSwipeEncryption(2); }, 0, Bytes{0x53, 0x4C, 0x01, 0x32}},
      {"pre-PAN 7", 5, [](DUV_Device& d) { return d.setPrePANClearDigits(7); }, duv::kRcInvalidParameter, std::nullopt},
      {"pre-PAN on type 10", 10, [](DUV_Device& d) { return d.setPrePANClearDigits(4); }, 0, Bytes{0x73, 0x53, 0x01, 0x49, 0x01, 0x04}},
      {"post-PAN on type 10", 10, [](DUV_Device& d) { return d.setPostPANClearDigits(4); }, duv::kRcNotAvailable, std::nullopt},
      {"BCD mask read", 3, [&](DUV_Device& d) { return d.getBCDMaskChar(&out); }, 0, Bytes{0x72, 0x52, 0x01, 0x22}, Bytes{0x06, 0, 0, 0, 0x0C}},
  };
  for (const auto& c : cases) check(c);
  // The value sits at offset 4 of the answer, and 0C is given as one hex digit without a leading
  // zero.
  EXPECT_EQ(out, "C");
  check({"mask option read", 3, [&](DUV_Device& d) { return d.getSwipeMaskOption(&out); }, 0,
         Bytes{0x73, 0x52, 0x01, 0x86}, Bytes{0x06, 0, 0, 0, 0x05}});
  // The reverse of the mask row above: 05 has the bits of tracks 1 and 3, listed in track order.
  EXPECT_EQ(out, "1|0|1");
  check({"mask and encryption", 5, [&](DUV_Device& d) { return d.getMaskAndEncryption(&mask); }, 0,
         Bytes{0x73, 0x52, 0x00}, Bytes{0x00, 0x49, 0x01, 0x02, 0x4B, 0x01, 0x2A}});
  ASSERT_NE(mask, nullptr);
  // The answer is a run of identifier, length and value. 49 01 02 gives the digit count 2, kept as
  // the character 32, whereas the mask character 2A is kept as it came.
  EXPECT_EQ(mask->preClearDigits, 0x32);
  EXPECT_EQ(mask->maskCharacter, 0x2A);
  // Settings the answer does not mention read as 0.
  EXPECT_EQ(mask->postClearDigits, 0);
  EXPECT_EQ(mask->maskingOption, 0);
  // An identifier whose value byte is missing ends the walk.
  check({"mask and encryption cut", 5, [&](DUV_Device& d) { return d.getMaskAndEncryption(&mask); }, 0,
         Bytes{0x73, 0x52, 0x00}, Bytes{0x00, 0x49, 0x01, 0x02, 0x4B, 0x01}});
  EXPECT_EQ(mask->preClearDigits, 0x32);
  // 0 and not the 2A of the call before: a new read does not carry over old values. The call still
  // returns 0, and what came ahead of the cut is kept.
  EXPECT_EQ(mask->maskCharacter, 0);
}

TEST_F(CommandFixture, IccAndDukptSettings) {
  std::string out = "untouched";
  std::optional<int32_t> seconds;
  // Time-outs are bounded: 7 and 91 are refused for a transaction, while 90 is sent as 5A. The RKI
  // time-out takes two bytes, high byte first, so 3600 goes out as 0E 10. For the ICC key type,
  // writing is served on type 5 but reading is not.
  const Case cases[] = {
      {"RKI 3600", 3, [](DUV_Device& d) { return d.setRKITimeout(3600); }, 0, Bytes{0x78, 0x53, 0x01, 0x01, 0x02, 0x0E, 0x10}},
      {"RKI read", 3, [&](DUV_Device& d) { return d.getRKITimeout(&seconds); }, 0, Bytes{0x78, 0x52, 0x01, 0x01}, Bytes{0x06, 0, 0, 0, 0x0E, 0x10}},
      {"timeout 7", 3, [](DUV_Device& d) { return d.setTransactionTimeout(7); }, duv::kRcInvalidParameter, std::nullopt},
      {"timeout 91", 3, [](DUV_Device& d) { return d.setTransactionTimeout(91); }, duv::kRcInvalidParameter, std::nullopt},
      {"timeout 90", 3, [](DUV_Device& d) { return d.setTransactionTimeout(90); }, 0, Bytes{0x72, 0x53, 0x01, 0x05, 0x01, 0x5A}},
      {"notification off", 5, [](DUV_Device& d) { return d.setICCNotification(false); }, 0, Bytes{0x72, 0x53, 0x01, 0x10, 0x01, 0xFF}},
      {"key type 6 bytes", 3, [&](DUV_Device& d) { return d.getKeyTypeForICCDUKPT(&out); }, duv::kRcPartialReply, Bytes{0x72, 0x52, 0x01, 0x01}, Bytes(6, 0x06)},
      {"key type write on 5", 5, [](DUV_Device& d) { return d.setKeyTypeForICCDUKPT(1); }, 0, Bytes{0x72, 0x53, 0x01, 0x01, 0x01, 0x01}},
      {"key type read on 5", 5, [&](DUV_Device& d) { return d.getKeyTypeForICCDUKPT(&out); }, duv::kRcNotAvailable, std::nullopt},
  };
  for (const auto& c : cases) check(c);
  // Read back from offsets 4 and 5 as 0E 10, which is 14 * 256 + 16.
  EXPECT_EQ(seconds, 3600);
  // Neither the partial reply nor the refused type wrote to the caller's text.
  EXPECT_EQ(out, "untouched");
  check({"key type 02", 3, [&](DUV_Device& d) { return d.getKeyTypeForICCDUKPT(&out); }, 0,
         Bytes{0x72, 0x52, 0x01, 0x01}, Bytes{0x06, 0, 0, 0, 0x02}});
  // Five bytes are taken as a whole answer where six were a partial reply above. A value without a
  // name of its own gives this text while the return code stays 0, so a caller has to look at
  // both.
  EXPECT_EQ(out, "RESPONSE_ERROR");
}

}  // namespace
}  // namespace duv_test
