/*
 * Pins the manifest codec from both ends: fixed byte strings hold the encoder to its layout, round
 * trips and hand-built inputs exercise the decoder, and temporary directories exercise the file
 * functions. The binary layout is a 16-byte header (magic, entry count, arena size), the records,
 * the string arena and a four-byte checksum over all that precedes it. Tests that build such bytes
 * by hand append the checksum last, so that the decoder gets past it to the check under test.
 */
#include "client/lazyfs/manifest_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "client/lazyfs/codec.h"
#include "client/lazyfs/lazyfs_test_util.h"
#include "platform/fs.h"
#include "testing/testutil/testutil.h"

namespace vn::lazyfs {
namespace {

using testing::Dir;
using testing::File;
using ::testing::HasSubstr;
using testing::Link;

// Input for the codec alone: the negative size exercises the signed varint, and the empty strings
// exercise zero lengths.
std::vector<BaseEntry> Sample() {
  return {File("/b", "sha256:aa", 0100755, 12), Dir("/d"), Link("/d/l", "../b"),
          BaseEntry{"/neg", Kind::kFile, 0100644, -5, "", ""},
          // Unknown kinds decode; only the manifest refuses them.
          BaseEntry{"/odd", static_cast<Kind>(9), 7, 0, "h", "t"}};
}

TEST(ManifestFileTest, EmptyListGoldenBytes) {
  std::string got = EncodeManifestBytes({});
  // The explicit length is needed because a plain C string would end at the first zero byte: 8
  // bytes of magic, 4 of count and 4 of arena size. The trailer then makes 20.
  std::string head("VNMANIF\x01\0\0\0\0\0\0\0\0", 16);
  std::string want = head;
  AppendU32(want, Crc32c(head));
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.size(), 20u);
  auto back = DecodeManifest(got);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->empty());
}

TEST(ManifestFileTest, OneEntryGoldenBytes) {
  std::vector<BaseEntry> one{
      BaseEntry{"/a", Kind::kFile, 0100644, -1, "h", ""}};
  // Count 1 and arena size 3, both little-endian; the 3 is two bytes of path plus one of hash.
  std::string body("VNMANIF\x01\x01\0\0\0\x03\0\0\0", 16);
  // kind 1, mode 0100644 = 33188 as varint a4 83 02, size -1 zig-zag 01,
  // lengths 2, 1, 0; then the arena "/a" "h".
  body += std::string("\x01\xa4\x83\x02\x01\x02\x01\x00", 8);
  body += "/ah";
  std::string want = body;
  AppendU32(want, Crc32c(body));
  EXPECT_EQ(EncodeManifestBytes(one), want);
}

TEST(ManifestFileTest, RoundTripKeepsOrderAndValues) {
  std::vector<BaseEntry> in = Sample();
  auto out = DecodeManifest(EncodeManifestBytes(in));
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, in);
}

TEST(ManifestFileTest, EveryFlippedByteFailsTheChecksum) {
  std::string bytes = EncodeManifestBytes(Sample());
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::string b = bytes;
    // The loop covers the header, records, arena and trailer. A flipped count or arena size must
    // also be reported as a checksum error, so the decoder has to verify the checksum before it
    // acts on either field.
    b[i] ^= 0x20;
    auto got = DecodeManifest(b);
    ASSERT_FALSE(got) << i;
    // A flip inside the magic makes it read as JSON lines instead.
    if (i >= 8) {
      EXPECT_THAT(got.error().Text(),
                  HasSubstr("corrupt binary manifest checksum"))
          << i;
    }
  }
}

// Hostile inputs with a valid checksum: each check in turn.
TEST(ManifestFileTest, RefusesInconsistentTables) {
  auto seal = [](std::string body) {
    AppendU32(body, Crc32c(body));
    return body;
  };
  auto header = [](uint32_t count, uint32_t arena) {
    std::string h(kManifestMagic);
    AppendU32(h, count);
    AppendU32(h, arena);
    return h;
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;
  };
  // A record takes at least six bytes: kind, mode, size and three lengths, one byte each. So a
  // count of 2 over six bytes is too large, while seven zero bytes for one record leave one spare.
  // In "lengths past the arena" the path claims two bytes of a one-byte arena. In "bad varint" the
  // mode's bytes all have the continuation bit set, so the number does not end within the record
  // table.
  const Case cases[] = {
      {"short", std::string(kManifestMagic) + "12345",
       "lazyfs: truncated binary manifest: unexpected EOF"},
      {"arena too large", seal(header(0, 5)),
       "invalid binary manifest arena size"},
      {"count too large", seal(header(2, 0) + std::string(6, '\0')),
       "invalid binary manifest entry count"},
      {"lengths past the arena",
       seal(header(1, 1) + std::string("\x01\x00\x00\x02\x00\x00", 6) + "x"),
       "lazyfs: corrupt binary manifest: invalid argument"},
      {"bad varint",
       seal(header(1, 0) + std::string("\x01\x80\x80\x80\x80\x80", 6)),
       "lazyfs: corrupt binary manifest: invalid argument"},
      {"spare record bytes", seal(header(1, 0) + std::string(7, '\0')),
       "trailing binary manifest data"},
      {"spare arena bytes", seal(header(1, 1) + std::string(6, '\0') + "x"),
       "trailing binary manifest data"},
  };
  for (const Case& c : cases) {
    auto got = DecodeManifest(c.bytes);
    ASSERT_FALSE(got) << c.name;
    EXPECT_THAT(got.error().Text(), HasSubstr(c.want)) << c.name;
  }
}

