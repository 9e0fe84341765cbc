/*
 * Pins down the journal's byte format and how reading copes with damage. The format tests compare
 * encoded headers and frames with bytes built by hand, and decode payloads after cutting off the
 * eight bytes of length and checksum in front. The stream tests write whole journals into a
 * temporary folder, flip bytes or forge lengths, then check how many records arrive and where
 * good_length ends. The last test works from a layer folder's path alone and checks the base id
 * and the hashes that remain once all records are applied.
 */
#include "client/lazyfs/journal.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "client/lazyfs/codec.h"
#include "platform/fs.h"
#include "testing/testutil/testutil.h"

namespace vn::lazyfs {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kName(32, 'a');

// Each branch sets just the fields that survive encoding for its kind. The round-trip test
// compares whole entries, so a field that the kind drops would come back at its default and fail
// the comparison.
LocalEntry Entry(std::string_view kind) {
  LocalEntry e;
  e.kind = kind;
  e.ino = 77;
  e.gen = 3;
  if (kind == kLocalFile) {
    e.mode = 0100644;
    e.local = kName;
  } else if (kind == kLocalRef) {
    e.mode = 0100755;
    // A negative size shows that the sign survives the encoding.
    e.size = -9;
    e.hash = "sha256:bb";
  } else if (kind == kLocalDir) {
    e.opaque = true;
    e.base_origin = "/old";
  } else if (kind == kLocalSymlink) {
    e.mode = 0120000;
    e.target = "../x";
  }
  return e;
}

// Copies each record, as the visitor only gets a reference. `res` is written on success alone, so
// a reused StreamResult otherwise keeps its former values.
std::vector<JournalRecord> Stream(const std::string& path,
                                  StreamResult* res = nullptr) {
  auto f = platform::Open(path, platform::OpenIntent::kRead);
  EXPECT_TRUE(f);
  std::vector<JournalRecord> out;
  auto r = StreamJournal(*f, false, [&](JournalRecord& rec) -> Status {
    out.push_back(rec);
    return Ok();
  });
  EXPECT_TRUE(r);
  if (res != nullptr && r) *res = *r;
  return out;
}

TEST(WALFormatTest, HeaderGoldenBytes) {
  auto h = EncodeWALHeader("abc");
  ASSERT_TRUE(h);
  // The literal is split because in "\x00abc" the letters a, b and c would be read as more hex
  // digits of the escape. The explicit 13 (8 magic, 2 length, 3 id) is needed because the string
  // would otherwise end at the zero byte.
  std::string want(
      "VNWAL00\x01\x03\x00"
      "abc",
      13);
  AppendU32(want, Crc32c(want));
  EXPECT_EQ(*h, want);
  // The id length is stored in two bytes, low byte first, so 65535 is the largest that fits and
  // 65536 must be refused.
  EXPECT_TRUE(EncodeWALHeader(std::string(65535, 'c')));
  auto big = EncodeWALHeader(std::string(65536, 'c'));
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().Is(kErrInvalidArgument));
  EXPECT_THAT(big.error().Text(), HasSubstr("lazyfs: base commit id too long"));
}

TEST(WALFormatTest, EmptySnapshotFrameGoldenBytes) {
  std::string f = EncodeWALFrame(kFrameSnapshot, 2, {});
  // Type 1, next_ino 2 and count 0 make 3 payload bytes. With 4 bytes of length and 4 of checksum
  // in front, the frame has 11.
  std::string payload("\x01\x02\x00", 3);
  std::string want;
  AppendU32(want, 3);
  AppendU32(want, Crc32c(payload));
  EXPECT_EQ(f, want + payload);
}

