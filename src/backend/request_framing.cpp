#include "backend/request_framing.h"

#include <limits>
#include <string>

namespace morv::backend {

namespace {

// Longest line of a head, or of a chunked body's framing, with its line end: the library's own
// bound on a header line, past which it refuses the request but keeps the connection.
constexpr size_t kMaxLine = 8192;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The line from `first` up to its CRLF, without it; none when the line does not end in CRLF or
// holds another CR. The library passes over a header line without its CR where a proxy may take
// it, and a proxy may end a line at a bare CR.
std::optional<std::string_view> crlf_line(std::string_view bytes, size_t first, size_t newline) {
  if (newline == first || bytes[newline - 1] != '\r') return std::nullopt;
  const std::string_view line = bytes.substr(first, newline - 1 - first);
  if (line.find('\r') != std::string_view::npos) return std::nullopt;
  return line;
}

// A Content-Length of plain decimal digits that fits; none for anything else: the library reads
// a sign, leading spaces and percent escapes into a number, and a proxy may read a list.
std::optional<uint64_t> plain_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<size_t> find_head_end(std::string_view bytes, HeadScan& scan) {
  // Each byte is searched once, so a long line that trickles in costs no more than a quick one.
  for (size_t newline; (newline = bytes.find('\n', scan.scanned)) != std::string_view::npos;) {
    const size_t first = scan.line;
    scan.line = scan.scanned = newline + 1;
    const bool crlf_only = newline == first + 1 && bytes[first] == '\r';
    const bool empty = crlf_only || newline == first;
    if (first == scan.start && crlf_only) {
      // The library would answer a lone CRLF before a request as a request of its own.
      scan.start = scan.line;
    } else if (empty) {
      // A bare LF ends a head too, even in place of its request line, to be refused at once.
      return scan.line;
    }
  }
  scan.scanned = bytes.size();
  return std::nullopt;
}

std::optional<RequestHead> read_head(std::string_view head) {
  RequestHead read;
  bool seen_length = false, seen_encoding = false;
  for (size_t first = 0; first < head.size();) {
    const size_t newline = head.find('\n', first);
    if (newline == std::string_view::npos) return std::nullopt;
    const auto line = crlf_line(head, first, newline);
    if (!line) return std::nullopt;
    const size_t line_first = first;
    first = newline + 1;
    // The request line, whose length the library bounds itself (414), and the blank line.
    if (line_first == 0 || line->empty()) continue;
    if (first - line_first > kMaxLine) return std::nullopt;
    // The library passes over a line without a colon, and takes a folded line (one that starts
    // with a blank) as a header of its own, where a proxy may join either to the line before.
    const size_t colon = line->find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view name = line->substr(0, colon);
    // A name with blanks in or before it is one a proxy may read as another.
    if (name.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
    const std::string_view value = trim(line->substr(colon + 1));
    if (equal_ignoring_case(name, "Content-Length")) {
      // Even a repeat of the same length: a proxy may join the two into a list.
      const auto length = plain_number(value);
      if (seen_length || !length) return std::nullopt;
      seen_length = true;
      read.length = *length;
    } else if (equal_ignoring_case(name, "Transfer-Encoding")) {
      // The library reads the first one only, and any case of "chunked" (after decoding percent
      // escapes, which plain "chunked" has none of).
      if (seen_encoding || !equal_ignoring_case(value, "chunked")) return std::nullopt;
      seen_encoding = true;
    } else if (!read.expect_continue && equal_ignoring_case(name, "Expect") &&
               value == "100-continue") {
      read.expect_continue = std::pair{line_first, first};
    }
  }
  if (seen_length && seen_encoding) return std::nullopt;
  if (seen_encoding) {
    read.body = RequestHead::Body::chunked;
  } else if (read.length > 0) {
    read.body = RequestHead::Body::length;
  }
  return read;
}

ChunkedBody::State ChunkedBody::scan(std::string_view body) {
  for (;;) {
    if (in_data_) {
      if (body.size() - at_ < data_left_) return State::coming;
      at_ += static_cast<size_t>(data_left_);
      if (body.substr(at_ - 2, 2) != "\r\n") return State::malformed;
      in_data_ = false;
      continue;
    }
    const size_t newline = body.find('\n', at_);
    if (newline == std::string_view::npos) {
      return body.size() - at_ >= kMaxLine ? State::malformed : State::coming;
    }
    const auto line = crlf_line(body, at_, newline);
    if (!line || newline + 1 - at_ > kMaxLine) return State::malformed;
    at_ = newline + 1;
    // The library takes no trailer: the last chunk is followed by the blank line alone.
    if (after_last_chunk_) return line->empty() ? State::whole : State::malformed;
    uint64_t size = 0;
    size_t digits = 0;
    for (; digits < line->size(); ++digits) {
      const char c = (*line)[digits];
      const int value = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (value < 0) break;
      size = size * 16 + static_cast<uint64_t>(value);
    }
    // Fifteen hex digits keep every sum below overflow. Nothing may come before them, and only an
    // extension after them: the library reads blanks, a sign and "0x" into the size.
    if (digits == 0 || digits > 15) return State::malformed;
    const size_t after = line->find_first_not_of(" \t", digits);
    if (after != std::string_view::npos && (*line)[after] != ';') return State::malformed;
    if (size == 0) {
      after_last_chunk_ = true;
      continue;
    }
    data_left_ = size + 2;
    data_bytes_ += size;
    in_data_ = true;
  }
}

}  // namespace morv::backend
