// The keypad commands against the simulated reader: type-16 captures (group 62), the legacy PIN pad settings,
// cancelling, the prompt-driven entries of the legacy readers with their XML prompt files, and FeliCa (2C-4x).
#include <functional>

#include "drivers/corvane/sdk/device/DUV_ReturnCodes.h"
#include "platform/core/Sleep.h"
#include "tests/drivers/corvane/sdk/device/DispatcherTestSupport.h"

namespace duv_test {
namespace {

using corvane_sim::SimCorvaneReader;
namespace duv = morvask::duv;
using Call = std::function<uint32_t(DUV_Device&)>;

// The parsed result is dereferenced unchecked, so the argument must be valid hex without spaces.
// Where tests want to set fields apart they use adjacent literals, which the compiler joins.
Bytes hex(const std::string& s) { return *platform::fromHex(s); }
// Counting bytes make a shifted or shortened signature show up in a comparison. The default of 256
// is the length the captures accept; a test passes 255 to see it refused.
Bytes signature(size_t n = 256) {
  Bytes s(n);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<uint8_t>(i);
  return s;
}

// Tests on this fixture go through the same steps: connect() picks the device type and clears what
// the last case left, run() makes the call, and sent() or reader_ shows what reached the reader.
// The event type tells whether the device now awaits an entry.
class PadFixture : public DispatcherFixture {
 protected:
  // The bypass is opened once per test; later calls only switch the device type, so a table of
  // cases can run over one connection. The event has to go back to 0, because an entry still
  // awaited makes the next capture return kRcBusyCard.
  void connect(int32_t type) {
    if (!connected_) connectBypass(type);
    connected_ = true;
    DUV_Device::setDeviceType(type);
    device().setEventType(0);
    reader_->clearRequests();
  }
  uint32_t run(const Call& call) {
    return onCaller([&] { return call(device()); });
  }
  // The one request sent: a ReVOdank2 frame's data, or a legacy body.
  Bytes sent() const {
    // A function returning a value cannot use ASSERT_EQ, so a wrong count is only recorded as a
    // failure, and the empty case is caught below before r[0] is read.
    const auto r = reader_->requests();
    EXPECT_EQ(r.size(), 1u);
    return r.empty() ? Bytes{} : r[0].body;
  }
};

TEST_F(PadFixture, Type16CapturesSendTheirDataAndAwaitTheEntry) {
  connect(16);
  EXPECT_EQ(run([](DUV_Device& d) { return d.pin_captureNumericInput(true, 4, 12, "HELLO", signature()); }), 0u);
  EXPECT_EQ(reader_->requests().at(0).command, 0x62);
  EXPECT_EQ(reader_->requests().at(0).subCommand, 0x03);
  // The flag goes first, then the maximum 12 as 0C ahead of the minimum 04. The message has no
  // length byte here and runs straight into the signature.
  EXPECT_EQ(sent(), hex("010C04") + text("HELLO") + signature());
  EXPECT_EQ(device().eventType(), duv::kEventNumericEntry);
  // The numeric entry above is still awaited, so a second capture is refused until connect()
  // resets the event.
  EXPECT_EQ(run([](DUV_Device& d) { return d.pin_captureAmount(1, 4, "AMT", signature()); }), duv::kRcBusyCard);

  connect(16);
  EXPECT_EQ(run([](DUV_Device& d) { return d.pin_capturePin(2, "", 4, 6, ""); }), 0u);
  // Mode 02, PAN length 00, maximum 06, minimum 04, message length 00: the empty texts still send
  // their length bytes.
  EXPECT_EQ(sent(), hex("0200060400"));
  EXPECT_EQ(device().eventType(), duv::kEventPinEntry);

  connect(16);
  EXPECT_EQ(run([](DUV_Device& d) { return d.pin_capturePin(0, "4111111111111111", 4, 12, "PIN"); }), 0u);
  // The 16 digits of the PAN give length 10 in hex; after them come maximum 0C, minimum 04 and
  // length 03 for the message.
  EXPECT_EQ(sent(), hex("0010") + text("4111111111111111") + hex("0C0403") + text("PIN"));
}

TEST_F(PadFixture, CaptureRefusalsSendNothingAndLeaveTheEventAsItWas) {
  struct Case {
    const char* what;
    int32_t type;
    Call call;
    uint32_t result;
  };
  // One more character than a single length byte can count. The cases below capture it by
  // reference, so it must outlive them.
  const std::string longText(256, '4');
  // Several cases sit one step past a limit, such as 255 signature bytes for 256, or turn the
  // range round, as 6..4 does. The wrong device type gives kRcNotAvailable, a bad argument
  // kRcInvalidParameter.
  const Case cases[] = {
      {"255-byte signature", 16, [](DUV_Device& d) { return d.pin_captureAmount(1, 4, "AMT", signature(255)); }, duv::kRcInvalidParameter},
      {"empty message", 16, [](DUV_Device& d) { return d.pin_captureAmountInput(1, 4, "", signature()); }, duv::kRcInvalidParameter},
      {"maximum 16 for an amount", 16, [](DUV_Device& d) { return d.pin_captureAmount(1, 16, "A", signature()); }, duv::kRcInvalidParameter},
      {"PAN past its length byte", 16, [&](DUV_Device& d) { return d.pin_capturePin(0, longText, 4, 12, "P"); }, duv::kRcInvalidParameter},
      {"message past its length byte", 16, [&](DUV_Device& d) { return d.pin_capturePin(0, "41", 4, 12, longText); }, duv::kRcInvalidParameter},
      {"not type 16", 8, [](DUV_Device& d) { return d.pin_captureFunctionKey(); }, duv::kRcNotAvailable},
      {"PIN lengths 3..12", 0, [](DUV_Device& d) { return d.setPinLength(3, 12); }, duv::kRcInvalidParameter},
      {"PIN lengths 6..4", 1, [](DUV_Device& d) { return d.setPinLength(6, 4); }, duv::kRcInvalidParameter},
      {"numeric lengths on type 3", 3, [](DUV_Device& d) { return d.setNumericLength(1, 16); }, duv::kRcNotAvailable},
  };
  for (const auto& c : cases) {
    connect(c.type);
    device().setEventType(0);
    EXPECT_EQ(run(c.call), c.result) << c.what;
    EXPECT_EQ(reader_->requestCount(), 0u) << c.what;
    // A refused capture must not leave an entry awaited, or the next command would be turned away
    // as busy.
    EXPECT_EQ(device().eventType(), 0) << c.what;
  }
}

TEST_F(PadFixture, Type16ReaderStatusAndTimeOut) {
  connect(16);
  reader_->queueAnswer(SimCorvaneReader::revoReply(0x62, 0x0A));
  EXPECT_EQ(run([](DUV_Device& d) { return d.pin_captureFunctionKey(); }), 0xEE0Au);
  EXPECT_EQ(device().eventType(), 0);
  // No connect() is needed in between: the refused capture left the event at 0, so this one is
  // sent and runs into its time-out.
  reader_->queueFault(corvane_sim::CorvaneFault::Silence);
  EXPECT_EQ(run([](DUV_Device& d) { return d.pin_captureAmountInput(1, 4, "AMT", signature()); }), duv::kRcTimedOut);
  EXPECT_EQ(device().eventType(), 0);
}

TEST_F(PadFixture, CancelDuringACaptureEndsItWithNothingAwaited) {
  connect(16);
  reader_->queueFault(corvane_sim::CorvaneFault::Silence);  // the capture's own answer never comes
  std::optional<uint32_t> cancelled;
  // The capture below blocks its caller while waiting for an answer, so the cancel has to come
  // from a second thread of control, 500 ms later when the capture is already waiting.
  platform::detach([&] {
    platform::sleepFor(500ms);
    cancelled = device().cancelPin();
  });
  // The result is 0 although the reader never answered the capture: the cancel ends the wait, not
  // the time-out.
  EXPECT_EQ(run([](DUV_Device& d) { return d.pin_captureNumericInput(false, 1, 8, "NUM", signature()); }), 0u);
  // The detached code writes to a local of this test, so the test must not go on to its end before
  // that has happened.
  ASSERT_TRUE(sim_.runUntil([&] { return cancelled.has_value(); }, 10s));
  EXPECT_EQ(device().eventType(), 0) << "a cancelled entry is not awaited";
  const auto requests = reader_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].command, 0x62);
  EXPECT_EQ(requests[1].subCommand, 0x00);
}

