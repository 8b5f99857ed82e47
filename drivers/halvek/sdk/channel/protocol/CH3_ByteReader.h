#pragma once
// The channel layer's name for the platform's bounded cursor (platform/ByteReader.h): each read yields the bytes
// asked for or nothing, and never moves past the end.
#include "platform/ByteReader.h"

namespace drennik {

using CH3_ByteReader = platform::ByteReader;

}  // namespace drennik
