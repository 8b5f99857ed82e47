/*
 * A status is a bare number in a struct, with named constants for 0 to 9 compared by value; a
 * number outside that range can be held and equals none of them.
 */
#pragma once
// Status of a card-reader sale reported to the application.
#include "gateway_client/TelvoraExport.h"
#include <cstdint>

struct TELVORA_EXPORT CoreStatus {
  // Zero is also waitingForSwipe, so a default-constructed status compares equal to that constant.
  uint64_t value = 0;

  // Declared only, since the struct is incomplete inside its own body; the inline constexpr
  // definitions below give all including sources one shared object.
  static const CoreStatus waitingForSwipe;
  static const CoreStatus transactionTimeout;
  static const CoreStatus swipeCompleted;
  static const CoreStatus transactionSuccessful;
  static const CoreStatus transactionFailed;
  static const CoreStatus swiperDisconnected;
  static const CoreStatus transactionCancelled;
  static const CoreStatus cardReaderNotConnected;
  static const CoreStatus swiperUnResponsive;
  static const CoreStatus transactionProcessing;

  friend bool operator==(const CoreStatus&, const CoreStatus&) = default;
};

inline constexpr CoreStatus CoreStatus::waitingForSwipe{0};
inline constexpr CoreStatus CoreStatus::transactionTimeout{1};
inline constexpr CoreStatus CoreStatus::swipeCompleted{2};
inline constexpr CoreStatus CoreStatus::transactionSuccessful{3};
inline constexpr CoreStatus CoreStatus::transactionFailed{4};
inline constexpr CoreStatus CoreStatus::swiperDisconnected{5};
inline constexpr CoreStatus CoreStatus::transactionCancelled{6};
inline constexpr CoreStatus CoreStatus::cardReaderNotConnected{7};
inline constexpr CoreStatus CoreStatus::swiperUnResponsive{8};
inline constexpr CoreStatus CoreStatus::transactionProcessing{9};
