// Headless driver: one JSON call per input line, answered exactly as the desktop shell
// answers the page. Output per call: its events, then one {"ok": ...} or {"error": ...} line.
#include <simdjson.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "lib/invoke.h"
#include "support/huge_pages.h"
#include "support/json_read.h"
#include "support/json_write.h"
#include "support/log.h"

namespace {

class PrintingEvents : public morv::EventSink {
 public:
  bool emit(std::string_view event, std::string_view payload_json) override {
    std::string line = "{\"event\":";
    morv::json::append_string(line, event);
    line += ",\"payload\":";
    line += payload_json;
    line += "}\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return true;
  }
};

void print_error(std::string_view text) {
  std::string line = "{\"error\":";
  morv::json::append_string(line, text);
  line += "}\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

std::optional<std::string> decode_base64(std::string_view text) {
  auto value_of = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const int v = value_of(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// Splits one driver line into the command name and its raw arguments.
struct DriverCall {
  std::string command;
  morv::InvokeArgs::Kind kind = morv::InvokeArgs::Kind::json;
  std::string_view json;  // ARGS as it stands in the line
  std::string bytes;      // the decoded payload of a bytes call
};

// Standard input cut into lines, read in large blocks: a reconcile call of a million files is
// one line of over half a gigabyte.
class LineReader {
 public:
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader() {
    if (buffer_) ::munmap(buffer_, capacity_);
  }

  LineReader() {
    // A pipe hands over at most its own capacity per read; ask for a larger one.
    ::fcntl(STDIN_FILENO, F_SETPIPE_SZ, 1 << 20);
  }

  // The next line without its newline, followed by at least InvokeArgs::kPadding readable
  // bytes; valid until the next call. nullopt at the end of the input or on a read error.
  std::optional<std::string_view> next() {
    for (;;) {
      if (const char* newline = find_newline()) {
        return take(static_cast<size_t>(newline - data()), 1);
      }
      scanned_ = size_;
      if (at_end_) {
        if (start_ == size_) return std::nullopt;
        return take(size_, 0);
      }
      fill();
    }
  }

 private:
  static constexpr size_t kBlock = size_t{16} << 20;

  char* data() { return buffer_; }

  // The first newline of the unscanned bytes. Nothing is buffered before the first read, and
  // memchr must not see that null buffer even with a length of 0.
  const char* find_newline() {
    if (scanned_ == size_) return nullptr;
    return static_cast<const char*>(std::memchr(data() + scanned_, '\n', size_ - scanned_));
  }

  std::string_view take(size_t line_end, size_t separator) {
    const std::string_view line(data() + start_, line_end - start_);
    start_ = scanned_ = line_end + separator;
    return line;
  }

  // Reads one block after what is buffered, first moving the unread rest to the front.
  void fill() {
    if (start_ > 0) {
      std::memmove(data(), data() + start_, size_ - start_);
      size_ -= start_;
      scanned_ -= start_;
      start_ = 0;
    }
    const size_t padding = morv::InvokeArgs::kPadding;
    if (capacity_ - size_ < kBlock + padding) {
      // Doubling keeps the growth of a long line linear; the system moves the pages, no copy.
      constexpr size_t kHugePage = size_t{2} << 20;
      const size_t wanted = std::max(2 * capacity_, size_ + kBlock + padding);
      const size_t capacity = (wanted + kHugePage - 1) / kHugePage * kHugePage;
      void* grown = buffer_ ? ::mremap(buffer_, capacity_, capacity, MREMAP_MAYMOVE)
                            : ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (grown == MAP_FAILED) throw std::bad_alloc();
      buffer_ = static_cast<char*>(grown);
      capacity_ = capacity;
      // Faulting in a long line page by page costs more than reading it.
      morv::advise_huge_pages(buffer_, capacity_);
    }
    const ssize_t got = ::read(STDIN_FILENO, data() + size_, capacity_ - size_ - padding);
    if (got < 0 && errno == EINTR) return;
    if (got <= 0) {
      at_end_ = true;
      return;
    }
    size_ += static_cast<size_t>(got);
  }

  char* buffer_ = nullptr;
  size_t capacity_ = 0;
  size_t size_ = 0;
  size_t start_ = 0;    // first byte of the next line
  size_t scanned_ = 0;  // no newline in [start_, scanned_)
  bool at_end_ = false;
};

// `line` must be followed by InvokeArgs::kPadding readable bytes. A line that is not one
// well-formed JSON object is refused whole; the arguments' own text is the dispatcher's to
// check, as it is for the shell.
std::optional<DriverCall> read_call(simdjson::ondemand::parser& parser, std::string_view line,
                                    std::string& problem) {
  using namespace simdjson;
  DriverCall call;
  bool have_command = false, have_payload = false, usable = true;
  ondemand::document doc;
  ondemand::object object;
  bool well_formed =
      !parser.iterate(line.data(), line.size(), line.size() + morv::InvokeArgs::kPadding)
           .get(doc) &&
      !doc.get_object().get(object);
  if (well_formed) {
    for (auto field : object) {
      std::string_view key;
      ondemand::value value;
      if (field.unescaped_key().get(key) || field.value().get(value)) {
        well_formed = false;
        break;
      }
      if (key == "args") {
        // Only the extent of the arguments is taken here.
        ondemand::json_type type;
        std::string_view raw;
        error_code error = value.type().get(type);
        if (!error && type == ondemand::json_type::object) {
          ondemand::object args_object;
          error = value.get_object().get(args_object);
          if (!error) error = args_object.raw_json().get(raw);
        } else if (!error && type == ondemand::json_type::array) {
          ondemand::array args_array;
          error = value.get_array().get(args_array);
          if (!error) error = args_array.raw_json().get(raw);
        } else if (!error) {
          raw = value.raw_json_token();
          error = morv::json::check_well_formed_value(value);
        }
        if (error) {
          well_formed = false;
          break;
        }
        call.json = raw;
        have_payload = true;
        continue;
      }
      std::string_view text;
      const bool is_text = key == "cmd" || key == "bytes" ? !value.get_string().get(text) : false;
      if (!is_text && morv::json::check_well_formed_value(value)) {
        well_formed = false;
        break;
      }
      if (key == "cmd") {
        usable = usable && is_text;
        call.command = text;
        have_command = true;
      } else if (key == "bytes") {
        auto bytes = is_text ? decode_base64(text) : std::nullopt;
        usable = usable && bytes.has_value();
        if (bytes) call.bytes = std::move(*bytes);
        call.kind = morv::InvokeArgs::Kind::bytes;
        have_payload = true;
      }
    }
  }
  if (!well_formed || doc.current_location().error() != simdjson::OUT_OF_BOUNDS) {
    problem = "driver line is not a JSON object";
    return std::nullopt;
  }
  if (!usable || !have_command || !have_payload) {
    problem = R"(driver line needs "cmd" and one of "args" or "bytes")";
    return std::nullopt;
  }
  return call;
}

}  // namespace

int main() {
  morv::install_logger_from_env();
  simdjson::ondemand::parser parser;
  PrintingEvents events;
  LineReader lines;
  for (;;) {
    std::optional<std::string_view> text;
    try {
      text = lines.next();
    } catch (const std::bad_alloc&) {
      print_error("driver line is too long to hold in memory");
      return 1;
    }
    if (!text) break;
    if (text->find_first_not_of(" \t\r") == std::string_view::npos) continue;
    std::string problem;
    auto call = read_call(parser, *text, problem);
    if (!call) {
      print_error(problem);
    } else {
      const bool is_json = call->kind == morv::InvokeArgs::Kind::json;
      const morv::InvokeArgs args{call->kind, is_json ? call->json : call->bytes, is_json};
      if (auto outcome = morv::invoke_handler(call->command, args, events)) {
        if (outcome->ok) {
          // Written in three parts: a folder answer can be tens of megabytes, not worth a copy.
          std::fputs("{\"ok\":", stdout);
          std::fwrite(outcome->text.data(), 1, outcome->text.size(), stdout);
          std::fputs("}\n", stdout);
        } else {
          print_error(outcome->text);
        }
      } else {
        print_error("Command " + call->command + " not found");
      }
    }
    std::fflush(stdout);
  }
  return 0;
}
