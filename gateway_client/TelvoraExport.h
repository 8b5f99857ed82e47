#pragma once
// Marks the classes and functions Telvora exports; everything else in the library is hidden.
#if defined(__GNUC__) || defined(__clang__)
#define TELVORA_EXPORT __attribute__((visibility("default")))
#else
#define TELVORA_EXPORT
#endif
