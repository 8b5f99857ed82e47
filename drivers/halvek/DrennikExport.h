#pragma once
// Marks the classes and functions Drennik exports; everything else in the library is hidden.
#if defined(__GNUC__) || defined(__clang__)
#define DRENNIK_EXPORT __attribute__((visibility("default")))
#else
#define DRENNIK_EXPORT
#endif
