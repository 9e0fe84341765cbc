#include "cli/internal/workspace/base_snapshot.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "cli/internal/workspace/base_snapshot_test_util.h"
#include "cli/internal/workspace/base_snapshot_write.h"
#include "cli/internal/workspace/meta_codec.h"
#include "cli/internal/workspace/records_form.h"
#include "cli/internal/workspace/workspace_test_util.h"
#include "core/objectid/objectid.h"
#include "platform/fs.h"

namespace vn::workspace {
namespace {

using testutil::Get;
using testutil::Put;
using testutil::RunShell;
using testutil::TempDir;

const std::string kHash = objectid::RawContentHash("ab");

std::string Upper(std::string s) {
  for (size_t i = 7; i < s.size(); ++i)
    s[i] = static_cast<char>(std::toupper(s[i]));
  return s;
}

// The payload of a snapshot as the zstd program unpacks it from our frame.
std::string ZstdDecompress(const TempDir& t, std::string_view frame) {
  Put(t / "frame.zst", frame);
  int rc = -1;
  std::string out = RunShell("zstd -q -d -c " + (t / "frame.zst"), &rc);
  EXPECT_EQ(rc, 0);
  return out;
}

// A frame made by the zstd program around a handmade payload.
std::string ZstdCompress(const TempDir& t, std::string_view payload) {
  Put(t / "payload", payload);
  return RunShell("zstd -q -c " + (t / "payload"));
}

BaseSnapshotFiles Sample() {
  return {
      {"/a/b.txt",
       {.path = "/a/b.txt",
        .rel_path = "a/b.txt",
        .content_hash = kHash,
        .mode = kModeRegular,
        .size = 2}},
      {"/a/bin",
       {.path = "/a/bin",
        .rel_path = "x/bin",
        .content_hash = "",
        .mode = kModeExecutable,
        .size = 0}},
      {"/a/link",
       {.path = "",
        .rel_path = "",
        .content_hash = "weird",
        .mode = kModeSymlink,
        .size = 7}},
  };
}

// The records form, byte by byte: the header, one record per file (the
// path's place in the text and its size, the mode, the size, the relative
// path's size or the default, the hash's size with the raw bit) and the
// text (the commit id, then each file's path, hash and relative path).
TEST(BaseSnapshot, GoldenRecords) {
  const BaseSnapshotFiles sample = Sample();
  const std::string data = EncodeBaseSnapshot("c1", &sample);
  objectid::Digest d;
  ASSERT_TRUE(objectid::ParseHash(kHash, &d));
  const auto u32 = [](uint32_t v) {
    return std::string(reinterpret_cast<const char*>(&v), 4);
  };
  const auto u64 = [](uint64_t v) {
    return std::string(reinterpret_cast<const char*>(&v), 8);
  };
  const std::string text = "c1" + std::string("/a/b.txt") +
                           std::string(d.begin(), d.end()) + "/a/bin" +
                           "x/bin" + "/a/link" + "weird";
  std::string want = std::string("VNBS\x02\0\0\0", 8) + u64(0) + u64(3) +
                     u64(text.size()) + u64(2);
  want += u64(2) + u32(8) + u32(0100644) + u64(2) + u32(0xffffffff) +
          u32(32 | 0x80000000u);
  want += u64(42) + u32(6) + u32(0100755) + u64(0) + u32(5) + u32(0);
  want += u64(53) + u32(7) + u32(0120000) + u64(7) + u32(0xffffffff) + u32(5);
  want += text;
  ASSERT_EQ(data.size(), want.size());
  // The checksum, fixed: a change to it would make every file written
  // before read as damaged.
  EXPECT_EQ(data.substr(8, 8),
            u64(Checksum64(std::string_view(data).substr(16))));
  EXPECT_EQ(data.substr(0, 8) + std::string(8, '\0') + data.substr(16), want);
  EXPECT_EQ(Checksum64("records"), 9754688997635415328u);
  EXPECT_EQ(Checksum64(std::string(100, 'r')), 3664515999190622299u);
}

// The older form as versions before the records form wrote it: one
// Zstandard frame, which the zstd program reads, and still read here.
TEST(BaseSnapshot, GoldenPayloadReadByZstd) {
  TempDir t;
  const BaseSnapshotFiles sample = Sample();
  std::string data = testutil::OlderSnapshotForm("c1", &sample);
  ASSERT_TRUE(DecodeBaseSnapshot(data));
  ASSERT_GT(data.size(), 9u);
  EXPECT_EQ(data.substr(0, 5), std::string("VNBS\x01", 5));
  EXPECT_EQ(data.substr(5, 4), "\x28\xb5\x2f\xfd");  // one Zstandard frame
  EXPECT_NE(data[9] & 4, 0) << "frame carries a content checksum";

  objectid::Digest d;
  ASSERT_TRUE(objectid::ParseHash(kHash, &d));
  std::string want = std::string(
      "\x02"
      "c1"
      "\x03",
      4);
  want += std::string("\x05\x00\x08/a/b.txt", 11) +
          std::string(d.begin(), d.end()) + "\x02";
  want += std::string("\x0a\x04\x02in\x05x/bin\x00\x00", 13);
  want += std::string("\x00\x03\x04link\x05weird\x80\xc0\x02\x07", 17);
  EXPECT_EQ(ZstdDecompress(t, data.substr(5)), want);
}

TEST(BaseSnapshot, RoundTrip) {
  BaseSnapshotFiles in = Sample();
  in["/a/up"] = {.path = "/a/up",
                 .content_hash = Upper(kHash),
                 .mode = 0100600,
                 .size = -1};
  auto out = DecodeBaseSnapshot(EncodeBaseSnapshot("commit", &in));
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->commit_id, "commit");
  BaseSnapshotFiles want = in;
  want["/a/link"].path = "/a/link";     // written under its key
  want["/a/link"].rel_path = "a/link";  // the default relative path
  want["/a/up"].rel_path = "a/up";
  want["/a/up"].content_hash = kHash;  // raw bytes read back in lower case
  EXPECT_EQ(out->files, want);