TEST(ManifestFileTest, HighModeBitsAreCut) {
  std::string body(kManifestMagic);
  AppendU32(body, 1);
  AppendU32(body, 2);
  body.push_back(1);
  // Bit 40 does not fit the 32-bit mode field; the decoder drops it and keeps 0100644 instead of
  // failing.
  AppendUvarint(body, (1ULL << 40) | 0100644);
  AppendVarint(body, 3);
  body += std::string("\x02\x00\x00", 3);
  body += "/a";
  AppendU32(body, Crc32c(body));
  auto got = DecodeManifest(body);
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)[0].mode, 0100644u);
}

TEST(ManifestFileTest, LegacyJsonLines) {
  std::string text =
      "\n  "
      "{\"Path\":\"/"
      "a\",\"Kind\":1,\"Mode\":33261,\"Size\":4,\"ContentHash\":\"h\"}  \r\n"
      "\r\n{\"path\":\"/l\",\"KIND\":3,\"target\":\"a\",\"extra\":true}\n";
  // Covers blank lines, surrounding spaces, CRLF ends, keys in any letter case and an unknown key.
  // Fields that a line leaves out stay zero or empty, as the second entry's mode and size show.
  auto got = DecodeManifest(text);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0], (BaseEntry{"/a", Kind::kFile, 33261, 4, "h", ""}));
  EXPECT_EQ((*got)[1], (BaseEntry{"/l", Kind::kSymlink, 0, 0, "", "a"}));
  EXPECT_FALSE(DecodeManifest("{\"Path\":\"/a\"}\nnot json\n"));
  // Nesting this deep must come back as an error, not exhaust the stack.
  EXPECT_FALSE(DecodeManifest("{\"Path\":" + std::string(100000, '[') + "}\n"));
  // Short files without the whole header are JSON lines unless they start
  // with the magic.
  EXPECT_FALSE(DecodeManifest(std::string("VNMANIF\x01", 8)));
  EXPECT_FALSE(DecodeManifest("VNMAN"));
}

TEST(ManifestFileTest, WriteAndReadFile) {
  testutil::TempDir tmp;
  std::string path = tmp / "manifest-c1";
  std::vector<BaseEntry> in{File("/a/b"), Link("/l", "a")};
  ASSERT_TRUE(WriteManifestFile(path, in));
  auto info = platform::Stat(path);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Perm(), 0600u);
  auto m = ReadManifestFile(path, "c1");
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)->CommitID(), "c1");
  // The file lists only /a/b and /l; /a is added when the manifest is built from the entries.
  EXPECT_TRUE((*m)->Lookup("/a"));
  EXPECT_TRUE((*m)->Lookup("/a/b"));

  testutil::WriteFile(tmp / "empty", "");
  auto e = ReadManifestFile(tmp / "empty", "c");
  ASSERT_TRUE(e);
  // The one entry is the root, which a manifest has even when the file is empty.
  EXPECT_EQ((*e)->Entries().size(), 1u);

  auto missing = ReadManifestFile(tmp / "none", "c");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(platform::IsNotExist(missing.error()));
}

TEST(ManifestFileTest, FailedWriteKeepsTheOldFile) {
  testutil::TempDir tmp;
  std::string path = tmp / "manifest";
  ASSERT_TRUE(WriteManifestFile(path, std::vector<BaseEntry>{File("/old")}));
  // An entry whose strings cannot be written: make the target a directory so
  // the rename fails after the temporary file was written.
  std::string dir = tmp / "asdir";
  // The child /x makes the directory non-empty, so it cannot be replaced by the rename.
  std::filesystem::create_directories(dir + "/x");
  EXPECT_FALSE(WriteManifestFile(dir, std::vector<BaseEntry>{File("/new")}));
  EXPECT_FALSE(WriteManifestFile(tmp / "missing/m", {}));
  auto m = ReadManifestFile(path, "c");
  ASSERT_TRUE(m);
  EXPECT_TRUE((*m)->Lookup("/old"));
  // Counts what is left in the directory, hidden names included, so a temporary file left by a
  // failed write would raise the count above 2.
  size_t names = 0;
  for (auto& e : std::filesystem::directory_iterator(tmp.path())) {
    (void)e;
    ++names;
  }
  EXPECT_EQ(names, 2u) << "only manifest and asdir remain";
}

}  // namespace
}  // namespace vn::lazyfs