TEST_F(PadFixture, LegacyPinPadSettingsAndCancel) {
  connect(0);
  EXPECT_EQ(run([](DUV_Device& d) { return d.setPinLength(4, 12); }), 0u);
  // The last two bytes are the minimum 04 and the maximum 0C, the other way round from the type-16
  // captures.
  EXPECT_EQ(sent(), hex("75530101" "02040C"));
  Bytes lengths;
  connect(5);
  // After 75520101 only one length byte follows, where the call needs two, hence kRcPartialReply.
  // The numeric reply further down has both, 04 and 10, and they are handed over as they came.
  reader_->queueAnswer(SimCorvaneReader::legacyReply(hex("06" "7552010104")));
  EXPECT_EQ(run([&](DUV_Device& d) { return d.getPinLength(&lengths); }), duv::kRcPartialReply);
  connect(5);
  reader_->queueAnswer(SimCorvaneReader::legacyReply(hex("06" "755201010410")));
  EXPECT_EQ(run([&](DUV_Device& d) { return d.getNumericLength(&lengths); }), 0u);
  EXPECT_EQ(lengths, hex("0410"));
  connect(1);
  // No entry was started, so the event is set by hand to show that a successful cancel takes it
  // back to 0.
  device().setEventType(duv::kEventNumericEntry);
  reader_->queueAnswer(SimCorvaneReader::legacyReply(hex("1800")));
  EXPECT_EQ(run([](DUV_Device& d) { return d.cancelPin(); }), 0u);
  EXPECT_EQ(sent(), hex("754609"));
  EXPECT_EQ(device().eventType(), 0);
}