TEST(WALFormatTest, FramesRoundTripEveryKind) {
  RecordSet set;
  for (auto k :
       {kLocalFile, kLocalRef, kLocalDir, kLocalSymlink, kLocalWhiteout}) {
    set["/" + std::string(k)] = Entry(k);
  }
  set["/gone"] = std::nullopt;
  // A directory with all other fields at their defaults, next to the opaque one with an origin
  // from Entry.
  LocalEntry plain_dir;
  plain_dir.kind = kLocalDir;
  set["/plain"] = plain_dir;
  std::string frame = EncodeWALFrame(kFrameDelta, 5000, set);
  // The length field counts the payload alone, not itself or the checksum.
  ASSERT_EQ(LoadU32(frame.data()), frame.size() - 8);
  auto rec = DecodeWALPayload(std::string_view(frame).substr(8), "base");
  ASSERT_TRUE(rec);
  EXPECT_FALSE(rec->snapshot);
  // The base given to the decoder goes into snapshots only; a delta leaves it empty.
  EXPECT_EQ(rec->base, "");
  EXPECT_EQ(rec->next_ino, 5000u);
  EXPECT_EQ(rec->set, set);

  auto snap = DecodeWALPayload(
      std::string_view(EncodeWALFrame(kFrameSnapshot, 2, {})).substr(8), "b");
  ASSERT_TRUE(snap);
  EXPECT_TRUE(snap->snapshot);
  EXPECT_EQ(snap->base, "b");
}

TEST(WALFormatTest, KindsDropFieldsTheyDoNotStore) {
  RecordSet set;
  LocalEntry odd = Entry(kLocalFile);
  odd.kind = "mystery";
  set["/odd"] = odd;
  LocalEntry link = Entry(kLocalSymlink);
  // A symlink's mode is not taken from the entry: 0644 goes in and 0120000 comes out.
  link.mode = 0644;
  link.hash = "ignored";
  set["/l"] = link;
  LocalEntry white = Entry(kLocalWhiteout);
  white.mode = 0644;
  set["/w"] = white;
  auto rec = DecodeWALPayload(
      std::string_view(EncodeWALFrame(kFrameDelta, 2, set)).substr(8), "");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->set.at("/odd"), std::nullopt)
      << "an unknown kind is journaled as a removal";
  EXPECT_EQ(rec->set.at("/l")->mode, 0120000u);
  EXPECT_EQ(rec->set.at("/l")->hash, "");
  EXPECT_EQ(rec->set.at("/w")->mode, 0u);
  EXPECT_EQ(rec->set.at("/w")->ino, 77u);
}

