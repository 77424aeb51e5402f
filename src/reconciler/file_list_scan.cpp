#include "reconciler/file_list_scan.h"

#include <emmintrin.h>
#include <simdjson.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <thread>

#include "support/utf8.h"

namespace morv {

namespace {

// The text is cut into chunks that are read in parallel from a guessed element start each; a
// chunk counts only when the chunk before it, read from a known start, stops exactly there.
constexpr size_t kMinChunkBytes = size_t{1} << 20;
constexpr int kMaxSkipDepth = 64;
constexpr int kStartingList = -1;  // the list a chunk started in, known only once chained

enum class Mode { document, element };

// A run of consecutive elements of one list.
struct Segment {
  int list = kStartingList;
  size_t count = 0;
};

struct ChunkScan {
  bool ok = false;
  bool finished = false;          // the document ended in this chunk
  const char* stop = nullptr;     // the first element start at or past the limit
  std::vector<Segment> segments;  // the first one continues the starting list
};

bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The first quote, backslash or control byte at or after `p`.
const char* find_string_special(const char* p, const char* end) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmpeq_epi8(_mm_max_epu8(v, last_control), last_control));
    if (const int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(mask);
  }
  while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
  return p;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum Field { kId, kName, kPath, kSize, kHash, kModifiedAt, kUnknown };

Field field_of_key(std::string_view key) {
  switch (key.size()) {
    case 2:
      return key == "id" ? kId : kUnknown;
    case 4:
      if (key == "name") return kName;
      if (key == "path") return kPath;
      if (key == "size") return kSize;
      if (key == "hash") return kHash;
      return kUnknown;
    case 10:
      return key == "modifiedAt" ? kModifiedAt : kUnknown;
  }
  return kUnknown;
}

// Reads one chunk. Every read answers false for what it does not take; the whole scan then
// gives way to the general reader.
class ChunkReader {
 public:
  // Where the second pass writes: the next record of each list, and the unescaped texts.
  struct Output {
    std::array<FileView*, 2> next{};
    std::deque<std::string>* unescaped = nullptr;
  };

  ChunkReader(std::string_view text, const char* limit, std::array<std::string_view, 2> keys,
              Output* output)
      : end_(text.data() + text.size()), limit_(limit), keys_(keys), output_(output) {}

  ChunkScan run(const char* start, Mode mode, int list) {
    p_ = start;
    ChunkScan scan;
    scan.segments.push_back({kStartingList, 0});
    scan.ok = mode == Mode::document ? document(scan, list) : from_element(scan, list);
    return scan;
  }

 private:
  bool document(ChunkScan& scan, int& list) {
    skip_space();
    if (!consume('{')) return false;
    skip_space();
    return members(scan, list);
  }

  bool from_element(ChunkScan& scan, int& list) {
    if (!elements(scan, list)) return false;
    if (scan.stop) return true;
    if (!after_value(scan)) return false;
    return scan.finished || members(scan, list);
  }

  // From the start of a member of the top-level object to the end of the document, or to the
  // first element start at or past the limit.
  bool members(ChunkScan& scan, int& list) {
    for (;;) {
      if (!member(scan, list)) return false;
      if (scan.stop) return true;
      if (!after_value(scan)) return false;
      if (scan.finished) return true;
    }
  }

  bool member(ChunkScan& scan, int& list) {
    std::string_view key;
    if (!plain_key(key)) return false;
    skip_space();
    if (!consume(':')) return false;
    skip_space();
    const int which = key == keys_[0] ? 0 : key == keys_[1] ? 1 : kStartingList;
    if (which == kStartingList) return skip_value(1);
    if (!consume('[')) return false;
    list = which;
    scan.segments.push_back({which, 0});
    skip_space();
    if (consume(']')) return true;
    if (!at('{') && !at('[')) return false;
    return elements(scan, list);
  }

