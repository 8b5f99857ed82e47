/*
 * Gives the RGBA image the class name it reports as a platform::Object.
 */
#include "drivers/halvek/sdk/emv/ZazEvezov3_RGBAImage.h"

namespace drennik {

std::string ZazEvezov3_RGBAImage::className() const { return "ZazEvezov3_RGBAImage"; }

}  // namespace drennik
