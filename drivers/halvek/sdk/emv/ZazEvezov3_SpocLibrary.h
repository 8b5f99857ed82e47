#pragma once
// The secure-PIN-on-glass library as the SDK sees it: an application-supplied object that answers one exchange
// of integer-keyed dictionaries. It travels inside exchange dictionaries as an object value.
#include <string>

#include "drivers/halvek/DrennikExport.h"
#include "platform/Value.h"

namespace drennik {

class DRENNIK_EXPORT ZazEvezov3_SpocLibrary : public platform::Object {
 public:
  ~ZazEvezov3_SpocLibrary() override;
  // Whether the library answers genericDataExchange_HVDevice; without it every exchange answers nothing.
  virtual bool implementsGenericDataExchange_HVDevice() const { return true; }
  // `envelope` is {8775000: message type, 8775001: data}. An answer that is not an exchange dictionary counts as
  // no answer.
  virtual platform::Value genericDataExchange_HVDevice(const platform::ExchangeDictionary& envelope) = 0;
  std::string className() const override { return "ZazEvezov3_SpocLibrary"; }
};

}  // namespace drennik
