/*
 * Parses one HTTP request from input that may arrive in pieces of any size. feed appends to
 * buffer_ and runs step until a stage can neither consume bytes nor move on; offset_ marks how
 * much has been consumed. parseHead fills in the request line and headers and chooses between a
 * fixed-length and a chunked body. Any status other than NeedMore is final.
 */
#include "tools/server/HttpRequestParser.h"

#include <algorithm>
#include <cstdint>

namespace testsupport {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool isToken(std::string_view s) {
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  // Bytes above 0x7E fail whether char is signed or not: as negative values they miss the lower
  // bound, as large ones the upper.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return c > 0x20 && c < 0x7F && kSeparators.find(c) == std::string_view::npos;
  });
}

// Parses a decimal or hexadecimal size; false on an empty string, a foreign character or a value above limit.
bool parseSize(std::string_view s, int base, std::size_t limit, std::size_t& out) {
  if (s.empty()) return false;
  std::uint64_t value = 0;
  for (char c : s) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return false;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    // Checking after each digit keeps value within limit before the next multiplication, so it
    // cannot wrap as long as limit is at most about a sixteenth of the 64-bit range. out is
    // written only on success.
    if (value > limit) return false;
  }
  out = static_cast<std::size_t>(value);
  return true;
}

}  // namespace

HttpRequestParser::Status HttpRequestParser::feed(std::string_view bytes) {
  // Once parsing has finished or failed, further bytes are neither stored nor looked at.
  if (status_ != Status::NeedMore) return status_;
  buffer_.append(bytes.data(), bytes.size());
  while (status_ == Status::NeedMore) {
    const std::size_t before = offset_;
    const Stage stageBefore = stage_;
    status_ = step();
    // Both offset and stage are compared because a stage can change without consuming anything: a
    // request with no body goes from FixedBody to Done on zero bytes and must still complete in
    // this call.
    if (status_ == Status::NeedMore && offset_ == before && stage_ == stageBefore) break;  // wait for more input
  }
  return status_;
}

HttpRequestParser::Status HttpRequestParser::parseHead(std::string_view head) {
  std::size_t lineEnd = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineEnd);
  const std::size_t sp1 = requestLine.find(' ');
  // When the first space is missing, sp1 is npos and is passed on, so the one test below covers
  // both cases.
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
  // Exactly two spaces are accepted; a third one makes the line invalid.
  if (sp2 == std::string_view::npos || requestLine.find(' ', sp2 + 1) != std::string_view::npos) {
    return Status::Invalid;
  }
  request_.method = std::string(requestLine.substr(0, sp1));
  request_.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
  const std::string_view version = requestLine.substr(sp2 + 1);
  // The target has to begin with a slash, so the absolute and asterisk forms are refused.
  if (!isToken(request_.method) || request_.target.empty() || request_.target.front() != '/' ||
      (version != "HTTP/1.1" && version != "HTTP/1.0")) {
    return Status::Invalid;
  }
  const std::size_t q = request_.target.find('?');
  // With no question mark q is npos and substr returns the whole target. "/a?b=1" splits into "/a"
  // and "b=1", with no percent-decoding.
  request_.path = request_.target.substr(0, q);
  request_.query = q == std::string::npos ? std::string() : request_.target.substr(q + 1);

  std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
  while (!rest.empty()) {
    lineEnd = rest.find("\r\n");
    const std::string_view line = rest.substr(0, lineEnd);
    rest = lineEnd == std::string_view::npos ? std::string_view() : rest.substr(lineEnd + 2);
    const std::size_t colon = line.find(':');
    // The name is not trimmed before the test, so a space ahead of the colon is refused too.
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return Status::Invalid;  // incl. folding
    request_.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }

  const auto transferEncoding = request_.header("Transfer-Encoding");
  const auto contentLength = request_.header("Content-Length");
  const auto expect = request_.header("Expect");
  expectsContinue_ = expect && headerNameEquals(*expect, "100-continue");
  if (transferEncoding) {
    // Both framings at once is how requests get smuggled; a test server has no reason to guess.
    if (contentLength || !headerNameEquals(*transferEncoding, "chunked")) return Status::Invalid;
    stage_ = Stage::ChunkSize;
    return Status::NeedMore;
  }
  std::size_t length = 0;
  if (contentLength) {
    for (const auto& [name, value] : request_.headers) {
      // Repeated lengths must match as text, so "5" beside "05" is refused.
      if (headerNameEquals(name, "Content-Length") && value != *contentLength) return Status::Invalid;
    }
    if (!parseSize(*contentLength, 10, kMaxBodyBytes, length)) {
      // A second parse with a wider limit separates a well-formed number that is over the body
      // limit from malformed text. Dividing by 16 leaves parseSize room for one more digit without
      // wrapping.
      return parseSize(*contentLength, 10, SIZE_MAX / 16, length) ? Status::TooLarge : Status::Invalid;
    }
  }
  // With neither framing header the length stays 0 and the request has no body.
  remaining_ = length;
  stage_ = Stage::FixedBody;
  return Status::NeedMore;
}