TEST(WALFormatTest, MalformedPayloads) {
  RecordSet one;
  one["/a"] = Entry(kLocalRef);
  // The outer string copies the bytes before the temporary frame dies at the end of the statement;
  // a string_view kept here would dangle.
  std::string good(
      std::string_view(EncodeWALFrame(kFrameDelta, 2, one)).substr(8));
  struct Case {
    const char* name;
    std::string payload;
  };
  // The bytes 02 02 7f are a delta whose count claims 127 entries with nothing behind it. The two
  // kind cases are well formed up to their last byte: type, next_ino, count 1, path length 2,
  // "/a", then a kind byte the decoder must refuse.
  const Case cases[] = {
      {"empty", ""},
      {"type 0", "\x00\x02\x00"},
      {"type 3", "\x03\x02\x00"},
      {"spare byte", good + "x"},
      {"cut short", good.substr(0, good.size() - 1)},
      {"count above the bytes left", std::string("\x02\x02\x7f", 3)},
      {"kind byte 8", std::string("\x02\x02\x01\x02/a\x08", 7)},
      {"kind byte 1", std::string("\x02\x02\x01\x02/a\x01", 7)},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(DecodeWALPayload(c.payload, "")) << c.name;
}

TEST(WALFormatTest, ValidateRecordSet) {
  struct Case {
    const char* name;
    std::string path;
    std::optional<LocalEntry> entry;
    std::string want;  // empty: valid
  };
  LocalEntry root_ino = Entry(kLocalRef);
  root_ino.ino = 1;
  LocalEntry bad_name = Entry(kLocalFile);
  // The right length, but upper case lies outside 0-9a-f.
  bad_name.local = std::string(32, 'A');
  LocalEntry origin_on_file = Entry(kLocalRef);
  origin_on_file.base_origin = "/x";
  LocalEntry origin_root = Entry(kLocalDir);
  origin_root.base_origin = "/";
  LocalEntry origin_unclean = Entry(kLocalDir);
  // CleanPath would accept "/x/" and return "/x". Validation is stricter: a path or origin must
  // already be in its clean form, which is also why "/a/" fails below.
  origin_unclean.base_origin = "/x/";
  const Case cases[] = {
      {"ok", "/a", Entry(kLocalFile), ""},
      {"removal", "/a", std::nullopt, ""},
      {"unclean", "/a/", Entry(kLocalRef),
       "lazyfs: invalid journal path \"/a/\""},
      {"relative", "a", Entry(kLocalRef), "is not absolute"},
      {"root", "/", std::nullopt, "lazyfs: invalid journal path \"/\""},
      {"reserved", "/.vn/x", Entry(kLocalRef), "uses reserved .vn segment"},
      {"root inode", "/a", root_ino, "lazyfs: invalid root inode on /a"},
      {"content name", "/a", bad_name, "lazyfs: invalid local content name"},
      {"origin on a file", "/a", origin_on_file,
       "lazyfs: invalid base origin \"/x\" for /a"},
      {"origin root", "/a", origin_root, "invalid base origin"},
      {"origin unclean", "/a", origin_unclean, "invalid base origin"},
  };
  for (const Case& c : cases) {
    RecordSet s;
    s[c.path] = c.entry;
    auto st = ValidateRecordSet(s);
    if (c.want.empty()) {
      EXPECT_TRUE(st) << c.name;
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_TRUE(st.error().Is(kErrInvalidArgument)) << c.name;
      EXPECT_THAT(st.error().Text(), HasSubstr(c.want)) << c.name;
    }
  }
}

// A journal: header, snapshot, deltas.
std::string Journal(std::string_view base, const std::vector<RecordSet>& deltas,
                    const RecordSet& snap = {}) {
  std::string out = *EncodeWALHeader(base);
  out += EncodeWALFrame(kFrameSnapshot, 2, snap);
  for (const RecordSet& d : deltas) out += EncodeWALFrame(kFrameDelta, 2, d);
  return out;
}

TEST(WALStreamTest, StopsAtTheFirstBadFrame) {
  testutil::TempDir tmp;
  RecordSet d1;
  d1["/a"] = Entry(kLocalRef);
  RecordSet d2;
  d2["/b"] = Entry(kLocalRef);
  std::string j = Journal("c1", {d1, d2});
  // 8 magic bytes, 2 of length, 2 for "c1" and 4 of checksum.
  const size_t header = 16;
  // The empty snapshot frame: 8 bytes in front of 3 of payload, so it ends at 27.
  const size_t snap_end = header + 11;
  std::string p = tmp / "index";

  testutil::WriteFile(p, j);
  StreamResult res;
  EXPECT_EQ(Stream(p, &res).size(), 3u);
  EXPECT_EQ(res.good_length, j.size());
  EXPECT_EQ(res.base, "c1");
  EXPECT_TRUE(res.binary);

  // A damaged first delta hides the good one behind it.
  std::string damaged = j;
  // Offset 9 of a frame is its second payload byte, next_ino. Turning 2 into 3 leaves a payload
  // that would still decode, so it is the checksum that has to reveal the damage.
  damaged[snap_end + 9] ^= 1;
  testutil::WriteFile(p, damaged);
  EXPECT_EQ(Stream(p, &res).size(), 1u);
  EXPECT_EQ(res.good_length, snap_end);

  // A damaged header discards everything.
  std::string bad_header = j;
  // Byte 9 is the high byte of the id length, so the flip turns 2 into 258.
  bad_header[9] ^= 1;
  testutil::WriteFile(p, bad_header);
  EXPECT_EQ(Stream(p, &res).size(), 0u);
  EXPECT_EQ(res.good_length, 0u);
  EXPECT_EQ(res.base, "");
}

TEST(WALStreamTest, FrameLengthBounds) {
  testutil::TempDir tmp;
  std::string p = tmp / "index";
  std::string head =
      *EncodeWALHeader("c") + EncodeWALFrame(kFrameSnapshot, 2, {});
  struct Case {
    uint32_t len;
  };
  // One length below the smallest usable frame and one just past the upper bound.
  for (uint32_t len : {0u, kMaxFrame + 1}) {
    std::string j = head;
    AppendU32(j, len);
    // CRC-32C of no bytes is 0, so the checksum of the zero-length frame would match; the length
    // itself has to be refused.
    AppendU32(j, 0);
    j += "junk";
    testutil::WriteFile(p, j);
    StreamResult res;
    Stream(p, &res);
    EXPECT_EQ(res.good_length, head.size()) << len;
  }
  // A length within the bound but beyond the end of the file is damage too,
  // found before any buffer is sized for it.
  std::string j = head;
  // Claims 512 MiB with 4 bytes behind it.
  AppendU32(j, kMaxFrame);
  AppendU32(j, 0);
  j += "junk";
  testutil::WriteFile(p, j);
  rusage before{}, after{};
  // ru_maxrss is the peak of the whole process and does not fall again. An earlier test that had
  // used this much memory would hide the growth, so the test with the largest frame is better kept
  // after this one.
  ASSERT_EQ(getrusage(RUSAGE_SELF, &before), 0);
  StreamResult res;
  Stream(p, &res);
  ASSERT_EQ(getrusage(RUSAGE_SELF, &after), 0);
  EXPECT_EQ(res.good_length, head.size());
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024)
      << "peak memory in KiB grew by that much";
}

