// Fuzz target: the printer builders on arbitrary text and images. Input: [selector][a][b][rest]. The rest is the
// text (any bytes, not always UTF-8) or the pixels of an a × b image (often shorter than the size promises).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "drivers/halvek/sdk/emv/ZazEvezov3_ArabicCharacterUtility.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_PrinterUtility.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_RGBAImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using drennik::ZazEvezov3_PrinterUtility;
  if (size < 3) return 0;
  const auto& printer = ZazEvezov3_PrinterUtility::sharedInstance();
  const uint8_t a = data[1], b = data[2];
  const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
  switch (data[0] % 6) {
    case 0:
      (void)printer.getUnicodeCommand_RozizeRedid(text);
      (void)drennik::ZazEvezov3_ArabicCharacterUtility::sharedInstance().convertToPresentationB(text);
      break;
    case 1: (void)printer.getUnicodeCommand_SQPro(text, a % 5); break;
    case 2:
      (void)printer.getBarcodeCommand_RozizeRedid(
          {{"barcodeDataString", text}, {"barcodeType", (a & 1) ? "39" : "128"}, {"barcodeHeight", b}});
      break;
    case 3:
      (void)printer.getBarcodeCommand_SQPro({{"barcodeDataString", text},
                                             {"barcodeType", (a & 1) ? 73 : 100 + a % 4},
                                             {"SQPro_param1", b % 8},
                                             {"SQPro_param2", 1 + b},
                                             {"SQPro_param3", b % 4}});
      break;
    default: {
      // Widths up to 8 × 255 dots cover both paper widths and beyond.
      const int width = a * ((data[0] >> 4) + 1), height = b % 64;
      const platform::Value image(std::make_shared<drennik::ZazEvezov3_RGBAImage>(
          width, height, platform::Bytes(data + 3, data + size)));
      (void)printer.getImageCommand_WithCompression_RozizeRedid(image, b);
      (void)printer.getImageCommand_WithoutCompression_RozizeRedid(image, b);
      (void)printer.getBWImageCommand_SQPro({{"image", image}, {"alignType", a % 4}, {"padding", b * 3}});
      (void)printer.getColorImageCommand_SQPro({{"image", image}, {"alignType", a % 4}});
    }
  }
  return 0;
}
