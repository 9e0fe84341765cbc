/*
 * Checks the codec through round trips, pool counts, refused input, concurrent use and the
 * external zstd tool. Tests that look at idle counts build their own compressor, so the numbers
 * depend only on the calls made there. The larger random inputs come from fixed seeds, so a
 * failure repeats with the same data.
 */
#include "rpc/zstd.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

namespace vn::rpc {
namespace {

std::string Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s)
    c = static_cast<char>(rng() % 16);  // compressible, not trivial
  return s;
}

TEST(Zstd, RoundTripsAndReusesPooledCoders) {
  zstdCompressor z;
  EXPECT_EQ(z.Name(), "zstd");
  for (size_t n : {size_t{0}, size_t{1}, size_t{100000}, size_t{3} << 20}) {
    std::string data = Random(n, static_cast<unsigned>(n));
    auto c = z.CompressAll(data);
    ASSERT_TRUE(c.has_value());
    // The limit is the exact size, which must still pass, down to 0 for the empty input.
    auto d = z.DecompressAll(*c, data.size());
    ASSERT_TRUE(d.has_value()) << d.error().Text();
    EXPECT_EQ(*d, data);
  }
  // Closed writers and finished readers gave their coders back: one of each.
  EXPECT_EQ(z.idle_encoders(), 1u);
  EXPECT_EQ(z.idle_decoders(), 1u);

  // A writer never closed releases its encoder instead.
  std::string out;
  {
    auto w = z.Compress(&out);
    ASSERT_TRUE(w.has_value());
    // The one idle encoder is now on loan to w.
    EXPECT_EQ(z.idle_encoders(), 0u);
    ASSERT_TRUE((*w)->Write("abc"));
  }
  EXPECT_EQ(z.idle_encoders(), 0u);
}

TEST(Zstd, ReaderEndsOnceAndRefusesBadInput) {
  zstdCompressor z;
  auto c = *z.CompressAll("hello");
  auto r = z.Decompress(c);
  ASSERT_TRUE(r.has_value());
  char buf[16];
  // The message fits in buf, so the first read returns it whole; only the next one meets the end
  // and gives the decoder back.
  EXPECT_EQ(*(*r)->Read(buf, sizeof buf), 5u);
  EXPECT_EQ(*(*r)->Read(buf, sizeof buf), 0u);
  EXPECT_EQ(z.idle_decoders(), 1u);
  // After the end no decoder is touched: the pool keeps its one idle decoder.
  EXPECT_EQ(*(*r)->Read(buf, sizeof buf), 0u);
  EXPECT_EQ(z.idle_decoders(), 1u);

  // Cutting two bytes leaves the frame open when the source runs out.
  EXPECT_FALSE(z.DecompressAll(c.substr(0, c.size() - 2), 100)
                   .has_value());  // truncated
  EXPECT_FALSE(z.DecompressAll("not zstd at all", 100).has_value());
  EXPECT_FALSE(
      z.DecompressAll(*z.CompressAll(std::string(1000, 'a')), 999).has_value());
}

TEST(Zstd, ManyThreadsAtOnce) {
  zstdCompressor z;
  std::vector<std::jthread> ts;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // With i below 50, t * 100 + i gives each round a seed of its own.
        std::string data = Random(1000 + i, static_cast<unsigned>(t * 100 + i));
        auto c = z.CompressAll(data);
        if (c && z.DecompressAll(*c, data.size()).value_or("") == data) ++ok;
      }
    });
  }
  // Clearing joins the threads, so ok is final: 8 threads times 50 rounds make 400.
  ts.clear();
  EXPECT_EQ(ok, 400);
}

// The frames are standard: the zstd tool reads what we write.
TEST(Zstd, ZstdToolReadsOurFrames) {
  ASSERT_EQ(std::system("zstd --version > /dev/null 2>&1"), 0)
      << "the zstd tool is missing (scripts/setup installs it)";
  std::string dir = ::testing::TempDir();
  std::string path = dir + "/zstd_" + std::to_string(::getpid()) + ".zst";
  std::string data = Random(50000, 7);
  {
    // The inner block closes the file, so its bytes are written out before the tool opens it.
    std::ofstream f(path, std::ios::binary);
    f << *zstdCompressor::Default().CompressAll(data);
  }
  FILE* p = ::popen(("zstd -dc " + path).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string got;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) got.append(buf, n);
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_EQ(got, data);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace vn::rpc
