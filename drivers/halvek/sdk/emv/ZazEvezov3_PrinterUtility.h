#pragma once
// Printer command bytes for the two HALVEK printer families: RozizeRedid (printers built into readers) and ZE Rov
// (stand-alone printers). Each builder answers the command as upper-case hexadecimal text, or an error and empty
// text; the controller reports the error. Stateless.
#include <optional>
#include <string>

#include "drivers/halvek/DrennikExport.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommandError.h"
#include "platform/Value.h"

namespace drennik {

// A builder's answer. `command` is empty when `error` is set, except for an image too wide for a RozizeRedid
// printer, which answers its message text as well.
struct DRENNIK_EXPORT ZazEvezov3_PrinterCommand {
  std::string command;
  std::optional<ZazEvezov3_CommandError> error;
};

class DRENNIK_EXPORT ZazEvezov3_PrinterUtility {
 public:
  // RozizeRedid paper width in dots, ZE Rov paper width in dots.
  static constexpr int kRozizeRedidMaxImageWidth = 384;
  static constexpr int kSQProPaperWidth = 576;
  static constexpr int kDefaultBarcodeHeight = 40;
  static constexpr int kDefaultImageThreshold = 150;

  static ZazEvezov3_PrinterUtility& sharedInstance();

  // Barcode dictionary: "barcodeDataString", "barcodeType" ("128" or "39"), "barcodeHeight" (dots, default 40).
  [[nodiscard]] ZazEvezov3_PrinterCommand getBarcodeCommand_RozizeRedid(const platform::Dictionary& input) const;
  // `image` must hold a ZazEvezov3_RGBAImage. The compressed form (one run-length row at a time) is what
  // getBWImageCommand answers.
  [[nodiscard]] ZazEvezov3_PrinterCommand getBWImageCommand_RozizeRedid(const platform::Value& image,
                                                                        int threshold) const;
  [[nodiscard]] ZazEvezov3_PrinterCommand getImageCommand_WithCompression_RozizeRedid(const platform::Value& image,
                                                                                      int threshold) const;
  [[nodiscard]] ZazEvezov3_PrinterCommand getImageCommand_WithoutCompression_RozizeRedid(
      const platform::Value& image, int threshold) const;
  [[nodiscard]] ZazEvezov3_PrinterCommand getUnicodeCommand_RozizeRedid(const std::string& text) const;

  // Font dictionary: "isUnicode", "characterType" (0-1), "width" (0-7), "height" (0-7), "bold", "underline" (0-1).
  [[nodiscard]] ZazEvezov3_PrinterCommand getSelectFontCommand_Generic(const platform::Dictionary& input,
                                                                       bool isSQPro) const;
  // Barcode dictionary: "barcodeDataString", "barcodeType" (number), "SQPro_param1".."SQPro_param3".
  [[nodiscard]] ZazEvezov3_PrinterCommand getBarcodeCommand_SQPro(const platform::Dictionary& input) const;
  // Image dictionary: "image", "alignType" (0 left, 1 centre, 2 right, other: "padding" dots).
  [[nodiscard]] ZazEvezov3_PrinterCommand getBWImageCommand_SQPro(const platform::Dictionary& input) const;
  [[nodiscard]] ZazEvezov3_PrinterCommand getColorImageCommand_SQPro(const platform::Dictionary& input) const;
  // Character set 1 or 2: GB 18030; 3: Big5; any other: Windows-1252.
  [[nodiscard]] ZazEvezov3_PrinterCommand getUnicodeCommand_SQPro(const std::string& text, int charset) const;

  // A Bluetooth classic accessory is connected that is the print-only printer (model "SQR20", or the
  // manufacturer of its Bluetooth module, "IVSK").
  static bool isDuroveZudevAdi();
  // A Bluetooth classic accessory of model "SQR11" is connected.
  static bool isRozizeRedidMFi();

  // The module patterns, as bit text (bar 1, space 0), exposed for their tests.
  static std::optional<std::string> code39Pattern(char c);
  static std::string code128Pattern(int value);  // 0..106 (106: STOP)

 private:
  ZazEvezov3_PrinterUtility() = default;
};

}  // namespace drennik
