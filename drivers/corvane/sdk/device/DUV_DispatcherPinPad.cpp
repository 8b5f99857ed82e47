// PIN pad answers (pending events 12, 13, 14, 15, 16, 19): a ReVOdank2 answer on device type 16 (status at 14,
// data length at 12-13, data from 15), a legacy answer on the others (length at 1-2, data from 3).
#include <array>

#include "drivers/corvane/sdk/DUVUtility.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/device/DUV_Dispatcher.h"
#include "drivers/corvane/sdk/device/DUV_DispatcherCursor.h"

namespace morvask::duv {

namespace {

// Events passed to pinpadData.
constexpr int32_t kPadPinBlock = 0x0C;
constexpr int32_t kPadNumeric = 0x0D;
constexpr int32_t kPadAmount = 0x0E;
constexpr int32_t kPadCardAccount = 0x0F;
constexpr int32_t kPadEncryptedData = 0x10;
constexpr int32_t kPadFunctionKey = 0x13;
constexpr int32_t kPadPinLengthUnknown = 0x14;
constexpr int32_t kPadStatusOther = 0x0B;
constexpr size_t kKsnSize = 10;
constexpr size_t kLegacyEntryOffset = 4;
constexpr size_t kLegacyTrailer = 3;  // LRC, SUM, ETX

// A reader status in place of an entry.
int32_t statusEvent(uint8_t status) {
  switch (status) {
    case 1: case 2: return 0x11;
    case 3: return 0x14;
    case 4: return 0x15;
    case 5: return 0x16;
    case 6: return 0x17;
    case 7: return 0x18;
    default: return kPadStatusOther;
  }
}

struct PinLayout {
  uint16_t length;    // declared data length that selects the layout
  size_t pinAt;       // 0: no PIN block
  size_t pinChars;
  size_t ksnAt;       // 0: no key serial number
  size_t ksnChars;
};
// Type 16 answers: by the data length.
constexpr std::array<PinLayout, 3> kRevoPinLayouts = {{
    {0x39, 39, 32, 15, 24},
    {0x25, 35, 16, 15, 20},
    {0x11, 0, 0, 15, 10},
}};
// Legacy answers: by the legacy length.
constexpr std::array<PinLayout, 2> kLegacyPinLayouts = {{
    {0x25, 24, 16, 4, 20},
    {0x11, 4, 16, 0, 0},
}};

// Hex characters at a position turned into bytes; nothing when they run past the block.
std::optional<platform::Bytes> hexChars(std::span<const uint8_t> block, size_t at, size_t count) {
  auto r = cursorAt(block, at);
  const auto chars = r ? r->take(count) : std::nullopt;
  if (!chars) return std::nullopt;
  return DUVUtility::extendedHextoHex(*chars).value_or(platform::Bytes{});
}

}  // namespace

Dispatcher::Next Dispatcher::pinPad() {
  const int32_t event = device_.eventType();
  if (device_.checkPinPad(block_)) {
    device_.setEventType(kEventNone);
    return Next::Stop;
  }
  device_.setEventType(kEventNone);
  auto d = device_.delegate();
  if (!d) return Next::Stop;
  const std::span<const uint8_t> block(block_);
  const bool revo = type_ == 16;
  // Type 16: a non-zero byte 14 is a status, not an entry.
  if (revo && event != kEventCardAccountEntry && event != kEventEncryptedDataEntry) {
    if (block.size() <= kRevoDataOffset) return Next::Stop;
    if (const uint8_t status = block[kRevoDataOffset]; status != 0) {
      d->pinpadData({}, std::nullopt, statusEvent(status));
      return Next::Stop;
    }
  }
  // The entry of a type-16 answer runs to the end of its data field (data length less the status byte).
  const auto revoEntry = [&]() -> std::optional<std::span<const uint8_t>> {
    auto r = cursorAt(block, 12);
    const auto length = r ? readBE16(*r) : std::nullopt;
    if (!length || *length == 0 || !skip(*r, 1)) return std::nullopt;
    return r->take(*length - 1u);
  };

  switch (event) {
    case kEventPinEntry: {
      std::optional<uint16_t> length;
      if (revo) {
        auto r = cursorAt(block, 12);
        if (r) length = readBE16(*r);
      } else {
        auto r = cursorAt(block, 1);
        if (r) length = readLE16(*r);
      }
      if (!length) return Next::Stop;
      const auto& layouts = revo ? std::span<const PinLayout>(kRevoPinLayouts) : std::span<const PinLayout>(kLegacyPinLayouts);
      for (const PinLayout& l : layouts) {
        if (l.length != *length) continue;
        std::optional<Bytes> pin = Bytes{};
        std::optional<Bytes> ksn;
        if (l.pinAt && !(pin = hexChars(block, l.pinAt, l.pinChars))) return Next::Stop;
        if (l.ksnAt && !(ksn = hexChars(block, l.ksnAt, l.ksnChars))) return Next::Stop;
        d->pinpadData(*pin, ksn, kPadPinBlock);
        return Next::Stop;
      }
      if (!revo) d->pinpadData({}, std::nullopt, kPadPinLengthUnknown);
      return Next::Stop;
    }
    case kEventNumericEntry:
    case kEventAmountEntry: {
      const int32_t padEvent = event == kEventNumericEntry ? kPadNumeric : kPadAmount;
      if (revo) {
        const auto entry = revoEntry();
        if (!entry) return Next::Stop;
        d->pinpadData(DUVUtility::extendedHextoHex(*entry).value_or(Bytes{}), std::nullopt, padEvent);
        return Next::Stop;
      }
      if (block.size() <= 4) return Next::Stop;
      // The count is of hex characters of the block, from character 10 (byte 5).
      const std::string text = DUVUtility::hexToString(block, 10, block[4]);
      d->pinpadData(Bytes(text.begin(), text.end()), std::nullopt, padEvent);
      return Next::Stop;
    }
    case kEventFunctionKey: {
      if (revo) {
        const auto entry = revoEntry();
        if (entry) d->pinpadData(Bytes(entry->begin(), entry->end()), std::nullopt, kPadFunctionKey);
        return Next::Stop;
      }
      if (block.size() < kLegacyEntryOffset + kLegacyTrailer) return Next::Stop;
      d->pinpadData(Bytes(block.begin() + kLegacyEntryOffset, block.end() - kLegacyTrailer), std::nullopt,
                    kPadFunctionKey);
      return Next::Stop;
    }
    default: {  // card account and encrypted data: length (4-5), data from 6, then the key serial number
      auto r = cursorAt(block, 4);
      const auto length = r ? readBE16(*r) : std::nullopt;
      const auto data = length ? r->take(*length) : std::nullopt;
      const auto ksn = data ? r->take(kKsnSize) : std::nullopt;
      if (!ksn) return Next::Stop;
      d->pinpadData(Bytes(data->begin(), data->end()), Bytes(ksn->begin(), ksn->end()),
                    event == kEventCardAccountEntry ? kPadCardAccount : kPadEncryptedData);
      return Next::Stop;
    }
  }
}

}  // namespace morvask::duv
