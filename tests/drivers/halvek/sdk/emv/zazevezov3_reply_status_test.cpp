// The recurring status tags: success byte, printer, terminal settings, reader error status, GPRS settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "drivers/halvek/sdk/emv/ZazEvezov3_ReplyStatus.h"

namespace {

using drennik::ZazEvezov3_ReplyActions;
using drennik::ZazEvezov3_ReplyStatus;
using platform::Dictionary;
using S = ZazEvezov3_ReplyStatus;
using Kind = drennik::ZazEvezov3_ReplyAction::Kind;

std::string hexOf(const std::string& text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps the index `c >> 4` within 0 to 15 for bytes from 0x80 up.
  for (unsigned char c : text) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

struct Decoded {
  int64_t type;
  std::string message;
  bool spoc;
};
// The fallbacks -1 and "?" match no expected value, so a missing key shows up as a failure. The
// true fallback for isSPoCError does the same for codes other than 89.
Decoded decode(const std::string& status, std::optional<std::string> info = std::nullopt) {
  const Dictionary d = S::decodeErrorStatus_DF822D(status, info);
  return {platform::integerFor(d, "errorType").value_or(-1), platform::stringFor(d, "errorMessage").value_or("?"),
          platform::boolFor(d, "isSPoCError").value_or(true)};
}

TEST(ZazEvezov3ReplyStatus, SmallStatuses) {
  const std::string ok = "00", one = "01";
  EXPECT_TRUE(S::getBoolTagValue_DF35_DE(&ok));
  EXPECT_FALSE(S::getBoolTagValue_DF35_DE(&one));
  // A null pointer stands for an absent tag and counts as no success.
  EXPECT_FALSE(S::getBoolTagValue_DF35_DE(nullptr));
  EXPECT_TRUE(S::isLastTransactionCommand({{"DF8221", "01"}}));
  EXPECT_FALSE(S::isLastTransactionCommand({{"DF8221", "00"}}));
  EXPECT_FALSE(S::isLastTransactionCommand({}));
  // Only "00" to "03" have statuses of their own; later values and an empty one share 216.
  for (const auto& [value, status] : std::vector<std::pair<std::string, int>>{
           {"00", 212}, {"01", 213}, {"02", 214}, {"03", 215}, {"04", 216}, {"7F", 216}, {"", 216}}) {
    EXPECT_EQ(S::getPrinterStatus_DF52(value), status) << value;
  }
}

TEST(ZazEvezov3ReplyStatus, TerminalSettingStatuses) {
  ZazEvezov3_ReplyActions out;
  // The statuses do not follow the order of the values: "03" gives 218, while "01" and "02" give
  // 219 and 220.
  for (const auto& [value, status] : std::vector<std::pair<std::string, int>>{
           {"00", 217}, {"01", 219}, {"02", 220}, {"03", 218}, {"04", 221}, {"05", 222}, {"07", 223}, {"08", 224}}) {
    EXPECT_EQ(S::getZazEvezov3_GlobalEnum_DF54_DF55("DF54", value, out), status) << value;
  }
  // An absent value is no error: it gives -2 and queues nothing. An unknown value gives -1 and
  // queues PS_onError: with type 57.
  EXPECT_EQ(S::getZazEvezov3_GlobalEnum_DF54_DF55("DF54", std::nullopt, out), -2);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(S::getZazEvezov3_GlobalEnum_DF54_DF55("DF55", std::string("06"), out), -1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, Kind::ScheduleHandler);
  EXPECT_EQ(out[0].name, "PS_onError:");
  EXPECT_EQ(out[0].seconds, 0.12);
  EXPECT_EQ(platform::integerFor(out[0].wrapper, "kZazEvezov3_Wrapper_EnumValue1"), 57);
  EXPECT_EQ(platform::stringFor(out[0].wrapper, "kZazEvezov3_Wrapper_StringData1"),
            "Received unknown status (06), please update API.");

  out.clear();
  // DF8238 and DF8209 are renamed to gprs and ssid, while 9F1A keeps its tag as the key. The
  // unknown "09" of DF820A leaves no key and only queues an error. DF8238 sorts last of the four,
  // so its 217 becomes the overall value.
  const Dictionary read = S::decodeReadUpdateTerminalSettingE0E1ErrorEnum(
      {{"DF8238", "00"}, {"DF8209", "01"}, {"9F1A", "08"}, {"DF820A", "09"}}, true, out);
  EXPECT_EQ(read, (Dictionary{{"gprs", 217}, {"ssid", 219}, {"9F1A", 224},
                              {"kZazEvezov3_Wrapper_EnumValue1", 217}}));  // the last in tag order
  EXPECT_EQ(out.size(), 1u);  // the unknown "09" of DF820A
  out.clear();
  // Neither the unknown "0A" nor the number 5, which is not a string, leaves a key. The overall
  // value is then 224, as for an empty dictionary.
  EXPECT_EQ(S::decodeReadUpdateTerminalSettingE0E1ErrorEnum({{"DF8214", "0A"}, {"DF8212", 5}}, false, out),
            (Dictionary{{"kZazEvezov3_Wrapper_EnumValue1", 224}}));
  EXPECT_EQ(S::decodeReadUpdateTerminalSettingE0E1ErrorEnum({}, false, out),
            (Dictionary{{"kZazEvezov3_Wrapper_EnumValue1", 224}}));
}

TEST(ZazEvezov3ReplyStatus, EveryErrorStatusCode) {
  // Types by code; 75, 76, 0 and anything past 89 are unknown.
  const auto expectedType = [](int code) -> int64_t {
    // Status codes and error types are separate number sets that overlap: code 73 gives type 75,
    // while code 75 gives type 62.
    if (code == 73) return 75;
    if (code == 74) return 66;
    if (code == 83) return 85;
    if (code == 84) return 83;
    if (code == 85) return 86;
    if (code == 87 || code == 88) return 84;
    if (code == 89) return 9771011;
    // 73 and 74 were answered above, so the gap between the ranges leaves 75 and 76 as unknown. 82
    // and 86 also fall through to 62.
    if ((code >= 1 && code <= 72) || (code >= 77 && code <= 81)) return 51;
    return 62;
  };
  // Codes whose message stands alone, without the "Error Code N - " prefix.
  const std::set<int> bare = {83, 84, 85, 87, 88};
  // Running to 0x120 covers codes that need three hexadecimal digits: %02X sets a minimum width,
  // so 256 is written as "100".
  for (int code = 0; code <= 0x120; ++code) {
    SCOPED_TRACE(code);
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", code);
    const Decoded d = decode(hex);
    EXPECT_EQ(d.type, expectedType(code));
    EXPECT_EQ(d.spoc, code == 89);
    if (bare.count(code)) {
      EXPECT_EQ(d.message.find("Error Code"), std::string::npos);
    } else {
      // The status arrives in hexadecimal but the message shows it in decimal: "1C" reads "Error
      // Code 28 - ".
      EXPECT_EQ(d.message.rfind("Error Code " + std::to_string(code) + " - ", 0), 0u) << d.message;
      EXPECT_GT(d.message.size(), std::string("Error Code 00 - ").size());
    }
    // 86 shares type 62 with the unknown codes but has a text of its own.
    if (expectedType(code) == 62 && code != 86) {
      EXPECT_EQ(d.message, "Error Code " + std::to_string(code) + " - Unknown error");
    }
  }
  struct Text {
    const char* status;
    const char* message;
  };
  for (const Text& t : {Text{"01", "Error Code 1 - No Encrypted Method"},
                        Text{"1C", "Error Code 28 - PIN entry cannot be enabled. Please check the PAN is in swipe card "
                                   "data before calling startPinEntry."},
                        Text{"2D", "Error Code 45 - CAPK Location >= 50"},
                        Text{"47", "Error Code 71 - No LED settings specifed"},
                        Text{"49", "Error Code 73 - Invalid function in current connection mode"},
                        Text{"4A", "Error Code 74 - Cannot start a new transaction within 30s of the last transaction."},
                        Text{"4B", "Error Code 75 - Unknown error"},
                        Text{"51", "Error Code 81 - Invalid QR code data"},
                        Text{"53", "Incorrect Passkey Error"},
                        Text{"54", "This device does not support BLE Secure Connection (Bluetooth 4.2)."},
                        Text{"55", "The MPOS device already paired with another device."},
                        Text{"56", "Error Code 86 - The algorithm of key does not match the intended operation"},
                        Text{"57", "Pairing Error (Code=5700)"},
                        Text{"58", "Pairing Error (Code=58XX)"},
                        Text{"59", "Error Code 89 - SPoC Token Error (01)"}}) {
    EXPECT_EQ(decode(t.status).message, t.message) << t.status;
  }
}

TEST(ZazEvezov3ReplyStatus, KeyLengthDetail) {
  // The detail is two hexadecimal bytes, key length and then KCV length: "1003" is 0x10 = 16 and
  // 0x03 = 3.
  EXPECT_EQ(decode("07", "1003").message,
            "Error Code 7 - Encrypted Key Wrong Length. (Expected key length is 16 byte. Expected KCV length is 3 "
            "byte.)");
  // A text that ends with a full stop gets no second one.
  EXPECT_EQ(decode("46", "1003").message,
            "Error Code 70 - LED Control Duration not match the flashing ON-OFF Interval. (Expected key length is 16 "
            "byte. Expected KCV length is 3 byte.)");
  // Three digits do not make two bytes, so the detail is dropped and the message stays without a
  // closing full stop.
  EXPECT_EQ(decode("07", "100").message, "Error Code 7 - Encrypted Key Wrong Length");
  // Code 83 is one of those without a prefix, and it takes no key length detail either.
  EXPECT_EQ(decode("53", "1003").message, "Incorrect Passkey Error");
  EXPECT_EQ(decode("FF", "1003").message,
            "Error Code 255 - Unknown error. (Expected key length is 16 byte. Expected KCV length is 3 byte.)");
  // A status that is not hexadecimal is treated as code 0.
  EXPECT_EQ(decode("ZZ").message, "Error Code 0 - Unknown error");
}

TEST(ZazEvezov3ReplyStatus, ErrorByDF822D) {
  ZazEvezov3_ReplyActions out;
  S::TC_onErrorByDF822D({}, out);
  EXPECT_TRUE(out.empty());
  // DF827C supplies the detail that decodeErrorStatus_DF822D takes as its second argument.
  S::TC_onErrorByDF822D({{"DF822D", "07"}, {"DF827C", "1003"}}, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "PS_onError:");
  EXPECT_EQ(platform::integerFor(out[0].wrapper, "kZazEvezov3_Wrapper_EnumValue1"), 51);
  EXPECT_EQ(platform::stringFor(out[0].wrapper, "kZazEvezov3_Wrapper_StringData1"),
            "Error Code 7 - Encrypted Key Wrong Length. (Expected key length is 16 byte. Expected KCV length is 3 "
            "byte.)");
  // A secure-PIN token error goes to its own callback at once; no PS_onError.
  out.clear();
  // 0x59 is code 89, the only one marked as an SPoC error. In this action, name holds the message
  // and not the name of a callback.
  S::TC_onErrorByDF822D({{"DF822D", "59"}}, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, Kind::RaiseSPoCError);
  EXPECT_EQ(out[0].number, 9771011);
  EXPECT_EQ(out[0].name, "Error Code 89 - SPoC Token Error (01)");
}

TEST(ZazEvezov3ReplyStatus, GprsSettings) {
  // Builds a value in the layout the decoder reads: four fields, each a two-digit length followed
  // by its bytes in hexadecimal.
  const auto gprs = [](const std::string& op, const std::string& apn, const std::string& user,
                       const std::string& pass) {
    const auto field = [](const std::string& s) {
      char len[8];
      // The length is decimal and counts bytes, not hexadecimal digits: "internet" gives "08" and
      // then 16 digits.
      std::snprintf(len, sizeof len, "%02zu", s.size());
      return len + hexOf(s);
    };
    char len[8];
    // The operator field starts with an extra 00 byte that its length includes, so "Telco" is
    // written as "06", "00" and ten digits.
    std::snprintf(len, sizeof len, "%02zu", op.size() + 1);
    return std::string(len) + "00" + hexOf(op) + field(apn) + field(user) + field(pass);
  };
  const auto fields = [](const Dictionary& d) {
    // "?" marks a missing key, to tell it from a field that is present but empty.
    return std::vector<std::string>{platform::stringFor(d, "operator").value_or("?"),
                                    platform::stringFor(d, "apn").value_or("?"),
                                    platform::stringFor(d, "username").value_or("?"),
                                    platform::stringFor(d, "password").value_or("?")};
  };
  using F = std::vector<std::string>;
  EXPECT_EQ(fields(S::decodeDF8238Value(gprs("Telco", "internet", "me", "secret"))),
            (F{"Telco", "internet", "me", "secret"}));
  // Even an empty operator has length "01" for its leading 00 byte; the other three are "00".
  EXPECT_EQ(fields(S::decodeDF8238Value(gprs("", "", "", ""))), (F{"", "", "", ""}));
  EXPECT_TRUE(S::decodeDF8238Value(std::nullopt).empty());
  // A value that is present but too short still gives all four keys, unlike a missing one, which
  // gives an empty dictionary.
  EXPECT_EQ(fields(S::decodeDF8238Value(std::string("1"))), (F{"", "", "", ""}));
  // Lengths that run past the value, that are not digits or that are zero give empty fields.
  for (const char* broken : {"99", "0000", "0A00", "05004142", "03004142FF", "0300414299", "030041420A4142",
                             "-1", "03004142" "02" "4142" "99"}) {
    SCOPED_TRACE(broken);
    const F f = fields(S::decodeDF8238Value(std::string(broken)));
    EXPECT_EQ(f.size(), 4u);
    // The password comes last, so a break in any earlier field leaves it empty.
    EXPECT_EQ(f[3], "");
  }
  // Fields read before the break are kept. Length 03 covers 00 41 42 and gives "AB", length 02
  // gives "AB" again, and 99 runs past the end, so username and password are empty.
  EXPECT_EQ(fields(S::decodeDF8238Value(std::string("03004142" "02" "4142" "99"))), (F{"AB", "AB", "", ""}));
}

}  // namespace
