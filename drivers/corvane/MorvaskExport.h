#pragma once
// Marks the classes and functions Morvask exports; everything else in the library is hidden.
#if defined(__GNUC__) || defined(__clang__)
#define MORVASK_EXPORT __attribute__((visibility("default")))
#else
#define MORVASK_EXPORT
#endif
