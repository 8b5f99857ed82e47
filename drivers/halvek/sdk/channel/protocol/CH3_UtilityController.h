#pragma once
// The HALVEK SDK's toolbox: hexadecimal/byte/integer conversions, string checks, padding, cipher calls on
// hexadecimal strings, SHA-1, TLV items, EMV bit texts (TVR/TSI), channel status texts and device checks.
// Stateless; instance methods are reached through sharedController(), class methods are static.
// Hexadecimal output is upper case, two digits per byte, no separators; input is read in either case.
#include "drivers/halvek/DrennikExport.h"
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Value.h"
#include "platform/core/Time.h"

namespace drennik {

class DRENNIK_EXPORT CH3_UtilityController {
 public:
  [[nodiscard]] static CH3_UtilityController& sharedController();

  // ---- class methods ----
  // Whitespace trimmed at both ends; an odd-length string gets a leading "0"; each pair becomes one byte (a pair
  // without a leading hexadecimal digit gives 0).
  [[nodiscard]] static platform::Bytes hexStringToNSData(std::string_view hex);
  [[nodiscard]] static std::string NSDataToHexString(const platform::Bytes& data);
  [[nodiscard]] static std::string NSDataToHexString(const uint8_t* data, size_t length);
  [[nodiscard]] static bool isNumeric(const std::string& text);  // digits only once every "." is removed; "" counts
  [[nodiscard]] static std::string replaceStringWithOriginalString(const std::string& original, const std::string& find,
                                                     const std::string& replace);
  [[nodiscard]] static std::string substringLastCharacter(const std::string& text);  // drops the last character
  [[nodiscard]] static bool isValidClass(const platform::Dictionary& dict, const std::string& key, platform::Value::Type type);
  [[nodiscard]] static std::string getMultipleLineLog(const std::vector<std::string>& lines);
  // Template list 61 LL <value> ...: the values in order (the tag is not checked).
  [[nodiscard]] static std::vector<std::string> decodeTlv_TemplateTag61(const std::string& hex);

  // Device identity used by the checks below, as the platform's device information reports it
  // (platform::app::Device::current()); setDeviceInfo() writes all three values there.
  struct DeviceInfo {
    std::string machineIdentifier;  // e.g. "iPhone10,3"
    std::string model;              // e.g. "iPhone", "iPad"
    std::string systemVersion;      // e.g. "16.4"
  };
  static void setDeviceInfo(const DeviceInfo& info);
  [[nodiscard]] static DeviceInfo deviceInfo();
  [[nodiscard]] static double getIPhoneInternalModelNumber();  // iPhone10,3 -> 10.3; 0 for anything else
  [[nodiscard]] static uint8_t getVolumeByteByIPhoneModelNumber();  // 0x00 from model 10 on, else 0x10

  // ---- conversions ----
  [[nodiscard]] std::string convertUnsignedCharArrayToString(const uint8_t* data, int length) const;
  [[nodiscard]] uint8_t hexStringToUnsignedChar(std::string_view hex) const;
  [[nodiscard]] platform::Bytes hexStringToUnsignedCharArray(std::string_view hex) const;
  [[nodiscard]] platform::Bytes getUnsignedCharArray(int n) const;
  // Unsigned 32-bit hexadecimal scan (odd length gets a leading 0; saturates on overflow; no digits -> 0).
  [[nodiscard]] uint32_t hexStringToInt(std::string_view hex) const;
  [[nodiscard]] std::string littleEndianHexStringToBigEndianHexString(const std::string& hex) const;
  [[nodiscard]] uint32_t littleEndianHexStringToInt(const std::string& hex) const;
  [[nodiscard]] std::string asciiStringToHexString(const std::string& text) const;  // bytes of the UTF-8 text
  [[nodiscard]] std::string hexStringToAscii(const std::string& hex) const;
  [[nodiscard]] platform::Bytes convertIntTo1ByteData(int64_t value) const;
  [[nodiscard]] platform::Bytes convertIntTo2ByteData(int64_t value) const;
  [[nodiscard]] std::string convertIntTo2ByteString(int64_t value) const;
  [[nodiscard]] std::string convertIntTo4ByteString(int64_t value) const;
  [[nodiscard]] std::string convertIntTo4ByteString_LittleEndian(int64_t value) const;
  [[nodiscard]] std::string convertIntToHexString(uint64_t value) const;
  [[nodiscard]] std::string convertIntToByteString_OneDigitToOneByte(const std::string& digits) const;
  [[nodiscard]] uint8_t convertBitStringToUnsignedChar(const std::string& bits) const;  // missing characters are clear bits
  [[nodiscard]] std::vector<std::string> splitHexStringIntoXbyteArray(const std::string& hex, int splitSize) const;
  [[nodiscard]] std::string getRandomHexString(int n) const;
  [[nodiscard]] int64_t getRandomNumberWithRange(int64_t min, int64_t max) const;  // min..max-1; min when max <= min
  // Byte-wise XOR as long as the first operand; empty when the second is shorter (nothing to XOR with).
  [[nodiscard]] platform::Bytes XOR(const platform::Bytes& data1, const platform::Bytes& data2) const;
  [[nodiscard]] std::string XOR(const std::string& dataString1, const std::string& dataString2) const;
  [[nodiscard]] std::optional<platform::Bytes> replaceByteAtIndex(const platform::Bytes& data, int index, uint8_t byteValue) const;

