/*
 * Gives the delegate interface's virtual destructor its one out-of-line definition.
 */
#include "drivers/halvek/sdk/facade/HVDeviceControllerDelegate.h"

namespace drennik {

HVDeviceControllerDelegate::~HVDeviceControllerDelegate() = default;

}  // namespace drennik
