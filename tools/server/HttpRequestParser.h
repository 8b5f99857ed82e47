#pragma once
// Incremental, bounded parser of one HTTP/1.1 request (request line, headers, a Content-Length or chunked body).
// Everything it reads is checked against the buffer's end and against fixed size limits.
#include <cstddef>
#include <string>
#include <string_view>

#include "tools/server/RecordedRequest.h"

namespace testsupport {

class HttpRequestParser {
 public:
  enum class Status { NeedMore, Complete, Invalid, TooLarge };

  static constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
  static constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

  // Adds received bytes and parses as far as they go. Once Complete, Invalid or TooLarge, further input is ignored.
  Status feed(std::string_view bytes);
  Status status() const { return status_; }

  // True once the header block has been read; the client waits for "100 Continue" when expectsContinue().
  bool headersComplete() const { return stage_ != Stage::Head; }
  bool expectsContinue() const { return expectsContinue_; }

  const RecordedRequest& request() const { return request_; }

 private:
  enum class Stage { Head, FixedBody, ChunkSize, ChunkData, ChunkDataEnd, Trailers, Done };

  Status parseHead(std::string_view head);
  Status step();

  std::string buffer_;
  std::size_t offset_ = 0;
  std::size_t headScanned_ = 0;  // bytes of the head already searched for its end
  Stage stage_ = Stage::Head;
  Status status_ = Status::NeedMore;
  std::size_t remaining_ = 0;  // bytes left of the fixed body or of the current chunk
  bool expectsContinue_ = false;
  RecordedRequest request_;
};

}  // namespace testsupport
