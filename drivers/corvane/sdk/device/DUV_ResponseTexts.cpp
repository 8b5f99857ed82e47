// Lookups in the bundle's text tables. Matching is by prefix of the upper-cased line, so "1" also matches a line
// for 10 to 19 that comes first; the tables are written with that in mind.
#include "drivers/corvane/sdk/device/DUV_ResponseTexts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "drivers/corvane/sdk/DUVUtility.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceTypes.h"

namespace morvask::duv {

namespace {

constexpr const char* kRevoCodesBase = "grsiStatusCodes";
constexpr const char* kCodesBase = "errors";
constexpr const char* kLanguageSuffix = "-EN";
constexpr const char* kCodesType = "err";
constexpr const char* kMessagesBase = "KernelLCD";
constexpr const char* kMessagesType = "kmsg";
constexpr const char* kVersionBase = "ResourceVersion";
constexpr const char* kVersionType = "txt";
constexpr int64_t kMaxCode = 0xFFFF;
constexpr int32_t kMaxMessage = 34;
constexpr size_t kMessageFields = 5;

// The last file of the type (in name order) whose name without the extension begins with the prefix.
std::optional<std::string> tableFile(const std::string& prefix, const std::string& type) {
  const auto bundle = DUVUtility::frameworkBundle();
  if (!bundle) return std::nullopt;
  std::error_code ec;
  std::vector<std::string> names;
  // With the error code passed, a directory that cannot be opened gives an empty loop instead of
  // an exception, and the caller sees it as a missing file.
  for (const auto& entry : std::filesystem::directory_iterator(*bundle, ec)) {
    const auto& path = entry.path();
    if (path.extension() != "." + type) continue;
    if (path.stem().string().rfind(prefix, 0) == 0) names.push_back(path.string());
  }
  if (names.empty()) return std::nullopt;
  std::sort(names.begin(), names.end());
  // The order is plain byte order of the whole path, so "errors-EN2.err" is taken over
  // "errors-EN.err", because '.' sorts before '2'.
  return names.back();
}

// The whole file; "" when it is missing or unreadable.
std::string readAll(const std::optional<std::string>& path) {
  if (!path) return {};
  std::ifstream in(*path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return in ? text.str() : std::string();
}

std::vector<std::string> split(const std::string& text, char at) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // Empty pieces are kept so that column numbers stay true: "a", tab, tab, "b" gives three pieces.
  // The tail is added after the loop, so the result always has at least one piece.
  for (size_t p; (p = text.find(at, start)) != std::string::npos; start = p + 1) pieces.push_back(text.substr(start, p - start));
  pieces.push_back(text.substr(start));
  return pieces;
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Only the line is upper-cased, so the key has to be upper case or digits already. Searching
// backwards from position 0 tests the start of the line and nothing further.
bool startsWith(const std::string& line, const std::string& key) { return upper(line).rfind(key, 0) == 0; }

bool usesRevoCodes(int32_t type) { return isRevoType(type); }

}  // namespace

std::string getResponseCodeString(int64_t code, int32_t deviceType) {
  if (code < 0 || code > kMaxCode) return kTextNotDefined;
  const std::string base = usesRevoCodes(deviceType) ? kRevoCodesBase : kCodesBase;
  const std::string text = readAll(tableFile(base + kLanguageSuffix, kCodesType));
  if (text.empty()) return kTextNoFile;
  // Four hex digits and the terminator fit because the code was limited to FFFF above.
  char key[8];
  std::snprintf(key, sizeof key, "%04X", static_cast<unsigned>(code));
  for (const auto& line : split(text, '\n')) {
    if (!startsWith(line, key)) continue;
    const auto fields = split(line, '\t');
    // A matching line counts only with exactly two columns; otherwise the search goes on to later
    // lines.
    if (fields.size() == 2) return fields[1];
  }
  return kTextNoEntry;
}

std::string getResponseCodeStringData(std::span<const uint8_t> code, int32_t deviceType) {
  if (code.empty()) return {};
  // A single byte 0A is looked up as "000A". Bytes after the second are ignored, so 12 34 56 gives
  // "1234".
  const int64_t value = code.size() == 1 ? code[0] : (code[0] << 8) | code[1];
  return getResponseCodeString(value, deviceType);
}

std::string getResponseCodeStringFromInt(int32_t code, int32_t deviceType) {
  // The zero high byte keeps the lookup within 0000 to 00FF: -1 is looked up as "00FF" and 0x1234
  // as "0034".
  const uint8_t bytes[2] = {0x00, static_cast<uint8_t>(code & 0xFF)};
  return getResponseCodeStringData(bytes, deviceType);
}

std::vector<std::string> getLCDMessage(int32_t number) {
  if (number < 0 || number > kMaxMessage) return {kTextNotDefined};
  const std::string text = readAll(tableFile(kMessagesBase, kMessagesType));
  if (text.empty()) return {kTextNoFile};
  // The key is decimal without padding, unlike the four hex digits of the status codes.
  const std::string key = std::to_string(number);
  for (const auto& line : split(text, '\n')) {
    if (!startsWith(line, key)) continue;
    const auto fields = split(line, '\t');
    std::vector<std::string> texts;
    // Column 0 holds the number that was matched and is skipped. At most five texts are taken, and
    // a line with fewer columns gives a shorter list, even an empty one, so callers must check the
    // size before indexing.
    for (size_t i = 1; i <= kMessageFields && i < fields.size(); ++i) texts.push_back(fields[i]);
    return texts;
  }
  return {kTextNoEntry};
}

std::optional<std::string> getResourceBundleVersion() {
  const auto path = tableFile(kVersionBase, kVersionType);
  if (!path) return std::nullopt;
  // A file that is found but cannot be read gives an empty string, while a missing one gives
  // nothing.
  return readAll(path);
}

}  // namespace morvask::duv

namespace morvask {

// The device type is read at the time of the call, so the same code can give another text after a
// different reader becomes current.
std::string DUV_Device::getResponseCodeString(int64_t code) const {
  return duv::getResponseCodeString(code, getCurrentDevice());
}
std::string DUV_Device::getResponseCodeStringData(std::span<const uint8_t> code) const {
  return duv::getResponseCodeStringData(code, getCurrentDevice());
}
std::string DUV_Device::getResponseCodeStringFromInt(int32_t code) const {
  return duv::getResponseCodeStringFromInt(code, getCurrentDevice());
}
// The duv:: prefix is needed: without it the name would find this member again and the call would
// recurse without end.
std::vector<std::string> DUV_Device::getLCDMessage(int32_t number) const { return duv::getLCDMessage(number); }
std::optional<std::string> DUV_Device::getResourceBundleVersion() { return duv::getResourceBundleVersion(); }

}  // namespace morvask
