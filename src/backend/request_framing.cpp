#include "backend/request_framing.h"

#include <limits>
#include <string>

namespace morv::backend {

namespace {

// Longest chunk-size or trailer line: the library's own bound on a header line.
constexpr size_t kMaxChunkLine = 8192;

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
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// The leading decimal digits of `text`, as strtoull reads them: 0 without any, the largest value
// past it.
uint64_t leading_number(std::string_view text) {
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      return std::numeric_limits<uint64_t>::max();
    }
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<size_t> find_head_end(std::string_view bytes, size_t& scanned) {
  // Each byte is searched once, so a long line that trickles in costs no more than a quick one.
  for (size_t newline; (newline = bytes.find('\n', scanned)) != std::string_view::npos;) {
    scanned = newline + 1;
    const size_t line_start = newline > 0 && bytes[newline - 1] == '\r' ? newline - 1 : newline;
    if (line_start == 0 || bytes[line_start - 1] == '\n') return scanned;
  }
  scanned = bytes.size();
  return std::nullopt;
}

RequestHead read_head(std::string_view head) {
  RequestHead read;
  bool seen_length = false, seen_encoding = false, chunked = false;
  size_t at = head.find('\n');
  while (at != std::string_view::npos && at + 1 < head.size()) {
    const size_t first = at + 1;
    at = head.find('\n', first);
    const size_t last = at == std::string_view::npos ? head.size() : at + 1;
    const std::string_view line = head.substr(first, last - first);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim(line.substr(colon + 1));
    if (!seen_length && equal_ignoring_case(name, "Content-Length")) {
      seen_length = true;
      read.length = leading_number(value);
    } else if (!seen_encoding && equal_ignoring_case(name, "Transfer-Encoding")) {
      seen_encoding = true;
      chunked = equal_ignoring_case(value, "chunked");
    } else if (!read.expect_continue && equal_ignoring_case(name, "Expect") &&
               value == "100-continue") {
      read.expect_continue = std::pair{first, last};
    }
  }
  if (chunked) {
    read.body = RequestHead::Body::chunked;
  } else if (seen_length && read.length > 0) {
    read.body = RequestHead::Body::length;
  } else {
    read.length = 0;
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
      return body.size() - at_ > kMaxChunkLine ? State::malformed : State::coming;
    }
    std::string_view line = body.substr(at_, newline - at_);
    at_ = newline + 1;
    if (line.size() > kMaxChunkLine) return State::malformed;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (in_trailer_) {
      if (line.empty()) return State::whole;
      continue;
    }
    uint64_t size = 0;
    size_t digits = 0;
    for (; digits < line.size(); ++digits) {
      const char c = line[digits];
      const int value = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (value < 0) break;
      size = size * 16 + static_cast<uint64_t>(value);
    }
    // Fifteen hex digits keep every sum below overflow.
    if (digits == 0 || digits > 15) return State::malformed;
    if (size == 0) {
      in_trailer_ = true;
      continue;
    }
    data_left_ = size + 2;
    data_bytes_ += size;
    in_data_ = true;
  }
}

}  // namespace morv::backend