  // From an element of `list` to the list's closing bracket, or to the first element start at
  // or past the limit.
  bool elements(ChunkScan& scan, int list) {
    for (;;) {
      if (p_ >= limit_) {
        scan.stop = p_;
        return true;
      }
      FileView file;
      if (!element(file)) return false;
      if (output_) *output_->next[list]++ = file;
      ++scan.segments.back().count;
      skip_space();
      if (consume(']')) return true;
      if (!consume(',')) return false;
      skip_space();
      if (!at('{') && !at('[')) return false;
    }
  }

  // After a member's value: a comma and the next member, or the end of the document.
  bool after_value(ChunkScan& scan) {
    skip_space();
    if (consume(',')) {
      skip_space();
      return true;
    }
    if (!consume('}')) return false;
    skip_space();
    if (p_ != end_) return false;
    scan.finished = true;
    return true;
  }

  bool element(FileView& file) { return at('{') ? object_form(file) : array_form(file); }

  bool object_form(FileView& file) {
    ++p_;
    skip_space();
    std::array<bool, kUnknown> seen{};
    if (!at('}')) {
      for (;;) {
        std::string_view key;
        if (!plain_key(key)) return false;
        skip_space();
        if (!consume(':')) return false;
        skip_space();
        const Field field = field_of_key(key);
        // For a repeated name the first one counts.
        if (field == kUnknown || seen[field]) {
          if (!skip_value(3)) return false;
        } else {
          seen[field] = true;
          if (!read_field(field, file)) return false;
        }
        skip_space();
        if (consume(',')) {
          skip_space();
          continue;
        }
        break;
      }
    }
    if (!consume('}')) return false;
    return seen[kId] && seen[kName] && seen[kPath] && seen[kSize];
  }

  bool array_form(FileView& file) {
    ++p_;
    for (int field = kId; field <= kModifiedAt; ++field) {
      skip_space();
      if (field != kId) {
        if (!consume(',')) return false;
        skip_space();
      }
      if (!read_field(static_cast<Field>(field), file)) return false;
    }
    skip_space();
    return consume(']');
  }

  bool read_field(Field field, FileView& file) {
    switch (field) {
      case kId:
        return string_value(file.id, true);
      case kName:
        return string_value(file.name, true);
      case kPath:
        return string_value(file.path, true);
      case kSize:
        return u64_value(file.size);
      case kHash:
        if (literal("null")) {
          file.has_hash = false;
          return true;
        }
        file.has_hash = true;
        return string_value(file.hash, true);
      case kModifiedAt:
        if (literal("null")) {
          file.has_modified_at = false;
          return true;
        }
        file.has_modified_at = true;
        return u64_value(file.modified_at);
      case kUnknown:
        break;
    }
    return false;
  }

  // A key without escapes, as the byte-wise comparison with the expected names needs.
  bool plain_key(std::string_view& key) {
    if (!consume('"')) return false;
    const char* first = p_;
    p_ = find_string_special(p_, end_);
    if (!at('"')) return false;
    key = std::string_view(first, static_cast<size_t>(p_ - first));
    ++p_;
    return true;
  }

  bool string_value(std::string_view& out, bool keep) {
    if (!consume('"')) return false;
    const char* first = p_;
    p_ = find_string_special(p_, end_);
    if (at('"')) {
      out = std::string_view(first, static_cast<size_t>(p_ - first));
      ++p_;
      return true;
    }
    if (!at('\\')) return false;
    return escaped_rest(first, out, keep && output_);
  }

  // From the first backslash of a string to its closing quote.
  bool escaped_rest(const char* first, std::string_view& out, bool keep) {
    std::string text;
    if (keep) text.assign(first, p_);
    while (at('\\')) {
      if (end_ - p_ < 2) return false;
      const char c = p_[1];
      p_ += 2;
      char plain = 0;
      switch (c) {
        case '"':
          plain = '"';
          break;
        case '\\':
          plain = '\\';
          break;
        case '/':
          plain = '/';
          break;
        case 'b':
          plain = '\b';
          break;
        case 'f':
          plain = '\f';
          break;
        case 'n':
          plain = '\n';
          break;
        case 'r':
          plain = '\r';
          break;
        case 't':
          plain = '\t';
          break;
        case 'u': {
          if (end_ - p_ < 4) return false;
          uint32_t cp = 0;
          for (int i = 0; i < 4; ++i) {
            const int digit = hex_value(p_[i]);
            if (digit < 0) return false;
            cp = cp << 4 | static_cast<uint32_t>(digit);
          }
          p_ += 4;
          // Surrogate escapes, paired or lone, are left to the general reader.
          if (cp >= 0xD800 && cp <= 0xDFFF) return false;
          if (keep) append_utf8(text, cp);
          break;
        }
        default:
          return false;
      }
      if (plain && keep) text += plain;
      const char* run = p_;
      p_ = find_string_special(p_, end_);
      if (keep) text.append(run, p_);
    }
    if (!at('"')) return false;
    ++p_;
    if (keep) out = output_->unescaped->emplace_back(std::move(text));
    return true;
  }