  auto empty = DecodeBaseSnapshot(EncodeBaseSnapshot("", nullptr));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->files.empty());

  // A relative path stored explicitly empty reads as the default, as the
  // encoder writes it back.
  TempDir t;
  Put(t / "payload", std::string("\x00\x01\x06\x00\x02/a\x00\x00\x05", 10));
  auto explicit_empty = DecodeBaseSnapshot(
      std::string("VNBS\x01", 5) + RunShell("zstd -q -c " + (t / "payload")));
  ASSERT_TRUE(explicit_empty) << explicit_empty.error().Text();
  EXPECT_EQ(explicit_empty->files.at("/a").rel_path, "a");
  auto again = DecodeBaseSnapshot(
      EncodeBaseSnapshot(explicit_empty->commit_id, &explicit_empty->files));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->files, explicit_empty->files);
}

TEST(BaseSnapshot, DecodeFailures) {
  TempDir t;
  auto frame = [&](std::string_view payload) {
    return std::string("VNBS\x01", 5) + ZstdCompress(t, payload);
  };
  struct Case {
    std::string data, want;
  } cases[] = {
      {"VNBS", "invalid base snapshot header"},
      {std::string("VNBX\x01", 5) + "x", "invalid base snapshot header"},
      {std::string("VNBS\x02", 5) + "x", "invalid base snapshot header"},
      {frame(std::string("\x00\x02\x00\x00\x01/\x00\x00\x00", 9)),
       "truncated base snapshot entry 1"},
      {frame(std::string("\x00\x01\x00\x00\x03/a", 7)),
       "truncated string at offset 4"},
      {frame(std::string("\x00\x01\x05\x00\x01/abc", 9)),
       "truncated sha256 in base snapshot"},
      {frame(std::string("\x00\x01\x00\x07\x01/", 6)),
       "invalid prefix length 7 in base snapshot"},
      {frame(std::string("\x00\x01\x04\x00\x01/\x00\xff", 8)),
       "invalid uvarint at offset 7"},
      // A mode beyond 32 bits is refused, not cut.
      {frame(std::string("\x00\x01\x00\x00\x01/\x00\x80\x80\x80\x80\x10\x00",
                         13)),
       "value out of range at offset 7"},
  };
  for (const auto& c : cases) {
    auto r = DecodeBaseSnapshot(c.data);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().Text(), c.want);
  }
  auto bad = DecodeBaseSnapshot(std::string("VNBS\x01garbage", 12));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("decompress base snapshot: "))
      << bad.error().Text();
}

