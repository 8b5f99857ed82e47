/*
 * Builds an object's default console text from its run-time class name and its address, falling
 * back to the raw type name when demangling fails.
 */
#include "gateway_client/core/TelvoraObject.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

std::string TelvoraObject::description() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  // __cxa_demangle returns a malloc'ed buffer, so std::free must release it.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
  // The bare class name, as the application knows it.
  if (auto pos = name.rfind("::"); pos != std::string::npos) name = name.substr(pos + 2);
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return "<" + name + ": " + address + ">";
}
