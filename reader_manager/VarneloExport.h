#pragma once
// Marks the classes and functions Varnelo exports; everything else in the library is hidden.
#if defined(__GNUC__) || defined(__clang__)
#define VARNELO_EXPORT __attribute__((visibility("default")))
#else
#define VARNELO_EXPORT
#endif