// A payload never inflates beyond what its entry count can hold: a small file
// whose one entry is followed by 64 MiB of zeros is refused after a few
// chunks, and a frame that records a larger size than that is refused before
// anything is decompressed.
TEST(BaseSnapshot, InflationIsBoundedByTheEntryCount) {
  TempDir t;
  auto snapshot = [](std::string_view payload) {
    return std::string("VNBS\x01", 5) + internal::MetaCompress(payload);
  };
  const std::string one = std::string(
                              "\x01"
                              "c\x01\x05\x00\x02/a",
                              8) +
                          std::string(32, 'h') + "\x02";
  auto legit = DecodeBaseSnapshot(snapshot(one));
  ASSERT_TRUE(legit) << legit.error().Text();
  const std::string bomb = snapshot(one + std::string(64 << 20, '\0'));
  ASSERT_LT(bomb.size(), 16u << 10);
  rusage before{}, after{};
  ASSERT_EQ(getrusage(RUSAGE_SELF, &before), 0);
  auto r = DecodeBaseSnapshot(bomb);
  ASSERT_EQ(getrusage(RUSAGE_SELF, &after), 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "decompress base snapshot: recorded size 67108905 exceeds what "
            "the record can hold");
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024)
      << "peak memory in KiB grew by that much";
  // Without a recorded size the output itself is stopped.
  auto streamed = DecodeBaseSnapshot(std::string("VNBS\x01", 5) +
                                     RunShell("head -c 67108864 /dev/zero | "
                                              "(printf '\\001c\\001'; cat) | "
                                              "zstd -q -c --no-content-size"));
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error().Text(),
            "decompress base snapshot: decompressed size exceeds what the "
            "record can hold");
}

TEST(BaseSnapshot, ReadPrefersTheBinaryFile) {
  TempDir t;
  EXPECT_TRUE(ReadBaseSnapshot(t.path())->files.empty());
  Put(t / ".vn/base_snapshot.json",
      R"({"commit_id":"old","files":{"/a/x":{"path":"/a/x","rel_path":"a/x","content_hash":"h","mode":33188,"size":3}}})");
  auto legacy = ReadBaseSnapshot(t.path());
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->commit_id, "old");
  EXPECT_EQ(legacy->files.at("/a/x").size, 3);
  Put(t / ".vn/base_snapshot.bin", "VNBS\x01junk");
  EXPECT_FALSE(ReadBaseSnapshot(t.path()));
}

TEST(BaseSnapshot, LegacyNumbersOutOfRange) {
  for (const char* field : {R"("mode":4294967296)", R"("mode":-1)",
                            R"("size":9223372036854775808)"}) {
    TempDir t;
    Put(t / ".vn/base_snapshot.json",
        std::string(R"({"files":{"/a/x":{"path":"/a/x",)") + field + "}}}");
    auto r = ReadBaseSnapshot(t.path());
    ASSERT_FALSE(r) << field;
    EXPECT_EQ(r.error().Text(),
              std::string(t / ".vn/base_snapshot.json") +
                  " is damaged: decode base snapshot json: mode or size of "
                  "/a/x out of range");
  }
}

TEST(BaseSnapshot, SharedCopyPerKey) {
  TempDir t;
  const BaseSnapshotFiles files = Sample();
  const std::string key = BaseSnapshotCacheKey("s1", "d1", "c1", 3);
  ASSERT_EQ(key.size(), 64u);
  EXPECT_EQ(key, objectid::RawContentHash("vnbs-v2|s1|d1|c1|3").substr(7));
  EXPECT_EQ(BaseSnapshotCacheKey("s1", "", "c1", 3), "");

  Put(t / "ws/.vn/base_snapshot.json", "{}");
  ASSERT_TRUE(
      WriteBaseSnapshotCached(t / "ws", "c1", &files, t / "cache", key));
  const std::string cached = t / ("cache/snapshots/v1/" + key + ".bin");
  EXPECT_EQ(Get(cached), Get(t / "ws/.vn/base_snapshot.bin"));
  EXPECT_EQ(platform::Stat(cached)->Perm(), 0400u);
  EXPECT_EQ(platform::Stat(t / "ws/.vn/base_snapshot.bin")->Perm(), 0644u);
  EXPECT_FALSE(platform::Stat(t / "ws/.vn/base_snapshot.json"));

  // A second workspace takes the shared copy by its name alone.
  ASSERT_TRUE(
      WriteBaseSnapshotCached(t / "ws2", "other", nullptr, t / "cache", key));
  EXPECT_EQ(ReadBaseSnapshot(t / "ws2")->commit_id, "c1");
  // Without a key the file is encoded in place.
  ASSERT_TRUE(
      WriteBaseSnapshotCached(t / "ws2", "c2", nullptr, t / "cache", ""));
  EXPECT_EQ(ReadBaseSnapshot(t / "ws2")->commit_id, "c2");
}

}  // namespace
}  // namespace vn::workspace
