// Arbitrary bytes, as bytes and as hexadecimal text, through the TLV codec's decoders and filter.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_TlvCodec.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using drennik::CH3_TlvCodec;
  const std::span<const uint8_t> input(data, size);
  (void)CH3_TlvCodec::convertTlvDataToDict(input);
  (void)CH3_TlvCodec::convertTlvUnsignedCharDataToDict(data, static_cast<int32_t>(size), 1);
  const std::string hex = drennik::CH3_bytesToHex(input);
  (void)CH3_TlvCodec::decodeTlv(hex);
  (void)CH3_TlvCodec::decodeTlv_AID(hex);
  (void)CH3_TlvCodec::convertTlvHexStringToArrayOfDict(hex);
  (void)CH3_TlvCodec::filterTlv(hex, {"9F02", "5A", "DF8279"});
  // The raw bytes as text too: odd lengths and non-hexadecimal characters.
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)CH3_TlvCodec::decodeTlv(text);
  (void)CH3_TlvCodec::convertTlvHexStringToArrayOfDict(text);
  const auto& util = drennik::CH3_UtilityController::sharedController();
  (void)util.decodeTagsString(hex);
  (void)util.decodeTag95(hex);
  (void)util.decodeTag9B(text);
  (void)drennik::CH3_UtilityController::decodeTlv_TemplateTag61(text);
  (void)util.removePKCS7Padding(text);
  return 0;
}
