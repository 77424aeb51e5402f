// Peer for the hashing benchmark: reads NUL-separated paths on stdin (as `find -print0` writes
// them), then hashes them with N plain threads, each doing open / read / EVP SHA-256 / close.
// Only the hashing is timed. Prints one JSON line.
//   find TREE -type f -print0 | morv-peer-openssl-loop [THREADS]
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 8;
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::vector<std::string> paths;
  for (size_t start = 0; start < input.size();) {
    size_t end = input.find('\0', start);
    if (end == std::string::npos) end = input.size();
    paths.emplace_back(input, start, end - start);
    start = end + 1;
  }
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> bytes{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      std::vector<unsigned char> buffer(65536);
      EVP_MD_CTX* ctx = EVP_MD_CTX_new();
      uint64_t mine = 0;
      for (size_t i; (i = next.fetch_add(1)) < paths.size();) {
        const int fd = open(paths[i].c_str(), O_RDONLY);
        if (fd < 0) continue;
        EVP_DigestInit_ex2(ctx, md, nullptr);
        ssize_t n;
        while ((n = read(fd, buffer.data(), buffer.size())) > 0) {
          EVP_DigestUpdate(ctx, buffer.data(), n);
          mine += n;
        }
        unsigned char digest[32];
        EVP_DigestFinal_ex(ctx, digest, nullptr);
        close(fd);
      }
      EVP_MD_CTX_free(ctx);
      bytes += mine;
    });
  }
  for (auto& thread : pool) thread.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "{\"mode\":\"openssl-loop\",\"files\":%zu,\"bytes\":%llu,\"seconds\":%.4f,"
      "\"files_per_s\":%.0f,\"mb_per_s\":%.1f,\"peak_rss_kib\":%ld}\n",
      paths.size(), static_cast<unsigned long long>(bytes.load()), seconds, paths.size() / seconds,
      bytes.load() / seconds / 1e6, usage.ru_maxrss);
  EVP_MD_free(md);
  return 0;
}
