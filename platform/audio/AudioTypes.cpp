/*
 * Supplies the fixed stream formats and converts ports and routes to and from the dictionary form
 * used in notifications. A route is converted by converting its ports one by one, and the two
 * directions share their key names, so a route written by toValue() reads back equal. Reading is
 * strict about structure but lenient about labels.
 */
#include "platform/audio/AudioTypes.h"

#include <algorithm>

namespace platform::audio {

// The initialisers follow the field order: rate, channels, bits, signed, big-endian.
// bytesPerFrame() is 4 here (2 channels of 2 bytes), 2 for recordedFormat() and 1 for
// queueRecorderFormat().
StreamFormat playedFormat() { return StreamFormat{44100.0, 2, 16, true, true}; }
StreamFormat recordedFormat() { return StreamFormat{44100.0, 1, 16, true, false}; }
StreamFormat queueRecorderFormat() { return StreamFormat{48000.0, 1, 8, false, false}; }

Value PortDescription::toValue() const {
  return Dictionary{{"portType", portType}, {"portName", portName}, {"UID", uid}};
}

// Only portType is required, since hasInput() and hasOutput() match on it; a missing name or UID
// becomes an empty string.
std::optional<PortDescription> PortDescription::fromValue(const Value& v) {
  const auto* d = v.dictionaryValue();
  if (d == nullptr) return std::nullopt;
  auto type = stringFor(*d, "portType");
  if (!type) return std::nullopt;
  return PortDescription{*type, stringFor(*d, "portName").value_or(""), stringFor(*d, "UID").value_or("")};
}

bool RouteDescription::hasOutput(std::string_view portType) const {
  return std::any_of(outputs.begin(), outputs.end(), [&](const PortDescription& p) { return p.portType == portType; });
}

bool RouteDescription::hasInput(std::string_view portType) const {
  return std::any_of(inputs.begin(), inputs.end(), [&](const PortDescription& p) { return p.portType == portType; });
}

namespace {
Array portsToArray(const std::vector<PortDescription>& ports) {
  Array a;
  for (const auto& p : ports) a.push_back(p.toValue());
  return a;
}

// An empty array is fine, a missing one is not. On failure `out` may already hold the ports before
// the bad one, so the caller has to discard it.
bool portsFromArray(const Array* a, std::vector<PortDescription>& out) {
  if (a == nullptr) return false;
  for (const auto& item : *a) {
    auto p = PortDescription::fromValue(item);
    if (!p) return false;
    out.push_back(*p);
  }
  return true;
}
}  // namespace

Value RouteDescription::toValue() const {
  return Dictionary{{"name", name}, {"inputs", portsToArray(inputs)}, {"outputs", portsToArray(outputs)}};
}

std::optional<RouteDescription> RouteDescription::fromValue(const Value& v) {
  const auto* d = v.dictionaryValue();
  if (d == nullptr) return std::nullopt;
  RouteDescription r;
  r.name = stringFor(*d, "name").value_or("");
  // Both lists must be present, even if empty; one bad port rejects the whole route, and the
  // partly filled r is dropped.
  if (!portsFromArray(arrayFor(*d, "inputs"), r.inputs) || !portsFromArray(arrayFor(*d, "outputs"), r.outputs)) {
    return std::nullopt;
  }
  return r;
}

}  // namespace platform::audio
