/*
 * Checks how file edits get their blob ids: which contents are sent to the server, by which call,
 * and what happens when a call fails. A test builds edits and a map of sources keyed by content
 * hash, runs the upload against a fake server held by its Env, then reads three things: the ids
 * written back into the edits, the UploadStats, and the calls the server recorded. Because
 * recorded calls pile up within one Env, tests that upload more than once either clear them in
 * between or count the earlier ones too. Sizes sit right at the limits that choose between batch,
 * single and streamed uploads.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/internal/transfer/transfer.h"
#include "rpc/status.h"
#include "testing/testutil/transfer_test_util.h"

namespace vn::transfer {
namespace {

using rpc::Code;
using testenv::Content;
using testenv::Env;

// Edits and sources are matched by this text, so a test has to use the same function for an edit's
// content_hash and for the key of its source.
std::string Hash(std::string_view s) { return objectid::RawContentHash(s); }

// Keeps edits together with the sources that supply their contents. The list has one entry per
// Add, while the map has one per distinct content.
struct Edits {
  std::vector<v1::FileEdit> list;
  BlobUploadSources sources;

  // Adding the same data under two paths gives two edits but a single source, since the second
  // assignment lands on the same hash key. The reader captures its own copy of the data, so it
  // stays valid after the argument is gone.
  void Add(const std::string& path, std::string data,
           std::string op = "upsert") {
    v1::FileEdit e;
    e.set_op(op);
    e.set_path(path);
    e.set_content_hash(Hash(data));
    list.push_back(e);
    sources[Hash(data)] = BlobUploadSource{
        .size = static_cast<int64_t>(data.size()),
        .read_bytes = [data]() -> Result<std::string> { return data; }};
  }
  // The pointers lead into list, and a later Add may reallocate it and leave them dangling, so
  // this is called after the last Add. The upload writes blob ids through them, which is how a
  // test sees the results in list.
  std::vector<v1::FileEdit*> Ptrs() {
    std::vector<v1::FileEdit*> out;
    for (auto& e : list) out.push_back(&e);
    return out;
  }
};

// The number of entries of each UploadBlobs call, sorted.
std::vector<int> BatchSizes(const Env& env) {
  std::vector<int> out;
  for (const auto& c : env.Calls("BlobService/UploadBlobs")) {
    // The cast is unchecked and holds because the calls were filtered by the method that takes
    // this request type. A batch call carries one request, hence index 0.
    out.push_back(static_cast<const v1::UploadBlobsRequest&>(*c.requests[0])
                      .blobs_size());
  }
  // With two workers the batches can reach the server in either order; sorting makes the
  // comparison independent of that.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Upload, EditsWithoutNewContentNeedNoCall) {
  Env env;
  std::vector<v1::FileEdit> list(3);
  // Each entry is free of work for a different reason: a delete and a rename carry no new content,
  // the upsert already has a blob id, and the null pointer in the list below is skipped.
  list[0].set_op("delete");
  list[0].set_path("/alice/a");
  list[1].set_op("rename");
  list[1].set_path("/alice/b");
  list[1].set_old_path("/alice/c");
  list[2].set_op("upsert");
  list[2].set_path("/alice/d");
  list[2].set_content_hash(Hash("d"));
  list[2].set_blob_id("sha256:already");
  std::vector<v1::FileEdit*> edits = {&list[0], nullptr, &list[1], &list[2]};
  UploadStats stats;
  // A value the call has to overwrite: 0 afterwards shows that the stats are reset even when there
  // is nothing to do.
  stats.needed = 99;
  ASSERT_TRUE(env.manager().AttachAndUploadBlobs(env.ctx, edits, nullptr,
                                                 nullptr, 0, &stats));
  EXPECT_EQ(stats.needed, 0);
  EXPECT_EQ(stats.workers, 0);
  EXPECT_TRUE(env.Calls("").empty());

  // An edit that needs a blob but names no content is refused before any
  // call, whatever else the list holds.
  v1::FileEdit bare;
  bare.set_op("upsert");
  bare.set_path("/alice/bare");
  for (const auto& list2 : {std::vector<v1::FileEdit*>{&bare},
                            std::vector<v1::FileEdit*>{&list[2], &bare}}) {
    auto st = env.manager().AttachAndUploadBlobs(env.ctx, list2, nullptr,
                                                 nullptr, 0, &stats);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(),
              "file edit /alice/bare needs a blob but has no content hash");
    EXPECT_TRUE(env.Calls("").empty());
  }
}

// Contents the server holds are not sent again; the rest go in batches of up
// to 1000 blobs or 16 MiB, and every edit gets the blob id of its content.
TEST(Upload, StatusThenBatches) {
  Env env;
  Edits held;
  // This first upload puts the three contents on the server, so that the second one finds them
  // there.
  for (int i = 0; i < 3; ++i)
    held.Add("/alice/h" + std::to_string(i), Content(i, 10));
  UploadStats stats;
  ASSERT_TRUE(env.manager().AttachAndUploadBlobs(
      env.ctx, held.Ptrs(), &held.sources, nullptr, 0, &stats));
  env.server->controls().ClearCalls();
  // An edit that has a blob id counts as done. Without clearing them the second call would need
  // nothing, and the status answer would go untested.
  for (auto& e : held.list) e.clear_blob_id();
  ASSERT_TRUE(env.manager().AttachAndUploadBlobs(
      env.ctx, held.Ptrs(), &held.sources, nullptr, 0, &stats));
  // Needed counts distinct contents that lack an id, including those the server turns out to hold:
  // 3 needed is 3 held plus 0 uploaded.
  EXPECT_EQ(stats.needed, 3);
  EXPECT_EQ(stats.already_held, 3);
  EXPECT_EQ(stats.uploaded, 0);
  EXPECT_EQ(stats.workers, 0);
  EXPECT_TRUE(env.Calls("BlobService/UploadBlobs").empty());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(held.list[static_cast<size_t>(i)].blob_id(),
              objectid::BlobID(Content(i, 10)));
  }

  struct Case {
    std::string name;
    int count;
    size_t size;
    // Listed in ascending order, as BatchSizes returns them.
    std::vector<int> want_batches;
  };
  // Each case hits a different limit. 1001 blobs of 20 bytes are about 20 KB, so the count splits
  // them into 1000 and 1. Four blobs of 4 MiB fill 16 MiB exactly, so the fifth goes alone.
  const Case cases[] = {{"1001 small blobs", 1001, 20, {1, 1000}},
                        {"five of 4 MiB", 5, size_t{4} << 20, {1, 4}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env e2;
    Edits edits;
    for (int i = 0; i < c.count; ++i)
      edits.Add("/alice/f" + std::to_string(i), Content(i, c.size));
    // There are now count + 1 edits but still count distinct contents, so the stats below expect
    // c.count, and the repeated content is neither sent nor counted twice.
    edits.Add("/alice/dup", Content(0, c.size));  // the same content twice
    UploadStats s;
    auto st = e2.manager().AttachAndUploadBlobs(e2.ctx, edits.Ptrs(),
                                                &edits.sources, nullptr, 2, &s);
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    EXPECT_EQ(s.needed, c.count);
    EXPECT_EQ(s.uploaded, c.count);
    EXPECT_EQ(s.uploaded_bytes, static_cast<int64_t>(c.size) * c.count);
    EXPECT_EQ(s.workers, 2);
    EXPECT_EQ(BatchSizes(e2), c.want_batches);
    // Hashes are asked about in groups as well: 1001 of them take two status calls, while five fit
    // in one.
    EXPECT_EQ(e2.Calls("BlobService/GetBlobStatus").size(),
              c.count > 512 ? 2u : 1u);
    // Samples every 97th edit instead of rebuilding each content: indexes 0, 97 and so on up to
    // 970 in the large case, and just index 0 in the case of five.
    for (int i = 0; i < c.count; i += 97) {
      EXPECT_EQ(edits.list[static_cast<size_t>(i)].blob_id(),
                objectid::BlobID(Content(i, c.size)));
    }
    // The last edit is the duplicate; it must receive the id of the content it shares with the
    // first.
    EXPECT_EQ(edits.list.back().blob_id(),
              objectid::BlobID(Content(0, c.size)));
  }
}

// A blob of more than 4 MiB is streamed alone: an init message, then data of
// at most 1 MiB a message; one of exactly 4 MiB goes in a batch.
TEST(Upload, StreamsLargeBlobs) {
  Env env;
  // 4194305 bytes, one more than the largest blob that still travels in a batch; the next one is
  // exactly 4194304.
  const std::string big = Content(1, (size_t{4} << 20) + 1);
  const std::string four = Content(2, size_t{4} << 20);
  testutil::WriteFile(env.tmp / "big", big);
  // Both entries have the same hash, and the second names a file that does not exist. The upload
  // can succeed only if the first entry for a hash is the one kept.
  BlobUploadSources sources = BlobLocalFileSources(
      {{Hash(big), env.tmp / "big", static_cast<int64_t>(big.size())},
       {Hash(big), "/nonexistent", 1}});
  // This source offers no way to stream, just the whole content. The reader captures by reference,
  // so the string has to outlive the upload.
  sources[Hash(four)] = {
      .size = static_cast<int64_t>(four.size()),
      .read_bytes = [&]() -> Result<std::string> { return four; }};
  std::vector<v1::FileEdit> list(2);
  list[0].set_op("upsert");
  list[0].set_path("/alice/big");
  list[0].set_content_hash(Hash(big));
  // A copy that has a content hash but no blob id needs its content uploaded just as an upsert
  // does.
  list[1].set_op("copy");
  list[1].set_path("/alice/four");
  list[1].set_content_hash(Hash(four));
  UploadStats stats;
  auto st = env.manager().AttachAndUploadBlobs(env.ctx, {&list[0], &list[1]},
                                               &sources, nullptr, 0, &stats);
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  // The 4 MiB blob makes a batch of one, which also shows that the larger blob was kept out of it.
  EXPECT_EQ(BatchSizes(env), std::vector<int>{1});
  auto streams = env.Calls("BlobService/UploadBlobStream");
  ASSERT_EQ(streams.size(), 1u);
  const auto& reqs = streams[0].requests;
  ASSERT_GE(reqs.size(), 2u);
  const auto& init = static_cast<const v1::UploadBlobChunk&>(*reqs[0]);
  ASSERT_TRUE(init.has_init());
  EXPECT_EQ(init.init().content_hash(), Hash(big));
  EXPECT_EQ(init.init().size(), static_cast<int64_t>(big.size()));
  size_t total = 0;
  // Starts at 1 because message 0 is the init. With at most 1 MiB in each message, 4 MiB + 1 byte
  // needs at least five data messages, and their sizes must add up to the whole blob.
  for (size_t i = 1; i < reqs.size(); ++i) {
    const auto& chunk = static_cast<const v1::UploadBlobChunk&>(*reqs[i]);
    EXPECT_LE(chunk.data().size(), size_t{1} << 20);
    total += chunk.data().size();
  }
  EXPECT_EQ(total, big.size());
  EXPECT_EQ(list[0].blob_id(), objectid::BlobID(big));
  EXPECT_EQ(list[1].blob_id(), objectid::BlobID(four));

  // UploadBlobBytes streams what does not fit one message, too.
  const std::string big2 = Content(3, (size_t{4} << 20) + 7);
  auto r = UploadBlobBytes(env.ctx, *env.blob, nullptr, Hash(big2), big2);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r).size(), static_cast<int64_t>(big2.size()));
  // Two, since the calls were not cleared: one stream from the edits above and one from this
  // direct upload.
  EXPECT_EQ(env.Calls("BlobService/UploadBlobStream").size(), 2u);
}

// Servers without the status call get everything uploaded; without batch
// uploads, one blob a call.
TEST(Upload, FallbacksOnUnimplemented) {
  Env env;
  Edits edits;
  for (int i = 0; i < 4; ++i)
    edits.Add("/alice/f" + std::to_string(i), Content(i, 30));
  // Stores the first content beforehand. A working status call would report it as held, so 0 held
  // and 4 uploaded below show that the upload went on without that answer.
  ASSERT_TRUE(UploadBlobBytes(env.ctx, *env.blob, nullptr, Hash(Content(0, 30)),
                              Content(0, 30)));
  // Drops the preparing upload from the record, so the counts below cover just the attach call.
  env.server->controls().ClearCalls();
  env.server->controls().AddFault("GetBlobStatus",
                                  {.code = Code::kUnimplemented});
  env.server->controls().AddFault("UploadBlobs",
                                  {.code = Code::kUnimplemented});
  UploadStats stats;
  ASSERT_TRUE(env.manager().AttachAndUploadBlobs(
      env.ctx, edits.Ptrs(), &edits.sources, nullptr, 0, &stats));
  EXPECT_EQ(stats.already_held, 0);
  EXPECT_EQ(stats.uploaded, 4);
  // The batch call is tried once; after its refusal all four blobs go through UploadBlob and the
  // batch is not tried again.
  EXPECT_EQ(env.Calls("BlobService/UploadBlobs").size(), 1u);
  EXPECT_EQ(env.Calls("BlobService/UploadBlob").size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(edits.list[static_cast<size_t>(i)].blob_id(),
              objectid::BlobID(Content(i, 30)));
  }

  // Other failures end the call and leave the edits alone.
  env.server->controls().AddFault("UploadBlobs",
                                  {.code = Code::kPermissionDenied});
  Edits more;
  more.Add("/alice/x", "x");
  auto st = env.manager().AttachAndUploadBlobs(
      env.ctx, more.Ptrs(), &more.sources, nullptr, 0, &stats);
  ASSERT_FALSE(st.has_value());
  // Unlike kUnimplemented, this code does not lead to single uploads: the caller gets it back
  // unchanged.
  EXPECT_EQ(rpc::CodeOf(st.error()), Code::kPermissionDenied);
  EXPECT_TRUE(more.list[0].blob_id().empty());
}

// Answers that do not account for every blob, and status failures, end the
// upload without touching the edits; contents the server already held keep
// their count.
TEST(Upload, AnswersThatDoNotAddUp) {
  // A case spoils the server's answer through edit, makes a call fail through fault, or does both.
  // An empty method means that the fault goes to the status call, and an empty want_error that the
  // error is compared by code rather than text.
  struct Case {
    std::string name;
    std::string method;
    std::function<void(google::protobuf::Message&)> edit;
    std::optional<Code> fault;
    std::string want_error;
    int64_t want_needed;
  };
  const Case cases[] = {
      {"a batch answer one entry short", "BlobService/UploadBlobs",
       [](google::protobuf::Message& m) {
         // The answer is cut from two entries to one, which gives the "1 of 2" in the expected
         // error.
         static_cast<v1::UploadBlobsResponse&>(m).mutable_blobs()->RemoveLast();
       },
       std::nullopt, "server recorded 1 of 2 blobs", 2},
      {"a single upload without blob id", "BlobService/UploadBlob",
       [](google::protobuf::Message& m) {
         // The cast has to match the method named in the case, because the hook receives the
         // message as its base type.
         static_cast<v1::UploadBlobResponse&>(m).clear_blob_id();
       },
       Code::kUnimplemented, "blob upload did not return blob id for /alice/f0",
       2},
      {"status refused", "", nullptr, Code::kPermissionDenied, "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    Edits edits;
    edits.Add("/alice/f0", Content(0, 10));
    edits.Add("/alice/f1", Content(1, 10));
    if (c.edit) env.server->controls().SetAnswerEdit(c.method, c.edit);
    if (c.fault) {
      // Without batch uploads every blob goes through UploadBlob; a refused
      // status call ends everything.
      env.server->controls().AddFault(
          c.method.empty() ? "GetBlobStatus" : "UploadBlobs",
          {.code = *c.fault});
    }
    UploadStats stats;
    // One worker keeps the order of single uploads fixed, so the error can be expected to name
    // /alice/f0.
    auto st = env.manager().AttachAndUploadBlobs(
        env.ctx, edits.Ptrs(), &edits.sources, nullptr, 1, &stats);
    ASSERT_FALSE(st.has_value());
    if (c.want_error.empty()) {
      EXPECT_EQ(rpc::CodeOf(st.error()), *c.fault);
      EXPECT_TRUE(env.Calls("BlobService/UploadBlobs").empty());
    } else {
      EXPECT_EQ(st.error().Text(), c.want_error);
    }
    // The needed count is set before the server is asked, so it is 2 even when the status call
    // itself is refused.
    EXPECT_EQ(stats.needed, c.want_needed);
    EXPECT_EQ(stats.already_held, 0);
    for (const auto& e : edits.list) EXPECT_TRUE(e.blob_id().empty());
  }
}

// A source that can stream is streamed only while it is still larger than
// one message; one that shrank since its size was taken is sent whole.
TEST(Upload, SourcesStreamOnlyWhatIsStillLarge) {
  Env env;
  const std::string big = Content(5, (size_t{4} << 20) + 100);
  const std::string now_small = Content(6, 1000);
  testutil::WriteFile(env.tmp / "big", big);
  testutil::WriteFile(env.tmp / "shrunk", now_small);
  BlobUploadSources sources = BlobLocalFileSources(
      {{Hash(big), env.tmp / "big", static_cast<int64_t>(big.size())},
       // Recorded as large; the file now holds less.
       {Hash(now_small), env.tmp / "shrunk", (int64_t{4} << 20) + 1}});
  std::vector<v1::FileEdit> list(2);
  list[0].set_op("upsert");
  list[0].set_path("/alice/big");
  list[0].set_content_hash(Hash(big));
  list[1].set_op("upsert");
  list[1].set_path("/alice/shrunk");
  list[1].set_content_hash(Hash(now_small));
  UploadStats stats;
  auto st = env.manager().AttachAndUploadBlobs(env.ctx, {&list[0], &list[1]},
                                               &sources, nullptr, 0, &stats);
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_EQ(stats.uploaded, 2);
  // The bytes counted are those sent: 1000 for the shrunken file, not the 4194305 recorded for it.
  EXPECT_EQ(stats.uploaded_bytes,
            static_cast<int64_t>(big.size() + now_small.size()));
  EXPECT_EQ(env.Calls("BlobService/UploadBlobStream").size(), 1u);
  // The recorded size had already kept the shrunken file out of the batches, so it travels alone
  // in an UploadBlob call although a batch could have held it.
  EXPECT_EQ(env.Calls("BlobService/UploadBlob").size(), 1u);
  EXPECT_TRUE(env.Calls("BlobService/UploadBlobs").empty());
  EXPECT_EQ(list[0].blob_id(), objectid::BlobID(big));
  EXPECT_EQ(list[1].blob_id(), objectid::BlobID(now_small));
}

// A local file that changed after it was hashed is not sent under the old
// hash, whether it would travel whole or streamed: the upload fails naming it.
TEST(Upload, LocalSourcesRefuseFilesChangedSinceHashing) {
  // 100 bytes take the path that sends a file whole, and 4 MiB + 100 the one that streams it; both
  // must notice the change.
  for (size_t size : {size_t{100}, (size_t{4} << 20) + 100}) {
    Env env;
    const std::string planned = Content(7, size);
    std::string now = planned;
    // Flips one bit and keeps the length, so a check of the file size would miss the change and
    // just the hash can tell.
    now[size / 2] ^= 1;
    testutil::WriteFile(env.tmp / "f", now);
    BlobUploadSources sources = BlobLocalFileSources(
        {{Hash(planned), env.tmp / "f", static_cast<int64_t>(size)}});
    std::vector<v1::FileEdit> list(1);
    list[0].set_op("upsert");
    list[0].set_path("/alice/f");
    list[0].set_content_hash(Hash(planned));
    UploadStats stats;
    auto st = env.manager().AttachAndUploadBlobs(env.ctx, {&list[0]}, &sources,
                                                 nullptr, 0, &stats);
    ASSERT_FALSE(st.has_value()) << size;
    EXPECT_EQ(st.error().Text(), "local file " + (env.tmp / "f") +
                                     " changed after it was hashed; run the "
                                     "command again");
    EXPECT_TRUE(list[0].blob_id().empty());
    // Looks in the server's store under the hash of the changed bytes: they must not have been
    // kept there even though the client reported a failure.
    EXPECT_EQ(env.server->state().With([&](fakeserver::Model& m) {
      return m.FindBlob(Hash(now)) != nullptr;
    }),
              false)
        << size;
  }
}

// Without sources, contents come from the cache, filled from the working files;
// a symbolic link is uploaded as its target, and a file that changed since
// its hash was taken stops the upload.
TEST(Upload, FromWorkingFilesThroughTheCache) {
  Env env;
  testutil::WriteFile(env.tmp / "work/a.txt", "alpha");
  // The target is the relative text "a.txt". Its five bytes are the content expected for the link,
  // not the "alpha" that following it would give.
  std::filesystem::create_symlink("a.txt", env.tmp / "work/link");
  const std::string large = Content(4, (size_t{5} << 20));
  // This content has no working file below, so it can come from nowhere but the cache.
  ASSERT_TRUE(env.cache->PutBytes(large).has_value());
  std::vector<v1::FileEdit> list(3);
  // The first element names std::tuple so that the element type can be deduced; the braced ones
  // after it are converted to that type.
  for (auto& [e, path, hash] :
       {std::tuple{&list[0], "/alice/a.txt", Hash("alpha")},
        {&list[1], "/alice/link", Hash("a.txt")},
        {&list[2], "/alice/cached", Hash(large)}}) {
    e->set_op("upsert");
    e->set_path(path);
    e->set_content_hash(hash);
  }
  // The modes are octal Unix modes: 0100644 is a regular file and 0120000 a symbolic link, which
  // tells the upload to read the link itself.
  WorkingFiles working = {{"/alice/a.txt", {env.tmp / "work/a.txt", 0100644}},
                          {"/alice/link", {env.tmp / "work/link", 0120000}}};
  std::vector<v1::FileEdit*> ptrs = {&list[0], &list[1], &list[2]};
  UploadStats stats;
  auto st = AttachBlobIDsFromFilesWithStats(env.ctx, env.blob.get(), nullptr,
                                            env.cache.get(), ptrs, &working, 0,
                                            &stats);
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_EQ(stats.uploaded, 3);
  EXPECT_EQ(list[0].blob_id(), objectid::BlobID("alpha"));
  EXPECT_EQ(list[1].blob_id(), objectid::BlobID("a.txt"));
  EXPECT_EQ(list[2].blob_id(), objectid::BlobID(large));
  // Reading a working file leaves its content in the cache as well.
  EXPECT_TRUE(env.cache->Exists(Hash("alpha")));
  EXPECT_EQ(env.Calls("BlobService/UploadBlobStream").size(), 1u);

  env.server->controls().ClearCalls();
  testutil::WriteFile(env.tmp / "work/b.txt", "changed");
  v1::FileEdit changed;
  changed.set_op("upsert");
  changed.set_path("/alice/b.txt");
  changed.set_content_hash(Hash("before"));
  working["/alice/b.txt"] = {env.tmp / "work/b.txt", 0100644};
  st = AttachBlobIDsFromFilesWithStats(env.ctx, env.blob.get(), nullptr,
                                       env.cache.get(), {&changed}, &working, 0,
                                       &stats);
  // Saved again since its scan: the edit takes what the file holds now.
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_EQ(changed.content_hash(), Hash("changed"));
  EXPECT_EQ(changed.blob_id(), objectid::BlobID("changed"));
  // Takes the edit back to needing a blob. With the id still set, the next call would succeed
  // without looking for a source.
  changed.clear_blob_id();
  changed.set_content_hash(Hash("before"));

  // Sources, cache and working files are all null here, so there is nowhere to read the content
  // from, and the error names the hash.
  st = AttachBlobIDsFromFilesWithStats(env.ctx, env.blob.get(), nullptr,
                                       nullptr, {&changed}, nullptr, 0, &stats);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(
      st.error().Text(),
      "missing blob upload source and object cache for hash " + Hash("before"));
}

// The uploader owns the sink and may destroy it before the test looks, so the totals are kept in
// variables of the test and reached through pointers.
class CountingSink : public ProgressSink {
 public:
  CountingSink(int64_t* added, int* finished)
      : added_(added), finished_(finished) {}
  void Add(int64_t n) override { *added_ += n; }
  // Counts the calls instead of setting a flag, so finishing twice would show up as 2.
  void Finish() override { ++*finished_; }

 private:
  int64_t* added_;
  int* finished_;
};

TEST(Upload, ReportsProgress) {
  Env env;
  int64_t added = 0;
  int finished = 0;
  std::string words;
  // The factory is set apart from any Env and captures this test's locals by reference, so it must
  // not be used after the test has returned.
  SetProgressFactory([&](const Context&, std::string_view verb,
                         std::string_view noun,
                         int64_t total) -> std::unique_ptr<ProgressSink> {
    words = std::string(verb) + " " + std::string(noun) + " " +
            std::to_string(total);
    return std::make_unique<CountingSink>(&added, &finished);
  });
  Edits edits;
  for (int i = 0; i < 5; ++i)
    edits.Add("/alice/f" + std::to_string(i), Content(i, 10));
  UploadStats stats;
  ASSERT_TRUE(env.manager().AttachAndUploadBlobs(
      env.ctx, edits.Ptrs(), &edits.sources, nullptr, 1, &stats));
  // An empty factory replaces the one that refers to this test's locals, so uploads in later tests
  // do not call it.
  SetProgressFactory({});
  EXPECT_EQ(words, "uploading files 5");
  // Progress is counted in files, not bytes: five files of 10 bytes add up to 5, matching the
  // total given to the factory.
  EXPECT_EQ(added, 5);
  EXPECT_EQ(finished, 1);
}

}  // namespace
}  // namespace vn::transfer
