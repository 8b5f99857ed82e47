/*
 * Finds a prompt in two independent steps: one picks a file in the resource bundle and returns its
 * raw text, the other cuts one message's hex out of such text and decodes it. No state is kept
 * between calls, so each lookup reads the file again. The XML is searched as plain text, not
 * parsed.
 */
#include "drivers/corvane/sdk/device/DUV_PromptFiles.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "drivers/corvane/sdk/DUVUtility.h"

namespace morvask::duv {

namespace {

constexpr std::string_view kItem = "<Item>";
constexpr std::string_view kSecureOpen = "<SecureData>";
constexpr std::string_view kSecureClose = "</SecureData>";
constexpr std::string_view kXmlExtension = ".xml";

// The cast keeps bytes above 0x7F, such as a BOM's, from reaching std::isalnum as negative values,
// which is undefined.
bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::optional<platform::Bytes> promptFromXml(std::string_view xml, int32_t messageID) {
  // Trimmed of anything but letters and digits at both ends, as the files may carry a BOM or blank lines.
  while (!xml.empty() && !isAlnum(xml.front())) xml.remove_prefix(1);
  while (!xml.empty() && !isAlnum(xml.back())) xml.remove_suffix(1);
  // The tags are part of the search text, so message 1 does not match "<ID>12</ID>".
  const std::string id = "<ID>" + std::to_string(messageID) + "</ID>";
  size_t start = 0;
  while (start <= xml.size()) {
    const size_t next = xml.find(kItem, start);
    // The first part is whatever precedes the first separator; the trim cuts a leading "<Item>" to
    // "Item>", so that item is still searched here.
    const std::string_view part = xml.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    const size_t open = part.find(kSecureOpen);
    const size_t close = part.find(kSecureClose);
    if (part.find(id) != std::string_view::npos && open != std::string_view::npos && close != std::string_view::npos) {
      const size_t from = open + kSecureOpen.size();
      // A closing tag ahead of the opening one ends the whole search; an item lacking either tag
      // is merely passed over.
      if (close < from) return std::nullopt;
      return DUVUtility::hexToData(part.substr(from, close - from));
    }
    if (next == std::string_view::npos) break;
    start = next + kItem.size();
  }
  return std::nullopt;
}

std::optional<std::string> promptFileText(bool (*matches)(std::string_view name, const std::string& key),
                                          const std::string& key) {
  const auto bundle = DUVUtility::frameworkBundle();
  if (!bundle) return std::nullopt;
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(*bundle, ec)) {
    const auto& path = entry.path();
    if (path.extension() == kXmlExtension && matches(path.stem().string(), key)) files.push_back(path);
  }
  if (files.empty()) return std::nullopt;
  // Directory iteration has no set order, so sorting makes the choice repeatable.
  std::sort(files.begin(), files.end());
  std::ifstream in(files.back(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string contents = text.str();
  // A file that could not be opened also ends up here, as empty text.
  if (contents.empty()) return std::nullopt;
  return contents;
}

}  // namespace morvask::duv