HttpRequestParser::Status HttpRequestParser::step() {
  // This view points into buffer_, so a stage must not alter the buffer while using it; only
  // offset_ moves.
  const std::string_view available = std::string_view(buffer_).substr(offset_);
  switch (stage_) {
    case Stage::Head: {
      // Resume the search where the last one stopped, so byte-by-byte input stays linear.
      const std::size_t end = available.find("\r\n\r\n", headScanned_ > 3 ? headScanned_ - 3 : 0);
      headScanned_ = available.size();
      if (end == std::string_view::npos) {
        return buffer_.size() > kMaxHeaderBytes ? Status::TooLarge : Status::NeedMore;
      }
      // A complete head is measured again, blank line included, since one large feed can bring
      // both the terminator and too many bytes.
      if (end + 4 > kMaxHeaderBytes) return Status::TooLarge;
      offset_ += end + 4;
      return parseHead(available.substr(0, end));
    }
    case Stage::FixedBody: {
      // Bytes beyond the declared length stay in the buffer and never enter the body.
      const std::size_t take = std::min(remaining_, available.size());
      request_.body.append(available.data(), take);
      offset_ += take;
      remaining_ -= take;
      if (remaining_ == 0) stage_ = Stage::Done;
      return Status::NeedMore;
    }
    case Stage::ChunkSize: {
      const std::size_t end = available.find("\r\n");
      if (end == std::string_view::npos) return available.size() > 1024 ? Status::Invalid : Status::NeedMore;
      std::string_view sizeText = available.substr(0, end);
      // For "1A; x=1" this leaves "1A", a chunk of 26 bytes.
      sizeText = trim(sizeText.substr(0, sizeText.find(';')));  // chunk extensions are ignored
      std::size_t size = 0;
      if (!parseSize(sizeText, 16, kMaxBodyBytes, size)) return Status::Invalid;
      // The limit applies to the running total and is checked before any of the chunk's data is
      // taken.
      if (request_.body.size() + size > kMaxBodyBytes) return Status::TooLarge;
      offset_ += end + 2;
      remaining_ = size;
      // A zero-size chunk carries no data and ends the body, so the trailers come next.
      stage_ = size == 0 ? Stage::Trailers : Stage::ChunkData;
      return Status::NeedMore;
    }
    case Stage::ChunkData: {
      const std::size_t take = std::min(remaining_, available.size());
      request_.body.append(available.data(), take);
      offset_ += take;
      remaining_ -= take;
      if (remaining_ == 0) stage_ = Stage::ChunkDataEnd;
      return Status::NeedMore;
    }
    case Stage::ChunkDataEnd:
      // Waits for both bytes, as a CR alone may be the first half of a split line end.
      if (available.size() < 2) return Status::NeedMore;
      if (available.substr(0, 2) != "\r\n") return Status::Invalid;
      offset_ += 2;
      stage_ = Stage::ChunkSize;
      return Status::NeedMore;
    case Stage::Trailers: {
      const std::size_t end = available.find("\r\n");
      if (end == std::string_view::npos) return available.size() > kMaxHeaderBytes ? Status::TooLarge : Status::NeedMore;
      offset_ += end + 2;
      // An empty line ends the request. Any other line is skipped one step at a time, with the
      // stage unchanged.
      if (end == 0) stage_ = Stage::Done;  // trailer fields themselves are dropped
      return Status::NeedMore;
    }
    case Stage::Done:
      return Status::Complete;
  }
  return Status::Invalid;
}

}  // namespace testsupport
