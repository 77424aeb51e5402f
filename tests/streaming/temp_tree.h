// A real temporary folder tree for one test, removed afterwards, and helpers to read answers.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/invoke.h"

namespace morv::testing {

class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // The absolute path of `relative` inside the tree (the tree itself for "").
  std::string path(const std::string& relative = "") const;

  // Each helper creates missing parent folders and fails the test on error.
  std::string write(const std::string& relative, const std::string& content);
  std::string mkdir(const std::string& relative);
  std::string symlink(const std::string& target, const std::string& relative);
  std::string mkfifo(const std::string& relative);
  std::string socket(const std::string& relative);  // a bound Unix socket
  void set_mtime(const std::string& relative, int64_t seconds, long nanoseconds);

 private:
  void make_parents(const std::string& relative);
  std::string root_;
  std::vector<int> sockets_;
};

// Deterministic content of `size` bytes.
std::string pattern_bytes(size_t size, uint32_t seed);

// What `sha256sum` prints for the file.
std::string sha256sum_of(const std::string& path);

// The answer's JSON, parsed; fails the test when the outcome is an error.
simdjson::dom::element parse_ok(simdjson::dom::parser& parser, const InvokeOutcome& outcome);

// The "path" (or other text member) of every element of `files`.
std::vector<std::string> texts_of(simdjson::dom::element files, const char* key);

}  // namespace morv::testing
