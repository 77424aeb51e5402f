#include "support/json_write.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace morv::json {
namespace {

std::string string_of(std::string_view text) {
  std::string out;
  append_string(out, text);
  return out;
}

std::string f64_of(double value) {
  std::string out;
  append_f64(out, value);
  return out;
}

TEST(JsonWrite, EscapesOnlyWhatJsonNeeds) {
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"/ stays", "\"/ stays\""},
      {"\x7f", "\"\x7f\""},
      {"Bilanz \xc3\xa4\xe2\x82\xac \xf0\x9f\x93\x84",
       "\"Bilanz \xc3\xa4\xe2\x82\xac \xf0\x9f\x93\x84\""},
  };
  for (const auto& c : cases) EXPECT_EQ(string_of(c.input), c.expected) << c.input;
}

// Plain notation runs from 1e-5 up to 1e15, and exponent form is used outside that range, as 5e-6
// and 1e16 show.
TEST(JsonWrite, FloatsAreShortestWithAFractionWhenIntegral) {
  struct Case {
    double value;
    const char* expected;
  } cases[] = {
      {0.0, "0.0"},
      {50.0, "50.0"},
      {100.0, "100.0"},
      {1.0 / 3.0 * 100, "33.33333333333333"},
      {2.0 / 3.0 * 100, "66.66666666666666"},
      {0.1, "0.1"},
      {12.5, "12.5"},
      {1e-5, "0.00001"},
      {5e-6, "5e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.25e20, "1.25e20"},
      {-2.5, "-2.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64_of(c.value), c.expected) << c.expected;
}

TEST(JsonWrite, FloatsReadBackExactly) {
  uint64_t state = 42;
  for (int i = 0; i < 20000; ++i) {
    // Each round takes one linear congruential step. The mask clears the sign and keeps the
    // exponent below all ones, so every value is a finite, non-negative double.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    double value;
    const uint64_t bits = (state >> 2) & 0x7FEFFFFFFFFFFFFFull;  // finite, non-negative
    std::memcpy(&value, &bits, sizeof value);
    const std::string text = f64_of(value);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
}

TEST(JsonWrite, UnsignedIntegersInDecimal) {
  std::string out;
  append_u64(out, 0);
  out += ',';
  append_u64(out, UINT64_MAX);
  EXPECT_EQ(out, "0,18446744073709551615");
}

}  // namespace
}  // namespace morv::json