  // An unsigned integer without fraction or exponent that fits 64 bits.
  bool u64_value(uint64_t& out) {
    if (p_ >= end_ || !is_digit(*p_)) return false;
    uint64_t value = 0;
    if (*p_ == '0') {
      ++p_;
      if (p_ < end_ && is_digit(*p_)) return false;
    } else {
      for (; p_ < end_ && is_digit(*p_); ++p_) {
        if (__builtin_mul_overflow(value, 10, &value) ||
            __builtin_add_overflow(value, static_cast<uint64_t>(*p_ - '0'), &value)) {
          return false;
        }
      }
    }
    if (at('.') || at('e') || at('E')) return false;
    out = value;
    return true;
  }

  bool skip_value(int depth) {
    if (p_ >= end_) return false;
    switch (*p_) {
      case '"': {
        std::string_view ignored;
        return string_value(ignored, false);
      }
      case '{':
      case '[':
        return depth < kMaxSkipDepth && skip_container(depth);
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return skip_number();
    }
  }

  bool skip_container(int depth) {
    const bool object = *p_ == '{';
    const char close = object ? '}' : ']';
    ++p_;
    skip_space();
    if (consume(close)) return true;
    for (;;) {
      if (object) {
        std::string_view ignored;
        if (!string_value(ignored, false)) return false;
        skip_space();
        if (!consume(':')) return false;
        skip_space();
      }
      if (!skip_value(depth + 1)) return false;
      skip_space();
      if (consume(close)) return true;
      if (!consume(',')) return false;
      skip_space();
    }
  }