// ---- prompts of the legacy readers ----

const Files kPromptFiles = {
    {"1.xml", "\xEF\xBB\xBF<Messages><Item><ID>7</ID><SecureData>A1B2C3</SecureData></Item>"
              "<Item><ID>17</ID><SecureData>1717</SecureData></Item></Messages>\n"},
    {"2u.xml", "<Messages><Item><ID>7</ID><SecureData>0A0B</SecureData></Item></Messages>"},
    {"1um.xml", "<Messages><Item><ID>3</ID><SecureData>3333</SecureData></Item></Messages>"},
    {"1u.txt", "<Item><ID>3</ID><SecureData>FFFF</SecureData></Item>"},
};

TEST_F(PadFixture, PromptEntriesCarryThePromptOfTheirLanguage) {
  // The files hold traps for the lookup: 1.xml starts with a UTF-8 byte order mark and has items 7
  // and 17, and 1u.txt offers an item 3 whose FFFF must not turn up in a request.
  BundleDir bundle(kPromptFiles);
  struct Case {
    const char* what;
    int32_t type;
    Call call;
    uint32_t result;
    // Left empty when the call must be refused before anything is sent; the event then stays at
    // its default 0.
    std::optional<Bytes> body;
    int32_t event = 0;
  };
  // In the first case 754622 is followed by 01 for masked, maximum 08, minimum 04 and item 7 of
  // 1.xml, A1B2C3. For the account text, type 0 ends each line with 1C, so "AB" and "C" take 2 + 1
  // + 1 + 1 = 5 bytes, the 05 ahead of them; type 5 sends only the first line, with length 02.
  // Lines of 200 and 60 characters cannot be counted in that one byte.
  const Case cases[] = {
      {"numeric, masked", 0, [](DUV_Device& d) { return d.getNumeric(true, 4, 8, 7, 1); }, 0,
       hex("754622010804A1B2C3"), duv::kEventNumericEntry},
      {"item 17 is not item 7", 2, [](DUV_Device& d) { return d.getAmount(1, 9, 17, 1); }, 0,
       hex("7546230009011717"), duv::kEventAmountEntry},
      {"no item 8", 0, [](DUV_Device& d) { return d.getNumeric(false, 4, 8, 8, 1); }, duv::kRcInvalidParameter,
       std::nullopt},
      {"VovAdi RA reads 2u", 5, [](DUV_Device& d) { return d.getAmount(1, 6, 7, 2); }, 0, hex("754623000601" "0A0B"),
       duv::kEventAmountEntry},
      {"type 0 has no 2", 0, [](DUV_Device& d) { return d.getAmount(1, 6, 7, 2); }, duv::kRcInvalidParameter,
       std::nullopt},
      {"VovAdi RA numeric, masked: 1um", 6, [](DUV_Device& d) { return d.getNumericRezIdoII(true, 3, 1); }, 0,
       hex("7546083333"), duv::kEventNumericEntry},
      {"account text", 0, [](DUV_Device& d) { return d.getCardAccount(4, 19, "AB", "C"); }, 0,
       hex("754624001304" "0541421C431C"), duv::kEventCardAccountEntry},
      {"account text, VovAdi RA", 5, [](DUV_Device& d) { return d.getCardAccount(4, 19, "AB", "C"); }, 0,
       hex("754624001304" "024142"), duv::kEventCardAccountEntry},
      {"account text past its length byte", 0,
       [](DUV_Device& d) { return d.getCardAccount(4, 19, std::string(200, 'A'), std::string(60, 'B')); },
       duv::kRcInvalidParameter, std::nullopt},
      {"function key", 6, [](DUV_Device& d) { return d.getFunctionKey(); }, 0, hex("75460B"), duv::kEventFunctionKey},
      {"prompts on type 3", 3, [](DUV_Device& d) { return d.getNumeric(true, 4, 8, 7, 1); }, duv::kRcNotAvailable,
       std::nullopt},
  };
  for (const auto& c : cases) {
    connect(c.type);
    EXPECT_EQ(run(c.call), c.result) << c.what;
    if (c.body) {
      EXPECT_EQ(sent(), *c.body) << c.what;
    } else {
      EXPECT_EQ(reader_->requestCount(), 0u) << c.what;
    }
    EXPECT_EQ(device().eventType(), c.event) << c.what;
  }
}

