// Contact EMV commands against the simulated reader: what 60-10, 60-11, 60-12, 60-13, 61-01, 61-02 and the legacy
// start and completion send, how their answers end, and the refusals that send nothing.
#include <cmath>
#include <limits>

#include "tests/drivers/corvane/sdk/device/TransactionTestSupport.h"

namespace duv_test {
namespace {

namespace duv = morvask::duv;
using corvane_sim::SimCorvaneReader;
// NaN compares false with everything, so a plain "greater than the maximum" check would let it
// through; the tables pass it to show that the start refuses it anyway.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class EmvCommandTest : public TransactionFixture {};

// Amount, other amount, time-out, fallback, force online -> result and 60-10 data (nothing: nothing sent).
struct StartCase {
  const char* what;
  // In whole currency units; the frame carries cents as twelve decimal digits, so 12.34 goes out
  // as 000000001234.
  double amount, other;
  // Accepted from 1 to 65535, because it goes out twice as a two-byte number, high byte first: 60
  // becomes 003C003C.
  int32_t timeout;
  // Fallback alone sets the leading option byte. Force online leaves the 60-10 data unchanged and
  // shows up only in the later 60-11.
  bool fallback, forceOnline;
  uint32_t result;
  std::optional<const char*> data;
};

TEST_F(EmvCommandTest, StartSendsAmountsTimeOutsAndOptionByte) {
  bypass(8);
  // The first row reads 00 (option byte), 003C 003C (time-outs), 9F02 06 and 9F03 06 with the two
  // amounts, then 9C 01 00 for the type. 9999999999.99 fills the twelve digits; one cent more
  // would need a thirteenth.
  const StartCase cases[] = {
      {"12.34", 12.34, 0, 60, false, false, 0, "00003C003C9F02060000000012349F03060000000000009C0100"},
      {"largest amount", 9999999999.99, 0.01, 60, false, false, 0, "00003C003C9F02069999999999999F03060000000000019C0100"},
      {"one cent too much", 10000000000.00, 0, 60, false, false, duv::kRcInvalidParameter, std::nullopt},
      {"other amount too large", 1, 10000000000.00, 60, false, false, duv::kRcInvalidParameter, std::nullopt},
      {"NaN", kNaN, 0, 60, false, false, duv::kRcInvalidParameter, std::nullopt},
      {"infinite other", 1, kInf, 60, false, false, duv::kRcInvalidParameter, std::nullopt},
      {"negative", -0.01, 0, 60, false, false, duv::kRcInvalidParameter, std::nullopt},
      {"time-out 0", 1, 0, 0, false, false, duv::kRcInvalidParameter, std::nullopt},
      {"time-out 65536", 1, 0, 65536, false, false, duv::kRcInvalidParameter, std::nullopt},
      {"time-out 1", 0, 0, 1, false, false, 0, "00000100019F02060000000000009F03060000000000009C0100"},
      {"time-out 65535", 0, 0, 65535, false, false, 0, "00FFFFFFFF9F02060000000000009F03060000000000009C0100"},
      {"fallback and force online", 0, 0, 60, true, true, 0, "01003C003C9F02060000000000009F03060000000000009C0100"},
      {"force online alone", 0, 0, 60, false, true, 0, "00003C003C9F02060000000000009F03060000000000009C0100"},
  };
  for (const auto& c : cases) {
    reader_->clearRequests();
    // A successful row leaves the transaction pending, and a refused row expects type 0
    // afterwards, so each row has to start from 0.
    device().setEventType(0);
    const uint32_t r = call([&](DUV_Device& d) {
      return d.startTransaction(c.amount, c.other, 0, c.timeout, std::nullopt, c.forceOnline, c.fallback);
    });
    EXPECT_EQ(r, c.result) << c.what;
    const auto data = sent(0x60, 0x10);
    // A refusal is checked against the whole request list, not just 60-10, so that a stray command
    // of another kind would fail the row too.
    if (!c.data) {
      EXPECT_TRUE(reader_->requests().empty()) << c.what;
      EXPECT_EQ(device().eventType(), 0) << c.what;
      continue;
    }
    ASSERT_EQ(data.size(), 1u) << c.what;
    EXPECT_EQ(platform::toHex(data[0]), c.data.value()) << c.what;
    EXPECT_EQ(device().eventType(), duv::kEventEMVTransaction) << c.what;
  }
}

TEST_F(EmvCommandTest, StartAnswersAndTheCallersTags) {
  bypass(9);
  // Status 63 counts as success; any other status ends the transaction with the bare status byte.
  script_->answer(0x60, 0x10, SimCorvaneReader::revoReply(0x60, 0x63));
  // Scripted answers are used in order: the first start gets 63, the second 0A.
  script_->answer(0x60, 0x10, SimCorvaneReader::revoReply(0x60, 0x0A));
  const Bytes tags = hex("5F2A020840");
  EXPECT_EQ(call([&](DUV_Device& d) { return d.startTransaction(1, 0, 0x20, 30, tags, false, false); }), 0u);
  EXPECT_EQ(device().eventType(), duv::kEventEMVTransaction);
  const auto data = sent(0x60, 0x10);
  ASSERT_EQ(data.size(), 1u);
  // The last eight bytes are the type tag 9C 01 20 (three) and the caller's five tag bytes,
  // appended unchanged.
  EXPECT_EQ(platform::toHex(Bytes(data[0].end() - 8, data[0].end())), "9C01205F2A020840");
  device().setEventType(0);
  EXPECT_EQ(call([](DUV_Device& d) { return d.startTransaction(1, 0, 0, 30, std::nullopt, false, false); }), 0x0Au);
  EXPECT_EQ(device().eventType(), 0);
  // A pending event refuses with its busy code; other device types are not served.
  device().setEventType(duv::kEventSwipe);
  EXPECT_EQ(call([](DUV_Device& d) { return d.startTransaction(1, 0, 0, 30, std::nullopt, false, false); }),
            duv::kRcBusySwipe);
  // The swipe type has not been cleared, yet the answer is "not available": the device type is
  // judged before the pending event.
  DUV_Device::setDeviceType(3);
  EXPECT_EQ(call([](DUV_Device& d) { return d.startTransaction(1, 0, 0, 30, std::nullopt, false, false); }),
            duv::kRcNotAvailable);
}

TEST_F(EmvCommandTest, AuthenticateCarriesForceOnlineAndTheStartsTimeOut) {
  bypass(8);
  // Time-out 300 and force online are given only here. The authenticate call takes nothing but
  // tags, so both values must be remembered by the device between the two calls.
  ASSERT_EQ(call([](DUV_Device& d) { return d.startTransaction(1, 0, 0, 300, std::nullopt, true, false); }), 0u);
  EXPECT_EQ(call([](DUV_Device& d) { return d.authenticateTransaction(hex("DF0101AA")); }), 0u);
  const auto data = sent(0x60, 0x11);
  ASSERT_EQ(data.size(), 1u);
  // 01 is force online, 012C is 300 with the high byte first, and the caller's tags follow as
  // given.
  EXPECT_EQ(platform::toHex(data[0]), "01012CDF0101AA");
  EXPECT_EQ(device().cmdTimeOutDuration(), 3.0f);  // its own 1-second time-out was put back
}

TEST_F(EmvCommandTest, CompletionRefusalsLeaveNothingPending) {
  bypass(8);
  EXPECT_EQ(call([](DUV_Device& d) { return d.completeOnlineEMVTransaction(true, std::nullopt); }),
            duv::kRcInvalidParameter);
  // An empty tag block counts the same as none when the host answered.
  EXPECT_EQ(call([](DUV_Device& d) { return d.completeOnlineEMVTransaction(true, Bytes{}); }),
            duv::kRcInvalidParameter);
  EXPECT_TRUE(reader_->requests().empty());
  EXPECT_EQ(device().eventType(), 0);
  // So the next command is not busy.
  EXPECT_EQ(call([](DUV_Device& d) { return d.startTransaction(1, 0, 0, 30, std::nullopt, false, false); }), 0u);
  // A declined host answer needs no tags; no answer in time is fine (the result comes later).
  script_->answer(0x60, 0x12, std::nullopt);
  EXPECT_EQ(call([](DUV_Device& d) { return d.completeOnlineEMVTransaction(false, std::nullopt); }), 0u);
  // The transaction stays pending after the unanswered completion, since its result is still to
  // come.
  EXPECT_EQ(device().eventType(), duv::kEventEMVTransaction);
  ASSERT_EQ(sent(0x60, 0x12).size(), 1u);
  EXPECT_EQ(sent(0x60, 0x12)[0], Bytes{0x00});
  // Type 9 has no transport of its own: with bypass off nothing carries the frame.
  DUV_Device::setDeviceType(9);
  DUV_Device::bypassOutput(false);
  // Tags are supplied so that the parameter check passes and the refusal can only come from the
  // lack of a transport.
  EXPECT_EQ(call([](DUV_Device& d) { return d.completeOnlineEMVTransaction(true, hex("8A023030")); }),
            duv::kRcDisconnected);
}

TEST_F(EmvCommandTest, PinAndMenuAnswersGoOutWithoutWaiting) {
  bypass(16);
  script_->answer(0x61, 0x02, std::nullopt);
  script_->answer(0x61, 0x01, std::nullopt);
  const Bytes pin = hex("1122334455667788");
  // Nothing answers them: each call returns at once, not after a command's time-out.
  const auto atOnce = [&](auto fn) {
    const auto t0 = sim_.now();
    const uint32_t rc = call(fn);
    // The bound is far below the normal 3-second command time-out, so a call that waited for its
    // answer would fail here.
    EXPECT_LT(sim_.now() - t0, 300ms);
    return rc;
  };
  EXPECT_EQ(atOnce([&](DUV_Device& d) { return d.callbackResponsePIN(1, Bytes{}, pin); }), 0u);
  EXPECT_EQ(atOnce([](DUV_Device& d) { return d.callbackResponsePIN(0, std::nullopt, std::nullopt); }), 0u);
  EXPECT_EQ(atOnce([&](DUV_Device& d) { return d.callbackResponsePIN(2, hex("FFFF01"), pin); }), 0u);
  // These two refusals are also covered by the count of three PIN frames below: had either sent
  // something, there would be more.
  EXPECT_EQ(device().callbackResponsePIN(1, std::nullopt, Bytes{}), duv::kRcInvalidParameter);
  EXPECT_EQ(device().callbackResponsePIN(1, Bytes(256, 0x01), pin), duv::kRcInvalidParameter);
  EXPECT_EQ(atOnce([](DUV_Device& d) { return d.callbackResponseLCD(2, 5); }), 0u);
  // The calls return without waiting, so the simulation has to run on before the reader's list of
  // received frames is complete.
  sim_.runFor(100ms);
  const auto pins = sent(0x61, 0x02);
  ASSERT_EQ(pins.size(), 3u);
  // Lengths here are two bytes with the low byte first, unlike the 60-10 time-outs: 01, then 0000
  // for the empty first block, then 0800 for the eight PIN bytes.
  EXPECT_EQ(platform::toHex(pins[0]), "01000008001122334455667788");
  // Mode 0 sends its single byte without any length fields.
  EXPECT_EQ(platform::toHex(pins[1]), "00");
  // Mode 2 with a three-byte first block: 0300 FFFF01, then 0800 and the PIN.
  EXPECT_EQ(platform::toHex(pins[2]), "020300FFFF0108001122334455667788");
  ASSERT_EQ(sent(0x61, 0x01).size(), 1u);
  // 02 is the mode, 0100 the length of one byte, 05 the selection.
  EXPECT_EQ(platform::toHex(sent(0x61, 0x01)[0]), "02010005");
  // Nothing can carry the answer: FF01.
  DUV_Device::setDeviceType(9);
  DUV_Device::bypassOutput(false);
  EXPECT_EQ(device().callbackResponseLCD(2, 5), duv::kRcDisconnected);
  DUV_Device::setDeviceType(5);
  EXPECT_EQ(device().callbackResponseLCD(2, 5), duv::kRcNotAvailable);
}

TEST_F(EmvCommandTest, TransactionResultTags) {
  bypass(8);
  // One dictionary serves every call, so that the check after the failures shows that none of them
  // left anything in it.
  platform::Dictionary out;
  const Bytes list = hex("9F269F27");
  EXPECT_EQ(call([&](DUV_Device& d) { return d.retrieveTransactionResult(Bytes{}, &out); }), duv::kRcInvalidParameter);
  // Status 0A; no data; an answer cut to 11 bytes (no whole frame: its status is not read).
  script_->answer(0x60, 0x13, SimCorvaneReader::revoReply(0x60, 0x0A));
  script_->answer(0x60, 0x13, SimCorvaneReader::revoReply(0x60, 0x00));
  const Bytes whole = SimCorvaneReader::revoReply(0x60, 0x00);
  script_->answer(0x60, 0x13, Bytes(whole.begin(), whole.begin() + 11));
  // After the leading 00, 9F27 01 80 is a plain tag and ends up under "tags"; 5A is followed by A1
  // before its length 02 and ends up under "masked".
  script_->answer(0x60, 0x13, SimCorvaneReader::revoReply(0x60, 0x00, hex("00" "9F2701" "80" "5A" "A102" "4111")));
  // The reader's status is added to EE00, so 0A becomes EE0A; a success status without data gives
  // EE60 instead.
  EXPECT_EQ(call([&](DUV_Device& d) { return d.retrieveTransactionResult(list, &out); }), 0xEE0Au);
  EXPECT_EQ(call([&](DUV_Device& d) { return d.retrieveTransactionResult(list, &out); }), 0xEE60u);
  EXPECT_NE(call([&](DUV_Device& d) { return d.retrieveTransactionResult(list, &out); }), 0u);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(call([&](DUV_Device& d) { return d.retrieveTransactionResult(list, &out); }), 0u);
  EXPECT_EQ(lastSent(0x60, 0x13), list);
  const auto* tags = out.at("tags").dictionaryValue();
  ASSERT_NE(tags, nullptr);
  EXPECT_EQ(*tags->at("9F27").bytesValue(), Bytes{0x80});
  EXPECT_EQ(*out.at("masked").dictionaryValue()->at("5A").bytesValue(), hex("4111"));
}

// ---- legacy readers ----

TEST_F(EmvCommandTest, LegacyStartBody) {
  bypass(1);
  const uint32_t r = call([](DUV_Device& d) {
    return d.startEMVTransaction(0.29, 0.01, 30, 0x00, platform::Dictionary{{"5F2A", "0840"}});
  });
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(device().eventType(), duv::kEventEMVTransaction);
  const auto bodies = legacyBodies();
  ASSERT_EQ(bodies.size(), 1u);
  // 0.29 as a 32-bit float would be 0.28999999 and lose a cent; the start takes doubles.
  EXPECT_EQ(platform::toHex(bodies[0]), "7246011E001E009F02060000000000299F03060000000000019C01005F2A020840");
  // A pending start is accepted silently; refusals send nothing.
  reader_->clearRequests();
  EXPECT_EQ(call([](DUV_Device& d) { return d.startEMVTransaction(1, 0, 30, 0, {}); }), 0u);
  // Without this the pending start could be accepted silently again, and the parameter checks
  // below would not be reached.
  device().setEventType(0);
  EXPECT_EQ(call([](DUV_Device& d) { return d.startEMVTransaction(1, 0, 256, 0, {}); }), duv::kRcInvalidParameter);
  EXPECT_EQ(call([](DUV_Device& d) { return d.startEMVTransaction(kNaN, 0, 30, 0, {}); }), duv::kRcInvalidParameter);
  EXPECT_EQ(call([](DUV_Device& d) { return d.startEMVTransaction(1, 1e10, 30, 0, {}); }), duv::kRcInvalidParameter);
  device().setEventType(duv::kEventPinEntry);
  EXPECT_EQ(call([](DUV_Device& d) { return d.startEMVTransaction(1, 0, 30, 0, {}); }), duv::kRcBusyCard);
  EXPECT_TRUE(reader_->requests().empty());
  // A NAK puts the pending type back and gives the reader's code.
  device().setEventType(0);
  reader_->queueFault(corvane_sim::CorvaneFault::Nak);
  EXPECT_EQ(call([](DUV_Device& d) { return d.startEMVTransaction(1, 0, 30, 0, {}); }), 0x1234u);
  EXPECT_EQ(device().eventType(), 0);
}

TEST_F(EmvCommandTest, LegacyCompletionOncePerRequestAndItsFailures) {
  bypass(2);
  std::shared_ptr<morvask::DUVEMVData> card;
  // No reader has asked for online processing yet, so there is nothing to complete.
  EXPECT_EQ(call([&](DUV_Device& d) { return d.completeOnlineEMVTransaction(0, {}, &card); }), duv::kRcNotAvailable);
  ASSERT_EQ(call([](DUV_Device& d) { return d.startEMVTransaction(1, 0, 30, 0, {}); }), 0u);
  // The reader asks for online processing (code 4 -> 2).
  reader_->sendUnsolicited(corvane_sim::CorvaneLink::Bypass,
                           corvane_sim::legacyEmvAnswer(4, 0x03, corvane_sim::tlv(hex("9F26"), hex("0102030405060708"))));
  ASSERT_TRUE(sim_.runUntil([&] { return !tx_->emv.empty(); }, 2s));
  EXPECT_EQ(tx_->emv.back().code, 2);
  // The answer: result 00, attribute 01 (contactless), tags.
  reader_->queueAnswer(SimCorvaneReader::legacyReply(Bytes{0x06, 0x00, 0x00, 0x01} + corvane_sim::tlv(hex("8A"), hex("3030"))));
  EXPECT_EQ(call([&](DUV_Device& d) {
              return d.completeOnlineEMVTransaction(0, platform::Dictionary{{"8A", "3030"}}, &card);
            }),
            0u);
  EXPECT_EQ(platform::toHex(lastLegacyBody()), "724603008A023030");
  ASSERT_NE(card, nullptr);
  // The type comes from the completion's attribute 01, not from the 03 of the first answer.
  EXPECT_EQ(card->cardType, 1);
  // The first answer's tags stand in front of the completion's.
  EXPECT_TRUE(card->unencryptedTags->count("9F26"));
  EXPECT_TRUE(card->unencryptedTags->count("8A"));
  // The successful completion used up the reader's request; another one needs a new start and a
  // new request, as made below.
  EXPECT_EQ(call([&](DUV_Device& d) { return d.completeOnlineEMVTransaction(0, {}, &card); }), duv::kRcNotAvailable);

  // A completion whose exchange fails says so.
  ASSERT_EQ(call([](DUV_Device& d) { return d.startEMVTransaction(1, 0, 30, 0, {}); }), 0u);
  reader_->sendUnsolicited(corvane_sim::CorvaneLink::Bypass, corvane_sim::legacyEmvAnswer(4, 0x00, hex("9F2701")));
  // The first event is still in the list, so waiting for a non-empty list would return at once. A
  // count of two also shows that the completion's own result was not added here.
  ASSERT_TRUE(sim_.runUntil([&] { return tx_->emv.size() == 2; }, 2s));
  reader_->queueFault(corvane_sim::CorvaneFault::Silence);
  EXPECT_EQ(call([&](DUV_Device& d) { return d.completeOnlineEMVTransaction(0, {}, &card); }), duv::kRcTimedOut);
}

TEST_F(EmvCommandTest, VovAdiCompletionBody) {
  bypass(5);
  // The pending type is set by hand instead of through a start, so the first legacy body seen
  // below is the completion.
  device().setEventType(duv::kEventEMVTransaction);
  // The reader asks for the completion itself (0203); it goes out as 72 46 05 03 00.
  reader_->sendUnsolicited(corvane_sim::CorvaneLink::Bypass, corvane_sim::legacyEmvAnswer(4, 0x00, hex("9F2701")));
  ASSERT_TRUE(sim_.runUntil([&] { return !tx_->emv.empty(); }, 2s));
  EXPECT_EQ(tx_->emv.back().code, 2);
  reader_->sendUnsolicited(corvane_sim::CorvaneLink::Bypass, SimCorvaneReader::legacyReply(hex("060203")));
  // The test makes no completion call: the device sends the body itself in response to 0203.
  ASSERT_TRUE(sim_.runUntil([&] { return !legacyBodies().empty(); }, 2s));
  // Type 5 has an extra 05 before the 03, where the type 2 completion above goes out as 72 46 03
  // 00.
  EXPECT_EQ(platform::toHex(lastLegacyBody()), "7246050300");
}

}  // namespace
}  // namespace duv_test
