#pragma once
// Marks the classes and functions the platform library exports; everything else in the library is hidden.
#if defined(__GNUC__) || defined(__clang__)
#define PLATFORM_EXPORT __attribute__((visibility("default")))
#else
#define PLATFORM_EXPORT
#endif