TEST_F(PadFixture, EncryptedDataRefusalsGiveTheReadersCode) {
  BundleDir bundle(kPromptFiles);
  connect(0);
  // The two bytes after 15 are the reader's code, high byte first: 00 21 gives 0021.
  reader_->queueAnswer(SimCorvaneReader::legacyReply(hex("150021")));
  EXPECT_EQ(run([](DUV_Device& d) { return d.getEncryptedData(false, 1, 8, 7, 1); }), 0x0021u);
  EXPECT_EQ(sent(), hex("754625000801A1B2C3"));
  EXPECT_EQ(device().eventType(), 0);
  connect(0);
  // The refusal is found in the middle of the answer too: the zeros on both sides are passed over
  // and 4466 is returned.
  reader_->queueAnswer(SimCorvaneReader::legacyReply(hex("000000" "154466" "000000")));
  EXPECT_EQ(run([](DUV_Device& d) { return d.getEncryptedData(true, 1, 8, 7, 1); }), 0x4466u);
  connect(0);
  // With no answer queued, the simulated reader's own reply counts as success, and only then is
  // the entry awaited.
  EXPECT_EQ(run([](DUV_Device& d) { return d.getEncryptedData(true, 1, 8, 7, 1); }), 0u);
  EXPECT_EQ(device().eventType(), duv::kEventEncryptedDataEntry);
}

TEST(PadData, AmountsAsPaddedBcd) {
  // The amount goes in hundredths, two digits to a byte, filled with zeros on the left: 12.5
  // becomes 1250, and 12 digits make six bytes.
  EXPECT_EQ(DUV_Device::floatToPadData(12.5f, 12), hex("000000001250"));
  // The second argument is a least number of digits, not a limit: all six digits of 123456 stay
  // although 4 were asked for.
  EXPECT_EQ(DUV_Device::floatToPadData(1234.56f, 4), hex("123456"));
  EXPECT_EQ(DUV_Device::floatToPadData(0.0f, 6), hex("000000"));
}

// ---- FeliCa ----

