// Where a request's bytes end, read from what its connection has brought so far, so that a
// request is handed to a worker only once it has come whole. Only framing that the HTTP library
// then reads the same way, and that a proxy before the service cannot read another way, is
// taken: every line ends in CRLF, a body is chunked (Transfer-Encoding "chunked", alone) or of
// one Content-Length of plain digits, or there is none. Anything else is malformed, and the
// connection must end after its refusal, since where the next request starts is unknown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace morv::backend {

// Where the head at the start of `bytes` ends (after its blank line), once it has come.
// `scanned` is where the search goes on from next time: start it at 0 for each head.
std::optional<size_t> find_head_end(std::string_view bytes, size_t& scanned);

struct RequestHead {
  enum class Body { none, length, chunked };
  Body body = Body::none;
  uint64_t length = 0;  // of a Body::length body
  // The "Expect: 100-continue" line, as [first, last) in the head, when there is one.
  std::optional<std::pair<size_t, size_t>> expect_continue;
};

// What a whole head (up to and with its blank line) says of the body after it; none when its
// framing is malformed.
std::optional<RequestHead> read_head(std::string_view head);

// A chunked body read as it comes, each call going on from where the last one stopped. It is
// malformed past any framing the library could read otherwise, a trailer too.
class ChunkedBody {
 public:
  enum class State { coming, whole, malformed };

  // `body` holds what came after the head: the same bytes as before, and maybe more.
  State scan(std::string_view body);
  // Where the body ends, once it is whole.
  size_t end() const { return at_; }
  // The chunks' data bytes read so far.
  uint64_t data_bytes() const { return data_bytes_; }

 private:
  size_t at_ = 0;           // the next line's start, or the current chunk's data
  uint64_t data_left_ = 0;  // of the current chunk, with its line end
  uint64_t data_bytes_ = 0;
  bool in_data_ = false;
  bool after_last_chunk_ = false;
};

}  // namespace morv::backend
