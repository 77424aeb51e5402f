/*
 * Tests read_file_bytes: the JSON chunk it answers for an offset and a length, clipped to the
 * file's end, with each byte written as a number from 0 to 255; the texts of open, seek and read
 * failures, which carry the system's message and error number; refusal of devices and FIFOs; the
 * kMaxReadBytes cap applied to the clipped range before any reading; and the fileId kept exactly
 * as passed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "lib/file_commands.h"
#include "streaming/byte_range.h"
#include "temp_tree.h"

namespace morv {
namespace {

using testing::TempTree;

// As a length, kMax asks for everything from the offset to the end of the file.
constexpr uint64_t kMax = UINT64_MAX;

TEST(ReadFileBytes, AnswersTheBytesThatLieInTheRange) {
  TempTree tree;
  const std::string ten = tree.write("ten.bin", "0123456789");
  struct Case {
    uint64_t offset, length;
    const char* data;
  };
  // In the ten-byte file "0123456789": offset 8 with length 4 gets only 8 and 9; offsets at or
  // past 10 get nothing; offset 3 with kMax gets the seven bytes 3 to 9; and 2^40 plus kMax, a sum
  // past 2^64, is still answered with an empty range.
  const Case cases[] = {
      {0, 4, "[48,49,50,51]"},
      {8, 4, "[56,57]"},
      {10, 4, "[]"},
      {1000, 4, "[]"},
      {0, 0, "[]"},
      {3, kMax, "[51,52,53,54,55,56,57]"},
      {9, 1, "[57]"},
      {uint64_t{1} << 40, kMax, "[]"},
  };
  for (const Case& c : cases) {
    const InvokeOutcome outcome = read_file_bytes(ten, c.offset, c.length);
    // bytesRead is the number of listed values, one more than the commas: "[56,57]" has one comma,
    // so 2; "[]" gives 0.
    const size_t count = std::string_view(c.data) == "[]"
                             ? 0
                             : std::count(c.data, c.data + std::strlen(c.data), ',') + 1;
    EXPECT_EQ(outcome.text, R"({"fileId":")" + ten + R"(","offset":)" + std::to_string(c.offset) +
                                R"(,"data":)" + c.data + R"(,"bytesRead":)" +
                                std::to_string(count) + "}");
  }
}

TEST(ReadFileBytes, WritesEveryByteValue) {
  TempTree tree;
  std::string all;
  for (int value = 0; value < 256; ++value) all += static_cast<char>(value);
  const std::string path = tree.write("all.bin", all);
  simdjson::dom::parser parser;
  const auto chunk = testing::parse_ok(parser, read_file_bytes(path, 0, 256));
  uint64_t expected = 0;
  // Each value must equal its position, so byte 0xFF comes out as 255 and none as a negative
  // number.
  for (uint64_t value : chunk["data"].get_array()) EXPECT_EQ(value, expected++);
  EXPECT_EQ(uint64_t(chunk["bytesRead"]), 256u);
}

TEST(ReadFileBytes, RefusesPositionsFromTwoToTheSixtyThirdAsASeekError) {
  TempTree tree;
  const std::string path = tree.write("f", "abc");
  // Neither offset fits a signed 64-bit file position, and both are answered with error 22's text
  // at the seek step, not as an empty range.
  for (uint64_t offset : {uint64_t{1} << 63, kMax}) {
    const InvokeOutcome outcome = read_file_bytes(path, offset, 1);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text, "Failed to seek: Invalid argument (os error 22)");
  }
}

TEST(ReadFileBytes, AnswersOpenErrorsWithTheSystemsText) {
  TempTree tree;
  tree.mkdir("folder");
  EXPECT_EQ(read_file_bytes(tree.path("folder"), 0, 4).text,
            "Failed to open file: Is a directory (os error 21)");
  EXPECT_EQ(read_file_bytes(tree.path("missing"), 0, 4).text,
            "Failed to open file: No such file or directory (os error 2)");
  EXPECT_EQ(read_file_bytes("", 0, 0).text,
            "Failed to open file: No such file or directory (os error 2)");
  // Opening a socket's path fails with error 6, and its text is passed on unchanged.
  EXPECT_EQ(read_file_bytes(tree.socket("sock"), 0, 4).text,
            "Failed to open file: No such device or address (os error 6)");
}

TEST(ReadFileBytes, RefusesDevicesAsHashingDoes) {
  // /dev/zero would answer a range of zeros as if it were a file.
  for (const char* device : {"/dev/zero", "/dev/null", "/dev/urandom"}) {
    // The length is 1,048,576 bytes, enough to show a range of any size is refused and not filled.
    const InvokeOutcome outcome = read_file_bytes(device, 0, 1 << 20);
    EXPECT_FALSE(outcome.ok) << device;
    EXPECT_EQ(outcome.text, "Failed to open file: Invalid argument (os error 22)");
    // hash_file refuses each device as well.
    EXPECT_FALSE(hash_file(device).ok) << device;
  }
}

TEST(ReadFileBytes, DoesNotWaitOnAFifo) {
  TempTree tree;
  // The answer comes from the seek step, so opening the FIFO returned without waiting for a
  // writer.
  EXPECT_EQ(read_file_bytes(tree.mkfifo("pipe"), 0, 4).text,
            "Failed to seek: Illegal seek (os error 29)");
}

TEST(ReadFileBytes, RefusesARangeAboveTheCapWithoutObtainingIt) {
  TempTree tree;
  const std::string path = tree.path("sparse.bin");
  {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Extending with ftruncate gives a file of cap + 1 bytes with no data written.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxReadBytes + 1)), 0);  // no disk used
    ::close(fd);
  }
  // The length kMax is clipped to the file's end, so the request is cap + 1 bytes, one over the
  // cap, and the message gives that clipped count.
  const InvokeOutcome outcome = read_file_bytes(path, 0, kMax);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, "Failed to read: " + std::to_string(kMaxReadBytes + 1) +
                              " bytes requested, more than the " + std::to_string(kMaxReadBytes) +
                              " bytes one read may answer");
  // The same file answers small ranges, up to its end.
  EXPECT_TRUE(read_file_bytes(path, kMaxReadBytes - 1, kMax).ok);
}

TEST(ReadFileBytes, KeepsTheFileIdCharacterForCharacter) {
  TempTree tree;
  tree.write("sub/ten.bin", "0123456789");
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(tree.path());
  const InvokeOutcome outcome = read_file_bytes("./sub//ten.bin", 1, 1);
  std::filesystem::current_path(before);
  // The id keeps "./" and the doubled slash; offset 1 holds '1', byte 49.
  EXPECT_EQ(outcome.text, R"({"fileId":"./sub//ten.bin","offset":1,"data":[49],"bytesRead":1})");
}

}  // namespace
}  // namespace morv