  bool skip_number() {
    consume('-');
    if (p_ >= end_ || !is_digit(*p_)) return false;
    if (!consume('0')) {
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (consume('.')) {
      if (p_ >= end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (consume('e') || consume('E')) {
      if (!consume('+')) consume('-');
      if (p_ >= end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  void skip_space() {
    while (p_ < end_ && is_space(*p_)) ++p_;
  }
  bool at(char c) const { return p_ < end_ && *p_ == c; }
  bool consume(char c) {
    if (!at(c)) return false;
    ++p_;
    return true;
  }

  const char* p_ = nullptr;
  const char* const end_;
  const char* const limit_;
  const std::array<std::string_view, 2> keys_;
  Output* const output_;
};

// A likely element start in [from, to): an opening brace or bracket right after a comma and
// right before a quote. Texts inside names can fool it; the chaining finds that out.
const char* guess_element_start(const char* from, const char* to, const char* end) {
  for (const char* comma = from;
       (comma = static_cast<const char*>(std::memchr(comma, ',', static_cast<size_t>(to - comma))));
       ++comma) {
    const char* p = comma + 1;
    while (p < end && is_space(*p)) ++p;
    if (p >= to || (*p != '{' && *p != '[')) continue;
    const char* q = p + 1;
    while (q < end && is_space(*q)) ++q;
    if (q < end && *q == '"') return p;
  }
  return nullptr;
}

// UTF-8 checked in parallel, each piece starting on a character's first byte.
bool valid_utf8(std::string_view text, size_t pieces) {
  std::vector<size_t> cuts{0};
  for (size_t k = 1; k < pieces; ++k) {
    size_t cut = text.size() * k / pieces;
    for (int i = 0; i < 3 && cut < text.size() && (text[cut] & 0xC0) == 0x80; ++i) ++cut;
    cuts.push_back(std::max(cut, cuts.back()));
  }
  cuts.push_back(text.size());
  std::atomic<bool> valid = true;
  tbb::parallel_for(size_t{0}, pieces, [&](size_t k) {
    if (!simdjson::validate_utf8(text.data() + cuts[k], cuts[k + 1] - cuts[k])) valid = false;
  });
  return valid;
}

struct Chunk {
  const char* start;
  Mode mode;
  const char* limit;
};

struct ChainedChunk {
  Chunk chunk;
  int list;
  std::array<size_t, 2> offsets;
};

}  // namespace

std::optional<ScannedFileLists> scan_file_lists(std::string_view text, std::string_view source_key,
                                                std::string_view target_key) {
  // The general reader handles no more than 4 GiB either.
  if (text.size() > 0xFFFFFFFFu) return std::nullopt;
  const std::array<std::string_view, 2> keys{source_key, target_key};
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const size_t workers = std::max(1u, std::thread::hardware_concurrency());
  const size_t pieces = std::clamp<size_t>(text.size() / kMinChunkBytes, 1, 8 * workers);

  std::vector<Chunk> chunks{{begin, Mode::document, end}};
  for (size_t k = 1; k < pieces; ++k) {
    const char* from = begin + text.size() * k / pieces;
    const char* to = begin + text.size() * (k + 1) / pieces;
    if (const char* start = guess_element_start(from, to, end)) {
      chunks.back().limit = start;
      chunks.push_back({start, Mode::element, end});
    }
  }

  std::vector<ChunkScan> scans(chunks.size());
  bool utf8_valid = true;
  tbb::parallel_invoke([&] { utf8_valid = valid_utf8(text, pieces); },
                       [&] {
                         tbb::parallel_for(size_t{0}, chunks.size(), [&](size_t k) {
                           const Chunk& c = chunks[k];
                           scans[k] =
                               ChunkReader(text, c.limit, keys, nullptr).run(c.start, c.mode, 0);
                         });
                       });
  if (!utf8_valid) return std::nullopt;

  // Chain the chunks from the document's start; a chunk whose guess was wrong is read again
  // from where its predecessor really stopped.
  std::vector<ChainedChunk> chain;
  std::array<size_t, 2> counts{};
  std::array<bool, 2> opened{};
  int list = kStartingList;
  Chunk next = chunks[0];
  for (size_t k = 0;; ++k) {
    if (k == chunks.size()) return std::nullopt;
    next.limit = chunks[k].limit;
    const ChunkScan scan =
        next.start == chunks[k].start && next.mode == chunks[k].mode
            ? std::move(scans[k])
            : ChunkReader(text, next.limit, keys, nullptr).run(next.start, next.mode, 0);
    if (!scan.ok) return std::nullopt;
    chain.push_back({next, list, counts});
    for (const Segment& segment : scan.segments) {
      if (segment.list != kStartingList) {
        if (opened[segment.list]) return std::nullopt;
        opened[segment.list] = true;
        list = segment.list;
      }
      if (segment.count == 0) continue;
      if (list == kStartingList) return std::nullopt;
      counts[list] += segment.count;
    }
    if (scan.finished) break;
    next = {scan.stop, Mode::element, end};
  }
  if (!opened[0] || !opened[1]) return std::nullopt;

  ScannedFileLists lists{BigArray<FileView>(counts[0]), BigArray<FileView>(counts[1]),
                         std::vector<std::deque<std::string>>(chain.size())};
  tbb::parallel_for(size_t{0}, chain.size(), [&](size_t k) {
    const ChainedChunk& link = chain[k];
    ChunkReader::Output output{
        {lists.sources.data() + link.offsets[0], lists.targets.data() + link.offsets[1]},
        &lists.unescaped[k]};
    ChunkReader(text, link.chunk.limit, keys, &output)
        .run(link.chunk.start, link.chunk.mode, std::max(link.list, 0));
  });
  return lists;
}

}  // namespace morv
