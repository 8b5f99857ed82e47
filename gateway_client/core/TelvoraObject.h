#pragma once
// Root of the gateway client's service objects (facade, reader transaction manager, journal, result records):
// each can describe itself for the console the way the platform's root object does ("<TelvoraMaster: 0x...>").
#include "gateway_client/TelvoraExport.h"
#include <string>

class TELVORA_EXPORT TelvoraObject {
 public:
  virtual ~TelvoraObject() = default;
  // "<" class name ": 0x" address ">", unless a class gives a text of its own.
  virtual std::string description() const;
};