// The largest frame is accepted. It is written piece by piece: one symlink
// entry whose target fills the payload exactly.
TEST(WALStreamTest, LargestFrameIsAccepted) {
  testutil::TempDir tmp;
  // type, next_ino, count, str "/l" (3), kind, ino, gen, a 5-byte length.
  const uint64_t target_len = kMaxFrame - 14;
  // The explicit 9 keeps the two zero bytes for ino and gen.
  std::string prefix("\x02\x02\x01\x02/l\x06\x00\x00", 9);
  // Seven bits go into each byte, so four bytes reach 268435455 and this length of 536870898 takes
  // a fifth. Together with the 9 bytes before it that gives the 14 subtracted above.
  AppendUvarint(prefix, target_len);
  ASSERT_EQ(prefix.size(), 14u);
  const std::string chunk(1 << 20, 'x');
  // The checksum stands in front of the payload in the file, so one pass computes it and a second
  // writes the same chunks: 511 full ones and a last one of 1048562 bytes. The payload is never
  // held whole here.
  uint32_t crc = Crc32c(prefix);
  for (uint64_t left = target_len; left > 0;) {
    size_t n = std::min<uint64_t>(left, chunk.size());
    crc = Crc32c(crc, chunk.data(), n);
    left -= n;
  }
  auto f = platform::Open(tmp / "index", platform::OpenIntent::kEnsure, 0600);
  ASSERT_TRUE(f);
  std::string head =
      *EncodeWALHeader("c") + EncodeWALFrame(kFrameSnapshot, 2, {});
  AppendU32(head, kMaxFrame);
  AppendU32(head, crc);
  ASSERT_TRUE(f->WriteAll(head + prefix));
  for (uint64_t left = target_len; left > 0;) {
    size_t n = std::min<uint64_t>(left, chunk.size());
    ASSERT_TRUE(f->WriteAll(std::string_view(chunk).substr(0, n)));
    left -= n;
  }
  ASSERT_TRUE(f->Close());
  auto in = platform::Open(tmp / "index", platform::OpenIntent::kRead);
  ASSERT_TRUE(in);
  int records = 0;
  // Only the size is kept. The Stream helper would copy a record of half a GiB.
  size_t target = 0;
  auto res = StreamJournal(*in, false, [&](JournalRecord& r) -> Status {
    ++records;
    if (auto it = r.set.find("/l"); it != r.set.end())
      target = it->second->target.size();
    return Ok();
  });
  ASSERT_TRUE(res);
  EXPECT_EQ(records, 2);
  EXPECT_EQ(target, target_len);
  // `head` already includes the large frame's length and checksum.
  EXPECT_EQ(res->good_length, head.size() + prefix.size() + target_len);
}

