// CPU cost of decoding a check-card result: a format 46 track-data packet plus the card data tags, from the reply's
// TLV bytes to the handler's wrapper (the tag dictionary, then the row). A small share of the 50 µs round trip.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_TlvCodec.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Amount.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_TransactionReplyRows.h"

namespace {

using platform::Bytes;

// Encodes one TLV item as hex text. The length counts value bytes, two digits each, so the value
// needs an even number of digits: item("DF50", "02") gives DF500102.
std::string item(const std::string& tag, const std::string& valueHex) {
  const size_t n = valueHex.size() / 2;
  char length[24];
  if (n < 128) {
    std::snprintf(length, sizeof length, "%02zX", n);
  } else {
    // From 128 bytes on, a marker byte 81 precedes the length byte, so 200 bytes give 81C8. Values
    // must stay within 255 bytes: 256 would print as three digits and misalign all that follows.
    std::snprintf(length, sizeof length, "81%02zX", n);
  }
  return tag + length + valueHex;
}

Bytes checkCardReply() {
  // The 117 zero bytes and the ten after them already make 127, so with its leading part the
  // packet takes the 81 length form.
  const std::string packet46 =
      "46104111111111111111000025120F0F0F0F0F0F0F0F0F0F15003B3431313131313131313131313131313131" "3D32353132313031"
      "303030303030" "3F" + std::string(2 * 117, '0') + "01020304050607082010";
  // E1 is a template: its value is two encoded items of 7 and 6 bytes, giving length 0D.
  const std::string tlv = item("DF50", "02") + item("DF41", packet46) + item("C4", "476173FFFFFF0119F0") +
                          item("5F20", "444F452F4A414E45") + item("5F24", "2512") + item("5F30", "0201") +
                          item("DF07", "FFFF9876543210E00001") + item("D1", std::string(80, 'A')) +
                          item("DF827A", "25") + item("DF11", "A1B2C3D4") + item("DF826E", "0000313233414243") +
                          item("DF834F", "4856303031") + item("9F39", "90") + item("CA", "0102030405060708") +
                          item("E1", "9F1E0411223344" "9F3303E0F8C8");
  return drennik::CH3_hexToBytes(tlv);
}

// The reply is built once, outside the timing; each pass pays for both the parse and the row.
void BM_CheckCardResult(benchmark::State& state) {
  const Bytes reply = checkCardReply();
  const drennik::ZazEvezov3_ReplyContext context;
  for (auto _ : state) {
    const platform::Dictionary tlv = drennik::CH3_TlvCodec::convertTlvDataToDict(reply);
    auto actions = drennik::ZazEvezov3_TransactionReplyRows::decode(51, tlv, context);
    benchmark::DoNotOptimize(actions);
  }
}
BENCHMARK(BM_CheckCardResult);

// Parsing happens before the loop, so the gap to BM_CheckCardResult approximates the TLV parse
// cost. Keep the reply and row number the same in both.
void BM_CheckCardResultRowOnly(benchmark::State& state) {
  const platform::Dictionary tlv = drennik::CH3_TlvCodec::convertTlvDataToDict(checkCardReply());
  const drennik::ZazEvezov3_ReplyContext context;
  for (auto _ : state) {
    auto actions = drennik::ZazEvezov3_TransactionReplyRows::decode(51, tlv, context);
    benchmark::DoNotOptimize(actions);
  }
}
BENCHMARK(BM_CheckCardResultRowOnly);

void BM_StartEmvAmountPayload(benchmark::State& state) {
  const platform::Dictionary input{{"amount", "12.50"}, {"transactionType", 107}, {"currencyCode", "840"},
                                   {"currencyCharacters", platform::Array{192}}};
  for (auto _ : state) {
    // The check returns a value only for refused input, hence the negation.
    const bool ok = !drennik::ZazEvezov3_Amount::check_InputData_StartEmvOrSetAmount(input).has_value();
    auto payload = drennik::ZazEvezov3_Amount::getAmountPayload_CompletedAmount_StartEmvOrSetAmount(input);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(payload);
  }
}
BENCHMARK(BM_StartEmvAmountPayload);

}  // namespace