  // ---- strings ----
  [[nodiscard]] bool isInteger(const std::string& text) const;
  [[nodiscard]] bool isValidHexString(const std::string& text) const;
  [[nodiscard]] bool isContainString(const std::string& text, const std::string& containString) const;
  [[nodiscard]] int indexOf(const std::string& find, const std::string& original) const;
  [[nodiscard]] int countOccurencesOfString(const std::string& text, const std::string& searchString) const;
  [[nodiscard]] std::string insertStringAtPosition(const std::string& text, const std::string& insert, int index) const;
  [[nodiscard]] std::string addLeadingZeroWithTotalNumberOfDigit(int total, const std::string& text) const;
  [[nodiscard]] bool isValidMonth(const std::string& text) const;
  [[nodiscard]] bool isValidDay(const std::string& text) const;
  [[nodiscard]] bool isValidSubstringRange(int length, int fromIdx, int subLength) const;

  // ---- padding (hexadecimal strings; n = characters / 2) ----
  [[nodiscard]] std::string appendPKCS7Padding(const std::string& hex) const;
  // Removes p pad bytes when the last byte reads (as two decimal digits) 1..8 and the string holds them.
  [[nodiscard]] std::string removePKCS7Padding(const std::string& hex) const;
  [[nodiscard]] std::string appendZeroPadding(const std::string& hex) const;
  [[nodiscard]] std::string appendPadding(const std::string& hex, const std::string& paddingString) const;
  [[nodiscard]] std::string appendUsbZeroPadding(const std::string& hex, int targetLength) const;
  [[nodiscard]] platform::Bytes appendPKCS7PaddingWithData(const platform::Bytes& data) const;
  [[nodiscard]] platform::Bytes removePKCS7PaddingWithData(const platform::Bytes& data) const;
  [[nodiscard]] platform::Bytes appendZeroPaddingWithData(const platform::Bytes& data) const;

  // ---- ciphers: CBC (zero IV) or ECB, no padding; failures give empty results ----
  [[nodiscard]] platform::Bytes encrypt_DES(const platform::Bytes& data, const platform::Bytes& keyData, bool isCBC) const;
  [[nodiscard]] platform::Bytes decrypt_DES(const platform::Bytes& data, const platform::Bytes& keyData, bool isCBC) const;
  [[nodiscard]] std::string encrypt_DES(const std::string& data, const std::string& keyString, bool isCBC) const;
  [[nodiscard]] std::string decrypt_DES(const std::string& data, const std::string& keyString, bool isCBC) const;
  [[nodiscard]] std::string encrypt_TDES(const std::string& data, const std::string& keyString, bool isCBC) const;
  [[nodiscard]] std::string decrypt_TDES(const std::string& data, const std::string& keyString, bool isCBC) const;
  [[nodiscard]] std::string encrypt_AES(const std::string& data, const std::string& keyString, bool isCBC) const;
  [[nodiscard]] std::string decrypt_AES(const std::string& data, const std::string& keyString, bool isCBC) const;
  // SHA-1 of the UTF-8 text (isAsciiInput) or of the bytes of the hexadecimal text; 40 hexadecimal digits.
  [[nodiscard]] std::string sha1(const std::string& text, bool isAsciiInput) const;

  // ---- TLV and tags ----
  // One TLV item: tag bytes, length (<=126: 1 byte; 128..255: 81 LL; 127 or >255: 82 HH LL), value. A value over
  // 65535 bytes, or a tag or value string of odd length, is logged and gives std::nullopt.
  [[nodiscard]] std::optional<platform::Bytes> getTlvData(const std::string& tag, const std::string& value) const;
  [[nodiscard]] std::optional<platform::Bytes> getTlvData(const std::string& tag, const platform::Bytes& value) const;
  [[nodiscard]] std::optional<platform::Bytes> getTlvData(const std::string& tag, const char* value) const;  // nullptr: empty
  // Value of any kind: a string or bytes as above, null as an empty string; any other kind is logged, nullopt.
  [[nodiscard]] std::optional<platform::Bytes> getTlvData(const std::string& tag, const platform::Value& value) const;
  // Items of a {tag: value} dictionary (both hexadecimal strings) in key order; "" when any tag or value is odd
  // length, is not a string, or does not fit a TLV item.
  [[nodiscard]] std::string encodeTlv(const platform::Dictionary& tagsAndValues) const;
  [[nodiscard]] std::vector<std::string> decodeTagsString(const std::string& hex) const;
  [[nodiscard]] bool getBoolTagValue_DF35_DE(const std::string& value) const;
  // One "Byte %d Bit %d %@" text per set bit; only the bytes present (up to 5 / 2) are read.
  [[nodiscard]] std::vector<std::string> decodeTag95(const std::string& hex) const;
  [[nodiscard]] std::vector<std::string> decodeTag9B(const std::string& hex) const;
  [[nodiscard]] std::string getChannelStatusDesc(int status) const;

  // ---- logging and time ----
  [[nodiscard]] std::string convertDictToString(const platform::Dictionary& dict) const;
  // "yyyy-MM-dd EEE hh:mm:ss a" in the device's time zone and locale.
  [[nodiscard]] std::string getDateString(std::time_t date) const;
  [[nodiscard]] std::string getDateString(platform::WallTime date) const;
  // The platform's wall time now in the given UTS #35 pattern, "mm:ss.SSS" when the pattern is empty.
  [[nodiscard]] std::string getCurrentTimeString(const std::string& dateFormat) const;
  // The standard user defaults: a null object removes the key. std::nullopt when the key holds nothing.
  void setNSUserDefaultsObject(const platform::Value& object, const std::string& key) const;
  [[nodiscard]] std::optional<platform::Value> getNSUserDefaultsObject(const std::string& key) const;

  // ---- device checks ----
  [[nodiscard]] bool isIpad() const;
  [[nodiscard]] bool isIpadPro() const;
  [[nodiscard]] bool isIosVersionLargerOrEqual(const std::string& version) const;

 private:
  CH3_UtilityController() = default;
};

}  // namespace drennik