TEST(WALStreamTest, LegacyLines) {
  testutil::TempDir tmp;
  std::string p = tmp / "index";
  // An empty file counts as the older form with no records, not as an error.
  testutil::WriteFile(p, "");
  StreamResult res;
  EXPECT_TRUE(Stream(p, &res).empty());
  EXPECT_FALSE(res.binary);

  std::string text =
      "{\"snapshot\":true,\"base\":\"c9\",\"next_ino\":7,\"set\":{\"/"
      "a\":{\"k\":\"ref\",\"h\":\"sha256:x\","
      "\"s\":3,\"m\":33188,\"i\":9}}}\n"
      "{\"set\":{\"/a\":null,\"/d\":{\"k\":\"dir\",\"o\":true,\"bo\":\"/"
      "old\"}}}\n"
      "{\"set\":{\"/lost\":{\"k\":\"ref\"}}}";
  testutil::WriteFile(p, text);
  auto recs = Stream(p, &res);
  // The last line is complete JSON, yet without a newline it counts as a cut-off write and is
  // dropped; good_length ends just after the second line.
  ASSERT_EQ(recs.size(), 2u) << "the last line lacks its newline";
  EXPECT_EQ(res.base, "c9");
  EXPECT_EQ(res.good_length, text.rfind('\n') + 1);
  EXPECT_TRUE(recs[0].snapshot);
  EXPECT_EQ(recs[0].next_ino, 7u);
  EXPECT_EQ(recs[0].set.at("/a")->hash, "sha256:x");
  EXPECT_EQ(recs[0].set.at("/a")->ino, 9u);
  EXPECT_EQ(recs[1].set.at("/a"), std::nullopt);
  EXPECT_TRUE(recs[1].set.at("/d")->opaque);
  EXPECT_EQ(recs[1].set.at("/d")->base_origin, "/old");

  // A line nested beyond the JSON depth limit is damage like any other.
  testutil::WriteFile(
      p, "{\"set\":{}}\n{\"set\":" + std::string(100000, '[') + "}\n");
  // The good first line still arrives.
  EXPECT_EQ(Stream(p, &res).size(), 1u);
}

TEST(WALStreamTest, RecordedBaseAndReferencedHashes) {
  testutil::TempDir tmp;
  std::string layer = tmp / "layer";
  // The layer folder does not exist yet, which reads as no base and no hashes.
  auto none = RecordedBase(layer);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
  auto no_hashes = ReferencedHashes(layer);
  ASSERT_TRUE(no_hashes);
  EXPECT_TRUE(no_hashes->empty());

  // A header alone still names the base.
  testutil::WriteFile(layer + "/index", *EncodeWALHeader("base-1"));
  EXPECT_EQ(*RecordedBase(layer), "base-1");

  auto ref = [](std::string h) {
    LocalEntry e;
    e.kind = kLocalRef;
    e.hash = std::move(h);
    return e;
  };
  RecordSet snap1{{"/a", ref("sha256:old")}, {"/b", ref("sha256:b")}};
  RecordSet delta{{"/c", ref("sha256:c")},
                  {"/b", std::nullopt},
                  {"/e", ref("")},
                  {"/d", ref("sha256:c")}};
  RecordSet snap2{{"/z", ref("sha256:z")}};
  std::string j = *EncodeWALHeader("base-1") +
                  EncodeWALFrame(kFrameSnapshot, 2, snap1) +
                  EncodeWALFrame(kFrameDelta, 2, delta) +
                  // A second snapshot starts the map anew.
                  EncodeWALFrame(kFrameSnapshot, 2, snap2) +
                  EncodeWALFrame(kFrameDelta, 2, delta);
  testutil::WriteFile(layer + "/index", j);
  auto hashes = ReferencedHashes(layer);
  ASSERT_TRUE(hashes);
  // The second snapshot drops /a and /b with their hashes. The delta after it adds /c and /d,
  // which share one hash, and /e, whose empty hash is left out; /z comes from the snapshot. Two
  // distinct hashes remain, sorted.
  EXPECT_THAT(*hashes, ElementsAre("sha256:c", "sha256:z"));

  std::filesystem::remove(layer + "/index");
  // A missing index is fine, but a folder in its place must be reported.
  std::filesystem::create_directory(layer + "/index");
  auto not_regular = RecordedBase(layer);
  ASSERT_FALSE(not_regular);
  EXPECT_THAT(not_regular.error().Text(),
              HasSubstr("/index is not a regular file"));
}

}  // namespace
}  // namespace vn::lazyfs
