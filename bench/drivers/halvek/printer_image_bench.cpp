// Printer image commands for a full-width receipt image: 384 × 1000 dots, half black in stripes, so every row has
// runs of both colours.
#include <benchmark/benchmark.h>

#include <memory>

#include "drivers/halvek/sdk/emv/ZazEvezov3_PrinterUtility.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_RGBAImage.h"

namespace {

using drennik::ZazEvezov3_PrinterUtility;
using drennik::ZazEvezov3_RGBAImage;

// Builds one striped RGBA image and times turning it into a printer command, with and without
// compression. Both benchmarks create the image before their loop and pass the same second
// argument, 150, so their times differ only by the method called.
platform::Value receiptImage() {
  constexpr int kWidth = 384, kHeight = 1000;
  // Four bytes a pixel, 1,536,000 in all.
  platform::Bytes pixels(static_cast<size_t>(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Stripes are 7 dots wide and swap colour every 5 rows: at y = 0, x = 0 gives 0 (black) and
      // x = 7 gives 1 (white); at y = 5, x = 7 gives 2, black again.
      const uint8_t level = ((x / 7 + y / 5) % 2 == 0) ? 0 : 255;
      uint8_t* px = &pixels[(static_cast<size_t>(y) * kWidth + x) * 4];
      px[0] = px[1] = px[2] = level;
      px[3] = 255;
    }
  }
  return platform::Value(std::make_shared<ZazEvezov3_RGBAImage>(kWidth, kHeight, std::move(pixels)));
}

void BM_RozizeRedidImage_Compressed(benchmark::State& state) {
  const platform::Value image = receiptImage();
  for (auto _ : state) {
    auto command = ZazEvezov3_PrinterUtility::sharedInstance().getImageCommand_WithCompression_RozizeRedid(image, 150);
    benchmark::DoNotOptimize(command);
  }
}
BENCHMARK(BM_RozizeRedidImage_Compressed)->Unit(benchmark::kMillisecond);

void BM_RozizeRedidImage_Uncompressed(benchmark::State& state) {
  const platform::Value image = receiptImage();
  for (auto _ : state) {
    auto command =
        ZazEvezov3_PrinterUtility::sharedInstance().getImageCommand_WithoutCompression_RozizeRedid(image, 150);
    benchmark::DoNotOptimize(command);
  }
}
BENCHMARK(BM_RozizeRedidImage_Uncompressed)->Unit(benchmark::kMillisecond);

}  // namespace
