/*
 * Checks the checksums, FNV hashes and varint coding against fixed vectors, an independent CRC
 * program and their own inverses. The vector and crcmod tests run both Crc32c and Crc32cPortable,
 * so the table loop is covered even where the processor's instruction is chosen. The crcmod test
 * needs /usr/bin/python3 with that module and fails without it.
 */
#include "client/lazyfs/codec.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <random>
#include <string>

#include "client/lazyfs/manifest.h"
#include "testing/testutil/testutil.h"

namespace vn::lazyfs {
namespace {

TEST(Crc32cTest, KnownVectors) {
  struct Case {
    std::string data;
    uint32_t want;
  };
  const Case cases[] = {
      {"", 0},
      {"123456789", 0xE3069283u},
      // The iSCSI vectors: 32 bytes of zeros, of 0xff, ascending and
      // descending.
      {std::string(32, '\0'), 0x8A9136AAu},
      {std::string(32, '\xff'), 0x62A8AB43u},
      {[] {
         std::string s;
         for (int i = 0; i < 32; ++i) s.push_back(static_cast<char>(i));
         return s;
       }(),
       0x46DD794Eu},
      {[] {
         std::string s;
         for (int i = 31; i >= 0; --i) s.push_back(static_cast<char>(i));
         return s;
       }(),
       0x113FDB5Cu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Crc32c(c.data), c.want) << c.data.size();
    EXPECT_EQ(Crc32cPortable(0, c.data.data(), c.data.size()), c.want);
  }
}

TEST(Crc32cTest, ContinuesAcrossPieces) {
  std::string s = "the quick brown fox jumps over the lazy dog, twice over";
  // Both ends are included, so either piece may be empty, and the second piece starts at every
  // offset.
  for (size_t cut = 0; cut <= s.size(); ++cut) {
    uint32_t a = Crc32c(0, s.data(), cut);
    EXPECT_EQ(Crc32c(a, s.data() + cut, s.size() - cut), Crc32c(s)) << cut;
  }
}

// The checksums agree with an independent implementation (python3-crcmod) on
// random buffers of every length around the 8-byte steps.
TEST(Crc32cTest, AgreesWithCrcmod) {
  testutil::TempDir tmp;
  // The fixed seed makes a failing buffer come back on the next run.
  std::mt19937 rng(7);
  std::string script =
      "import crcmod.predefined,sys\nf=crcmod.predefined.mkCrcFun('crc-32c')\n";
  std::vector<std::string> bufs;
  for (size_t n : {1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1000, 4099}) {
    std::string b(n, '\0');
    for (char& c : b) c = static_cast<char>(rng());
    std::string path = tmp / ("b" + std::to_string(bufs.size()));
    testutil::WriteFile(path, b);
    // One script prints a line per buffer in the order of bufs, which the reading loop below
    // relies on.
    script += "print(f(open('" + path + "','rb').read()))\n";
    bufs.push_back(b);
  }
  testutil::WriteFile(tmp / "crc.py", script);
  FILE* p = popen(("/usr/bin/python3 " + (tmp / "crc.py")).c_str(), "r");
  ASSERT_NE(p, nullptr);
  for (const std::string& b : bufs) {
    unsigned long want = 0;
    // Stops at once when the script printed too little, as when the module cannot be imported.
    ASSERT_EQ(fscanf(p, "%lu", &want), 1);
    EXPECT_EQ(Crc32c(b), want) << b.size();
    EXPECT_EQ(Crc32cPortable(0, b.data(), b.size()), want) << b.size();
  }
  EXPECT_EQ(pclose(p), 0);
}

TEST(FnvTest, Vectors) {
  EXPECT_EQ(Fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(Fnv1_64("a"), 0xaf63bd4c8601b7beULL);
  EXPECT_EQ(Fnv1a64("foobar"), 0x85944171f73967e8ULL);
  EXPECT_EQ(Fnv1_64("foobar"), 0x340d8765a4dda9c2ULL);
  // The inode number of the base path /a.
  EXPECT_EQ(HashBasePath("/a"), 0x47d66707b49cd92dULL);
  // Continuing the state over a suffix equals hashing the whole.
  EXPECT_EQ(Fnv1a64("c", Fnv1a64("/a/b/")), Fnv1a64("/a/b/c"));
}

TEST(VarintTest, RoundTripsAndRejectsMalformed) {
  // 127 and 128 lie on either side of the step from one byte to two; ~0 needs all ten.
  const uint64_t values[] = {0, 1, 127, 128, 300, 1ULL << 35, ~0ULL};
  for (uint64_t v : values) {
    std::string s;
    AppendUvarint(s, v);
    ByteReader r(s);
    EXPECT_EQ(r.Uvarint(), v);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.remaining(), 0u);
  }
  // Zig-zag turns -64 into 127, one byte, and 64 into 128, two bytes; INT64_MIN becomes ~0.
  const int64_t signed_values[] = {0, -1, 1, -64, 64, INT64_MIN, INT64_MAX};
  for (int64_t v : signed_values) {
    std::string s;
    AppendVarint(s, v);
    ByteReader r(s);
    EXPECT_EQ(r.Varint(), v);
  }
  EXPECT_EQ(ZigZag(-1), 1u);
  EXPECT_EQ(ZigZag(1), 2u);

  struct Bad {
    const char* name;
    std::string bytes;
  };
  const Bad bad[] = {
      {"unterminated", "\x80\x80"},
      {"eleven bytes", std::string(10, '\x80') + "\x01"},
      {"tenth byte above one", std::string(9, '\xff') + "\x02"},
  };
  for (const Bad& b : bad) {
    ByteReader r(b.bytes);
    EXPECT_EQ(r.Uvarint(), 0u) << b.name;
    EXPECT_FALSE(r.ok()) << b.name;
    // Only the eleven-byte case has a byte left here: its 0x01 would be returned if the flag did
    // not hold.
    EXPECT_EQ(r.Byte(), 0) << "failure is sticky: " << b.name;
  }
  // Nine bytes carry 63 one bits and the tenth supplies bit 63, the largest value accepted.
  const std::string max = std::string(9, '\xff') + "\x01";
  ByteReader r(max);
  EXPECT_EQ(r.Uvarint(), ~0ULL);
  // The literal is split because a, b and c are hex digits and would join the \x escape. The
  // length says five, but three bytes follow.
  const std::string short_str(
      "\x05"
      "abc");
  ByteReader s(short_str);
  EXPECT_EQ(s.Str(), "");
  EXPECT_FALSE(s.ok());
}

}  // namespace
}  // namespace vn::lazyfs
