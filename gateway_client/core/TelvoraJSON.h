#pragma once
// Declarations only: the JSON value a record encodes into, and the decoder a record is read from. Their
// definitions stay out of the public headers, so an application using the records does not compile against the
// JSON library.
class TelvoraJSON;

namespace platform::json {
class Decoder;
}  // namespace platform::json
