// Device information, battery, serial number, tamper status and encryption-method bits.
#include <gtest/gtest.h>

#include "drivers/halvek/sdk/emv/ZazEvezov3_TagDecodeUtility.h"

namespace {

using drennik::ZazEvezov3_TagDecodeUtility;
using platform::Dictionary;
using T = ZazEvezov3_TagDecodeUtility;

// Writes each byte as two uppercase hex digits, high nibble first, so "HW1" becomes "485731", the
// form in which the tag dictionaries carry text.
std::string hexOf(const std::string& text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // unsigned char keeps a byte above 7F from turning negative, which would make c >> 4 index
  // outside digits.
  for (unsigned char c : text) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

TEST(ZazEvezov3TagDecode, EmptyInputGivesEmptyResult) { EXPECT_TRUE(T::decodeDeviceInfoTlv({}).empty()); }

TEST(ZazEvezov3TagDecode, DeviceInformationTable) {
  // Text tags such as DF12 go in as the hex of their characters, while D3, DF25, DF05 and D8 come
  // out as the same hex digits. D7 fills two entries because DF10 is there too, and DF40 holds one
  // byte per track: 01, 00, 01 gives true, false, true. The empty DF8625 leaves bootloaderID to
  // DF8626, and UNKNOWN adds no entry.
  const Dictionary tlv{{"DF12", hexOf("HW1")},     {"D3", "0500"},           {"DF25", "0001"},
                       {"D4", hexOf("46")},        {"D5", hexOf("1.2")},     {"D7", hexOf("7.0.1")},
                       {"DF10", hexOf("CP9")},     {"DA", "01"},             {"DB", "00"},
                       {"DF3F", "0A"},             {"DF05", "FFFF0001"},     {"D8", "A1B2"},
                       {"DF834F", hexOf("hv01")},  {"DF8625", ""},           {"DF8626", hexOf("BL")},
                       {"DF40", "010001"},         {"UNKNOWN", "00"}};
  const Dictionary info = T::decodeDeviceInfoTlv(tlv);
  const Dictionary expected{{"hardwareVersion", "HW1"},
                            {"productID", "0500"},
                            {"vendorID", "0001"},
                            {"formatID", "46"},
                            {"applicationVersion", "1.2"},
                            {"firmwareVersion", "7.0.1"},
                            {"coprocessorVersion", "CP9"},
                            {"mainProcessorVersion", "7.0.1"},
                            {"isCharging", true},
                            {"isUsbConnected", false},
                            {"isSupportedNfc", false},  // "0A" reads as the decimal 0
                            {"pinKsn", "FFFF0001"},
                            {"uid", "A1B2"},
                            {"bID", "hv01"},
                            {"bootloaderID", "BL"},
                            {"isSupportedTrack1", true},
                            {"isSupportedTrack2", false},
                            {"isSupportedTrack3", true}};
  EXPECT_EQ(platform::Value(info), platform::Value(expected));
}

TEST(ZazEvezov3TagDecode, SmallCases) {
  // DF40 shorter than three flags: all false.
  const Dictionary tracks = T::decodeDeviceInfoTlv({{"DF40", "01"}});
  for (const char* k : {"isSupportedTrack1", "isSupportedTrack2", "isSupportedTrack3"}) {
    EXPECT_EQ(platform::boolFor(tracks, k), false) << k;
  }
  // Without D7 there is no version to copy, so DF10 alone yields coprocessorVersion and no
  // mainProcessorVersion.
  const Dictionary coprocessor = T::decodeDeviceInfoTlv({{"DF10", hexOf("C1")}});
  EXPECT_EQ(platform::stringFor(coprocessor, "coprocessorVersion"), "C1");
  EXPECT_FALSE(coprocessor.count("mainProcessorVersion"));

  // The zero bytes around the characters do not reach the result, and letters are raised to upper
  // case: 0000 3132336162 reads as 123ab and comes back as 123AB.
  EXPECT_EQ(T::decodeTagData_serialNumber({{"DF826E", "0000" + hexOf("123ab")}}), "123AB");
  EXPECT_EQ(T::decodeDeviceInfoTlv({{"DF826E", "0000" + hexOf("123AB") + "00"}}),
            (Dictionary{{"serialNumber", "123AB"}}));
  EXPECT_EQ(T::decodeTagData_serialNumber({}), "");
  // The bID letters are raised here, whereas decodeDeviceInfoTlv keeps hv01 as it was sent.
  EXPECT_EQ(T::decodeTagData_bID({{"DF834F", hexOf("ab12")}}), "AB12");
  EXPECT_EQ(T::decodeTagData({{"D7", hexOf("9")}}, "D7", T::kTagFormat_Ascii), "9");
  EXPECT_EQ(T::decodeTagData({{"D7", hexOf("9")}}, "D7", T::kTagFormat_Hex), "39");
  EXPECT_EQ(T::decodeTagData({}, "D7", T::kTagFormat_Ascii), "");

  struct Tamper {
    Dictionary tlv;
    std::optional<std::string> status;
  };
  // An entry appears just when DF8704 is 01 and DF8645 has digits. A DF8645 of zeros is then
  // reported as 80000000, and 00000004 passes through unchanged; nullopt means that the entry is
  // absent.
  const Tamper tampers[] = {
      {{{"DF8704", "01"}, {"DF8645", "00000000"}}, "80000000"},
      {{{"DF8704", "01"}, {"DF8645", "00000004"}}, "00000004"},
      {{{"DF8704", "00"}, {"DF8645", "00000004"}}, std::nullopt},
      {{{"DF8704", "01"}, {"DF8645", ""}}, std::nullopt},
      {{{"DF8645", "00000004"}}, std::nullopt},
  };
  for (const Tamper& t : tampers) {
    EXPECT_EQ(platform::stringFor(T::decodeDeviceInfoTlv(t.tlv), "deviceTamperStatus"), t.status)
        << platform::Value(t.tlv).description();
  }
}

TEST(ZazEvezov3TagDecode, Battery) {
  struct Raw {
    const char* d9;
    const char* level;
    const char* percentage;
  };
  // D9 is read as one hex number and scaled by about 0.00021505 volts a step: 4335 is 17205, which
  // gives 3.700. FFFFFFFF must not wrap, and its huge voltage still ends at 100 percent.
  for (const Raw& r : {Raw{"4335", "3.700", "42"}, Raw{"4000", "3.523", "4"}, Raw{"0000", "0.000", "0"},
                       Raw{"FFFFFFFF", "923639.285", "100"}}) {
    const Dictionary info = T::decodeDeviceInfoTlv({{"D9", r.d9}});
    EXPECT_EQ(platform::stringFor(info, "batteryLevel"), r.level) << r.d9;
    EXPECT_EQ(platform::stringFor(info, "batteryPercentage"), r.percentage) << r.d9;
  }
  struct Voltage {
    const char* text;
    const char* percentage;
  };
  // A voltage below the scale, 3.397, stops at 0 and one above it, 4.2, at 100. Letters spoil the
  // whole text, so 3.7ab gives 0 rather than the 42 of 3.700, while a second dot does not: 3.6.1
  // still gives 13.
  for (const Voltage& v : {Voltage{"3.397", "0"}, Voltage{"3.45", "1"}, Voltage{"3.442", "0"},
                           Voltage{"4.110", "99"}, Voltage{"4.2", "100"}, Voltage{"3.7ab", "0"},
                           Voltage{"", "0"}, Voltage{"3.6.1", "13"}, Voltage{"-4", "0"}}) {
    EXPECT_EQ(T::batteryVoltageToPercentage(v.text), v.percentage) << v.text;
  }
  // The reader's own voltage text replaces D9's reading; its own percentage replaces both.
  const Dictionary both = T::decodeDeviceInfoTlv({{"D9", "4335"}, {"DF8239", hexOf("4.2")}});
  EXPECT_EQ(platform::stringFor(both, "batteryLevel"), "4.2");
  EXPECT_EQ(platform::stringFor(both, "batteryPercentage"), "100");
  const Dictionary all = T::decodeDeviceInfoTlv({{"D9", "4335"}, {"DF8237", hexOf("77")}});
  EXPECT_EQ(platform::stringFor(all, "batteryLevel"), "3.700");
  EXPECT_EQ(platform::stringFor(all, "batteryPercentage"), "77");
}

TEST(ZazEvezov3TagDecode, EncryptionMethodBits) {
  // Lists the six entries in the order of the key names; an absent one shows as -1, so the
  // comparison fails with a visible gap.
  const auto fields = [](const std::string& bits) {
    const Dictionary d = T::getEncryptionMethodDict(bits);
    std::vector<int64_t> out;
    for (const char* k : {"kZazEvezov3_EncryptionMethod_EncryptionAlgorithm",
                          "kZazEvezov3_EncryptionMethod_EncryptionMode", "kZazEvezov3_EncryptionMethod_PaddingMethod",
                          "kZazEvezov3_EncryptionMethod_KeyManagement", "kZazEvezov3_EncryptionMethod_TrackFormat",
                          "kZazEvezov3_EncryptionMethod_TrackEncoding"}) {
      out.push_back(platform::integerFor(d, k).value_or(-1));
    }
    return out;
  };
  EXPECT_EQ(fields("000000000000"), (std::vector<int64_t>{15, 20, 5, 22, 27, 31}));
  // The text splits into groups of 3, 1, 2, 3, 2 and 1 digits, matching the six fields in order.
  // Here 001, 1, 01, 001, 01 and 1 give 16, 21, 6, 23, 28 and 32.
  EXPECT_EQ(fields("001101001011"), (std::vector<int64_t>{16, 21, 6, 23, 28, 32}));
  EXPECT_EQ(fields("011010011101"), (std::vector<int64_t>{18, 20, 7, 25, 29, 32}));
  EXPECT_EQ(fields("111111111111"), (std::vector<int64_t>{19, 21, 8, 26, 30, 32}));
  // Thirteen digits are accepted and the last one has no effect. The fourth group is 100, which
  // gives 26 just as 111 does in the row above.
  EXPECT_EQ(fields("0100001000000"), (std::vector<int64_t>{17, 20, 5, 26, 27, 31}));
  // Reader bytes that are not a whole bit text give nothing.
  EXPECT_TRUE(T::getEncryptionMethodDict("00000000000").empty());
  // The check covers the whole text, so a 2 in thirteenth place spoils it although the first
  // twelve digits would do.
  EXPECT_TRUE(T::getEncryptionMethodDict("0000000000002").empty());
  EXPECT_TRUE(T::getEncryptionMethodDict("00000000000A").empty());
  EXPECT_TRUE(T::getEncryptionMethodDict("").empty());
}

}  // namespace