TEST_F(PadFixture, FeliCaFramesAndArgumentChecks) {
  const Bytes block16 = hex("00112233445566778899AABBCCDDEEFF");
  struct Case {
    const char* what;
    Call call;
    uint32_t result;
    uint8_t sub = 0;
    // No data marks a call that must be refused with nothing sent; its sub-command is then not
    // looked at.
    std::optional<Bytes> data = std::nullopt;
  };
  Bytes out;
  // A block list takes two bytes per block here, so 5 bytes for one block are refused. A read is
  // sent as 06, the number of services, their two-byte codes, the number of blocks and the list:
  // two services and two blocks give 02 09000B00 02 80008001. The calls with MAC take no service
  // list and go out under sub-command 43.
  const Case cases[] = {
      {"read, 5-byte block list", [&](DUV_Device& d) { return d.felica_read(hex("0900"), 1, hex("8000800100"), &out); }, duv::kRcInvalidParameter},
      {"read, no services", [&](DUV_Device& d) { return d.felica_read({}, 1, hex("8000"), &out); }, duv::kRcInvalidParameter},
      {"read", [&](DUV_Device& d) { return d.felica_read(hex("09000B00"), 2, hex("80008001"), &out); }, 0, 0x41,
       hex("0602" "09000B00" "02" "80008001")},
      {"write with MAC, 15 bytes", [&](DUV_Device& d) { return d.felica_writeWithMac(1, hex("00112233445566778899AABBCCDDEE")); }, duv::kRcInvalidParameter},
      {"write with MAC", [&](DUV_Device& d) { return d.felica_writeWithMac(3, block16); }, 0, 0x43, hex("0803") + block16},
      {"write", [&](DUV_Device& d) { return d.felica_write(hex("0900"), hex("8000"), block16, &out); }, 0, 0x41,
       hex("0801" "0900" "01" "8000") + block16},
      {"read with MAC, 10-byte list", [&](DUV_Device& d) { return d.felica_readWithMac(1, Bytes(10, 0x80), &out); }, duv::kRcInvalidParameter},
      {"read with MAC", [&](DUV_Device& d) { return d.felica_readWithMac(2, hex("80008001"), &out); }, 0, 0x43, hex("0602" "80008001")},
      {"authenticate", [&](DUV_Device& d) { return d.felica_authentication(block16); }, 0, 0x42, block16},
      {"authenticate, short key", [&](DUV_Device& d) { return d.felica_authentication(hex("0011")); }, duv::kRcInvalidParameter},
      {"NFC command", [&](DUV_Device& d) { return d.felica_nfcCommand(hex("0600FFFF0100"), &out); }, 0, 0x40, hex("0600FFFF0100")},
      {"empty NFC command", [&](DUV_Device& d) { return d.felica_nfcCommand({}, &out); }, duv::kRcInvalidParameter},
  };
  for (const auto& c : cases) {
    connect(16);
    EXPECT_EQ(run(c.call), c.result) << c.what;
    if (!c.data) {
      EXPECT_EQ(reader_->requestCount(), 0u) << c.what;
      continue;
    }
    ASSERT_EQ(reader_->requestCount(), 1u) << c.what;
    EXPECT_EQ(reader_->requests()[0].command, 0x2C) << c.what;
    EXPECT_EQ(reader_->requests()[0].subCommand, c.sub) << c.what;
    EXPECT_EQ(reader_->requests()[0].body, *c.data) << c.what;
  }
  // Every FeliCa command is the type-16 reader's only.
  for (const auto& c : cases) {
    // The cases with bad arguments run here as well and still give kRcNotAvailable, so the device
    // type is checked before the arguments.
    connect(8);
    EXPECT_EQ(run(c.call), duv::kRcNotAvailable) << c.what;
  }
}

TEST_F(PadFixture, FeliCaAnswers) {
  Bytes blocks;
  connect(16);
  reader_->queueAnswer(SimCorvaneReader::revoReply(0x2C, 0x00, hex("0000" "0102030405")));
  EXPECT_EQ(run([&](DUV_Device& d) { return d.felica_read(hex("0900"), 1, hex("8000"), &blocks); }), 0u);
  // The data is handed over whole, with the two bytes 0000 still in front of the block bytes.
  EXPECT_EQ(blocks, hex("00000102030405"));
  connect(16);
  reader_->queueAnswer(SimCorvaneReader::revoReply(0x2C, 0x0A));
  // A marker value, to show that a read the reader refuses leaves the caller's buffer untouched.
  blocks = hex("EE");
  EXPECT_EQ(run([&](DUV_Device& d) { return d.felica_read(hex("0900"), 1, hex("8000"), &blocks); }), 0xEE0Au);
  EXPECT_EQ(blocks, hex("EE"));
  // The write's status flags come back whatever the status byte says.
  connect(16);
  reader_->queueAnswer(SimCorvaneReader::revoReply(0x2C, 0x0B, hex("A1A2")));
  EXPECT_EQ(run([&](DUV_Device& d) { return d.felica_write(hex("0900"), hex("8000"), Bytes(16, 0), &blocks); }), 0u);
  EXPECT_EQ(blocks, hex("A1A2"));
  reader_->queueFault(corvane_sim::CorvaneFault::Silence);
  EXPECT_EQ(run([&](DUV_Device& d) { return d.felica_nfcCommand(hex("06"), &blocks); }), duv::kRcTimedOut);
}

}  // namespace
}  // namespace duv_test
