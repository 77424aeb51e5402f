// Where a request's bytes end, read from what its connection has brought so far, so that a
// request is handed to a worker only once it has come whole. Only framing that the HTTP library
// then reads the same way, and that a proxy before the service cannot read another way, is
// taken: every line ends in CRLF, every header line is one "name: value" line (none folded), a
// body is chunked (Transfer-Encoding "chunked", alone) or of one Content-Length of plain digits,
// or there is none. Anything else is malformed, and the connection must end after its refusal,
// since where the next request starts is unknown. Empty lines before a request line are passed
// over, as a server should.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace morv::backend {

// How far the search for one head's end has gone, kept from one read to the next.
struct HeadScan {
  size_t start = 0;    // where the request line starts, after the empty lines before it
  size_t line = 0;     // where the line being read starts
  size_t scanned = 0;  // where the search goes on from
};

// Where the head in `bytes` ends (after its blank line), once it has come; it begins at
// `scan.start`. Start with a fresh `scan` for each head, and pass it again with the same bytes and
// maybe more.
std::optional<size_t> find_head_end(std::string_view bytes, HeadScan& scan);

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
