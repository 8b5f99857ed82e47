// The reader's display and PIN requests (ReVOdank2 61-01 and 61-02): fields from the data at position 14.
#include <cstdio>

#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/device/DUV_Dispatcher.h"
#include "drivers/corvane/sdk/device/DUV_DispatcherCursor.h"
#include "drivers/corvane/sdk/device/DUV_DispatcherState.h"
#include "drivers/corvane/sdk/device/DUV_ResponseTexts.h"

namespace morvask::duv {

namespace {

constexpr uint8_t kModeNoItems = 0x10;  // a display mode that carries no lines
// Bit 7 of an item's first byte picks its form: set, the item is three bytes (this one, the
// message number and one that is skipped); clear, it is text that runs to a separator or the end
// of the list.
constexpr uint8_t kMessageReference = 0x80;
constexpr uint8_t kLineSeparator = 0x1C;

// Which column of a kernel display message a language code's second letter picks (English, French, Spanish,
// Chinese); any other letter gives an empty line.
int languageColumn(char letter) {
  switch (letter) {
    case 'N': return 1;
    case 'R': return 2;
    case 'S': return 3;
    case 'H': return 4;
    default: return -1;
  }
}

// The items of a display request; nothing when an item runs past the list.
std::optional<std::vector<std::string>> displayLines(std::span<const uint8_t> list, const std::string& lang) {
  std::vector<std::string> lines;
  DUVByteReader r(list);
  const int column = lang.size() >= 2 ? languageColumn(lang[1]) : -1;
  while (!r.atEnd()) {
    const uint8_t first = *r.u8();
    if (first & kMessageReference) {
      const auto number = r.u8();
      if (!number || !skip(r, 1)) return std::nullopt;
      // With no known language the reference still yields an empty line; a message with too few
      // columns, below, adds no line at all.
      if (column < 0) {
        lines.emplace_back();
        continue;
      }
      const auto texts = getLCDMessage(*number);
      if (texts.size() > static_cast<size_t>(column)) lines.push_back(texts[static_cast<size_t>(column)]);
      continue;
    }
    std::string text;
    while (!r.atEnd()) {
      const uint8_t c = *r.u8();
      if (c == kLineSeparator) break;
      text.push_back(static_cast<char>(c));
    }
    // The item 01 59 45 53 1C gives "1: YES"; an item with a number but no text is left out.
    if (!text.empty()) {
      char prefix[16];
      std::snprintf(prefix, sizeof prefix, "%i: ", first);
      lines.push_back(prefix + text);
    }
  }
  return lines;
}

}  // namespace

Dispatcher::Next Dispatcher::displayRequest() {
  auto r = cursorAt(block_, kRevoDataOffset);
  if (!r) return Next::Stop;
  const auto mode = r->u8();
  const auto hasTimeout = r->u8();
  if (!mode || !hasTimeout || !skip(*r, 1)) return Next::Stop;
  std::optional<uint16_t> timeout;
  // The two timeout bytes are there only when the flag is non-zero; reading them regardless would
  // shift the language and the list length by two.
  if (*hasTimeout != 0 && !(timeout = readLE16(*r))) return Next::Stop;
  if (!skip(*r, 2)) return Next::Stop;
  const auto lang = r->take(2);
  const auto listLength = readLE16(*r);
  if (!lang || !listLength) return Next::Stop;
  const std::string language = asciiText(*lang);
  {
    // Stored before the list is read, so a request whose list is cut short still changes the state
    // although the delegate hears nothing. Without a timeout the earlier value stays. The lock is
    // released before the delegate is called.
    auto& st = dispatcherState();
    platform::MutexLock lock(st.mutex);
    st.lcdDisplayMode = *mode;
    if (timeout) st.lcdTimeoutValue = *timeout;
    st.lcdLang = language;
  }
  std::vector<std::string> lines;
  if (*mode != kModeNoItems) {
    const auto list = r->take(*listLength);
    if (!list) return Next::Stop;
    auto read = displayLines(*list, language);
    if (!read) return Next::Stop;
    lines = std::move(*read);
  }
  if (auto d = device_.delegate()) d->lcdDisplay(*mode, lines);
  return Next::Stop;
}

Dispatcher::Next Dispatcher::pinRequest() {
  auto r = cursorAt(block_, kRevoDataOffset);
  if (!r) return Next::Stop;
  const auto mode = r->u8();
  if (!mode) return Next::Stop;
  // In mode 0 nothing after the mode byte is read, and the delegate gets empty values.
  if (*mode == 0) {
    if (auto d = device_.delegate()) d->pinRequest(0, std::nullopt, std::nullopt, 0, 0, "");
    return Next::Stop;
  }
  std::optional<Bytes> key;
  std::optional<Bytes> pan;
  if (*mode == 1 || *mode == 2) {
    // Each read is tried only if the one before it worked, so the test of panBytes covers both
    // lengths and both fields. A length of 0 is accepted and leaves the key or PAN unset rather
    // than empty.
    const auto keyLength = readLE16(*r);
    const auto keyBytes = keyLength ? r->take(*keyLength) : std::nullopt;
    const auto panLength = keyBytes ? readLE16(*r) : std::nullopt;
    const auto panBytes = panLength ? r->take(*panLength) : std::nullopt;
    if (!panBytes) return Next::Stop;
    if (!keyBytes->empty()) key = Bytes(keyBytes->begin(), keyBytes->end());
    if (!panBytes->empty()) pan = Bytes(panBytes->begin(), panBytes->end());
  }
  std::optional<uint8_t> startTO;
  std::optional<uint8_t> intervalTO;
  std::optional<std::span<const uint8_t>> language;
  // The tail is ten bytes: two skipped, startTO, two skipped, intervalTO, two skipped, two
  // language letters. The language is set only when everything before it was read, so its test
  // also covers the two values dereferenced below.
  if (skip(*r, 2)) startTO = r->u8();
  if (startTO && skip(*r, 2)) intervalTO = r->u8();
  if (intervalTO && skip(*r, 2)) language = r->take(2);
  if (!language) return Next::Stop;
  if (auto d = device_.delegate()) d->pinRequest(*mode, key, pan, *startTO, *intervalTO, asciiText(*language));
  return Next::Stop;
}

}  // namespace morvask::duv
