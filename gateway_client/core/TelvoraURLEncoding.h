#pragma once
// Percent-encoding (RFC 3986, section 2.1) of untrusted text placed in request URLs and headers.
#include <string>
#include <string_view>

namespace telvora_core {

// A search value: everything but ASCII letters, digits and ! $ ' ( ) * + , - . : ; [ ] _ ~ becomes %XX of its
// UTF-8 bytes. "&" and "=" are encoded too, so a value cannot start another search condition.
std::string percentEncodeSearchValue(std::string_view value);

// A record identifier placed as one path segment: only RFC 3986 "pchar" characters pass, so "/", "?", "#", "%"
// and blanks cannot reach another segment, the query or the fragment; "." and ".." have their dots escaped so that
// they are not taken as dot segments.
std::string percentEncodePathSegment(std::string_view segment);

// True when the text holds CR, LF or NUL, which would split or truncate an HTTP header.
bool containsHeaderBreak(std::string_view text);

}  // namespace telvora_core
