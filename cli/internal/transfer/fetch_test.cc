#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "cli/internal/transfer/transfer.h"
#include "rpc/status.h"
#include "testing/testutil/transfer_test_util.h"

namespace vn::transfer {
namespace {

using rpc::Code;
using testenv::Content;
using testenv::Env;

std::string Hash(std::string_view s) { return objectid::RawContentHash(s); }

std::string Path(int i) { return "/alice/f" + std::to_string(1000 + i); }

std::multiset<std::string> Methods(const Env& env) {
  std::multiset<std::string> out;
  for (const auto& c : env.Calls(""))
    out.insert(fakeserver::MethodKey(c.method));
  return out;
}

// Duplicates are fetched once, cached targets not at all, and small files go
// 256 to a batch; every fetched content lands in the cache, and contents
// without a hash come back by path.
TEST(Fetch, BatchesDeduplicatesAndSkipsCached) {
  Env env;
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 260; ++i) files.push_back({Path(i), Content(i, 100)});
  files.push_back({"/alice/copy", Content(0, 100)});
  const std::string commit = env.Commit(files);
  ASSERT_TRUE(env.cache->PutBytes(Content(5, 100)).has_value());

  FetchRequest req{.commit_id = commit};
  for (int i = 0; i < 258; ++i)
    req.targets.push_back({Path(i), Hash(Content(i, 100)), 100});
  req.targets.push_back(
      {"/alice/copy", Hash(Content(0, 100)), 100});  // same hash
  req.targets.push_back({Path(258), "", 0});         // no hash
  req.targets.push_back({Path(258), "", 0});         // same path
  req.targets.push_back({"", "", 0});                // nothing

  FetchResult r;
  ASSERT_TRUE(env.manager().FetchFilesToCache(env.ctx, req, &r).has_value());
  EXPECT_EQ(r.fetched_files, 258);  // 258 hashed less the cached one, plus one
  EXPECT_EQ(r.fetched_bytes, 258 * 100);
  ASSERT_EQ(r.unhashed_data.size(), 1u);
  EXPECT_EQ(r.unhashed_data[Path(258)], Content(258, 100));
  EXPECT_EQ(env.ReadFilesSizes(), (std::vector<int>{2, 256}));
  for (int i = 0; i < 258; ++i)
    EXPECT_EQ(*env.cache->Read(Hash(Content(i, 100))), Content(i, 100));
  for (const auto& c : env.Calls("RepositoryService/ReadFiles")) {
    const std::string* encoding = c.metadata.First("grpc-encoding");
    ASSERT_NE(encoding, nullptr);
    EXPECT_EQ(*encoding, "gzip");
  }

  // Nothing is fetched again, and a request without commit does nothing.
  env.server->controls().ClearCalls();
  req.targets.resize(258);
  ASSERT_TRUE(env.manager().FetchFilesToCache(env.ctx, req, &r).has_value());
  EXPECT_EQ(r.fetched_files, 0);
  req.commit_id.clear();
  ASSERT_TRUE(env.manager().FetchFilesToCache(env.ctx, req, &r).has_value());
  EXPECT_TRUE(env.Calls("").empty());
}

// Batches close at 4 MiB of weight (16 KiB for an unknown size); a content of
// more than 4 MiB is streamed by its hash.
TEST(Fetch, WeightsBatchesAndStreamsLargeContents) {
  Env env;
  const size_t mib = 1 << 20;
  const std::map<std::string, std::string> files = {
      {"/alice/three", Content(1, 3 * mib)},
      {"/alice/two", Content(2, 2 * mib)},
      {"/alice/four", Content(3, 4 * mib)},
      {"/alice/big", Content(4, 4 * mib + 1)},
      {"/alice/small", Content(5, 10)},
      {"/alice/small2", Content(6, 10)}};
  const std::string commit = env.Commit({files.begin(), files.end()});
  FetchRequest req{.commit_id = commit, .workers = 1};
  for (const auto& p :
       {"/alice/three", "/alice/two", "/alice/four", "/alice/big"}) {
    req.targets.push_back(
        {p, Hash(files.at(p)), static_cast<int64_t>(files.at(p).size())});
  }
  req.targets.push_back({"/alice/small", Hash(files.at("/alice/small")), 0});
  req.targets.push_back({"/alice/small2", Hash(files.at("/alice/small2")), 0});
  FetchResult r;
  ASSERT_TRUE(env.manager().FetchFilesToCache(env.ctx, req, &r).has_value());
  EXPECT_EQ(r.fetched_files, 6);
  // three | two | four | small, small2 (16 KiB each)
  EXPECT_EQ(env.ReadFilesSizes(), (std::vector<int>{1, 1, 1, 2}));
  auto streams = env.Calls("BlobService/ReadBlobStream");
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(
      static_cast<const v1::ReadBlobStreamRequest&>(*streams[0].requests[0])
          .content_hash(),
      Hash(files.at("/alice/big")));
  for (const auto& [p, data] : files)
    EXPECT_EQ(*env.cache->Read(Hash(data)), data) << p;
}

// Each refusal of a batch or a single read takes its documented road; other
// failures pass through with their status.
TEST(Fetch, FallbacksOnRefusals) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, fakeserver::Fault>> faults;
    bool with_hashes;
    std::vector<std::string> want_methods;  // besides ReadFiles
  };
  const fakeserver::Fault resource{.code = Code::kResourceExhausted};
  const fakeserver::Fault unimplemented{.code = Code::kUnimplemented};
  const Case cases[] = {
      {"batch too large, read by blob",
       {{"ReadFiles", resource}},
       true,
       {"ReadBlobStream", "ReadBlobStream"}},
      {"batch unimplemented, read by path",
       {{"ReadFiles", unimplemented}},
       false,
       {"ReadFile", "ReadFile"}},
      {"file too large, resolved and streamed",
       {{"ReadFiles", unimplemented},
        {"ReadFile", {.code = Code::kResourceExhausted, .times = 2}}},
       false,
       {"ReadFile", "ResolvePath", "ReadBlobStream", "ReadFile", "ResolvePath",
        "ReadBlobStream"}},
      {"blob stream unimplemented, read by path",
       {{"ReadFiles", resource},
        {"ReadBlobStream", {.code = Code::kUnimplemented, .times = 2}}},
       true,
       {"ReadBlobStream", "ReadBlobStream", "ReadFile", "ReadFile"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    const std::string commit = env.Commit(
        {{"/alice/a", Content(1, 50)}, {"/alice/b", Content(2, 60)}});
    for (const auto& [m, f] : c.faults) env.server->controls().AddFault(m, f);
    FetchRequest req{.commit_id = commit, .workers = 1};
    for (const auto& [p, seed, size] :
         {std::tuple{"/alice/a", 1, 50}, {"/alice/b", 2, 60}}) {
      req.targets.push_back(
          {p, c.with_hashes ? Hash(Content(seed, size)) : "", 0});
    }
    FetchResult r;
    auto st = env.manager().FetchFilesToCache(env.ctx, req, &r);
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    EXPECT_EQ(r.fetched_files, 2);
    EXPECT_EQ(r.fetched_bytes, 110);
    std::multiset<std::string> want = {"RepositoryService/ReadFiles"};
    for (const auto& m : c.want_methods) {
      want.insert((m.starts_with("Read") && m != "ReadBlobStream"
                       ? "RepositoryService/"
                   : m == "ResolvePath" ? "RepositoryService/"
                                        : "BlobService/") +
                  m);
    }
    EXPECT_EQ(Methods(env), want);
    if (!c.with_hashes) {
      EXPECT_EQ(r.unhashed_data["/alice/a"], Content(1, 50));
    } else {
      EXPECT_EQ(*env.cache->Read(Hash(Content(1, 50))), Content(1, 50));
    }
  }

  Env env;
  const std::string commit = env.Commit({{"/alice/a", "here"}});
  // A batch with a path the commit lacks is answered NotFound: each file is
  // read on its own and the missing one is left out.
  FetchRequest req{.commit_id = commit,
                   .targets = {{"/alice/a", "", 0}, {"/alice/gone", "", 0}}};
  FetchResult r;
  ASSERT_TRUE(env.manager().FetchFilesToCache(env.ctx, req, &r).has_value());
  EXPECT_EQ(r.fetched_files, 1);
  EXPECT_EQ(r.unhashed_data.count("/alice/gone"), 0u);
  // A hash-only target whose blob the server lacks has no road left.
  req.targets = {{"", Hash("never stored"), 0}};
  auto st = env.manager().FetchFilesToCache(env.ctx, req, &r);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(rpc::CodeOf(st.error()), Code::kNotFound);
  // Other failures are not fallbacks.
  env.server->controls().AddFault(
      "ReadFiles", {.code = Code::kPermissionDenied, .message = "no"});
  req.targets = {{"/alice/a", "", 0}};
  st = env.manager().FetchFilesToCache(env.ctx, req, &r);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(rpc::CodeOf(st.error()), Code::kPermissionDenied);
  // Without a blob client a hash-only target cannot be fetched.
  Manager no_blob{env.repo.get(), nullptr, nullptr, env.cache.get()};
  req.targets = {{"", Hash("not cached"), 0}};
  st = no_blob.FetchFilesToCache(env.ctx, req, &r);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "cannot fetch hash-only target " +
                                   Hash("not cached") +
                                   " without BlobServiceClient");
}

// Entries are matched to targets by path whenever the answer names paths; an
// answer that leaves a file out or brings one nobody asked for is an error,
// and a content that does not match its hash is never taken.
TEST(Fetch, AnswersThatReorderOrOmitEntries) {
  using Edit = std::function<void(v1::ReadFilesResponse&)>;
  struct Case {
    std::string name;
    Edit edit;
    bool with_hashes;
    std::string want_error;  // empty: success
  };
  const Case cases[] = {
      {"reversed",
       [](v1::ReadFilesResponse& r) {
         std::reverse(r.mutable_files()->begin(), r.mutable_files()->end());
       },
       false, ""},
      {"reversed with duplicates",
       [](v1::ReadFilesResponse& r) {
         *r.add_files() = r.files(0);
         std::reverse(r.mutable_files()->begin(), r.mutable_files()->end());
       },
       true, ""},
      {"one left out",
       [](v1::ReadFilesResponse& r) { r.mutable_files()->RemoveLast(); }, false,
       "server omitted requested file /alice/c from ReadFiles response"},
      {"one renamed",
       [](v1::ReadFilesResponse& r) {
         r.mutable_files(1)->set_path("/alice/zz");
       },
       false,
       "server returned unrequested file /alice/zz in ReadFiles response"},
      {"paths dropped and reversed",
       [](v1::ReadFilesResponse& r) {
         for (auto& f : *r.mutable_files()) f.clear_path();
         std::reverse(r.mutable_files()->begin(), r.mutable_files()->end());
       },
       true,
       "content hash mismatch for /alice/a: got " + Hash(Content(3, 30)) +
           ", want " + Hash(Content(1, 10))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    const std::string commit = env.Commit({{"/alice/a", Content(1, 10)},
                                           {"/alice/b", Content(2, 20)},
                                           {"/alice/c", Content(3, 30)}});
    env.server->controls().SetAnswerEdit(
        "RepositoryService/ReadFiles", [&](google::protobuf::Message& m) {
          c.edit(static_cast<v1::ReadFilesResponse&>(m));
        });
    FetchRequest req{.commit_id = commit};
    int seed = 1;
    for (const auto* p : {"/alice/a", "/alice/b", "/alice/c"}) {
      req.targets.push_back(
          {p,
           c.with_hashes ? Hash(Content(seed, static_cast<size_t>(10 * seed)))
                         : "",
           0});
      ++seed;
    }
    FetchResult r;
    auto st = env.manager().FetchFilesToCache(env.ctx, req, &r);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().Text(), c.want_error);
      continue;
    }
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    EXPECT_EQ(r.fetched_files, 3);
    if (!c.with_hashes) {
      EXPECT_EQ(r.unhashed_data["/alice/a"], Content(1, 10));
      EXPECT_EQ(r.unhashed_data["/alice/c"], Content(3, 30));
    } else {
      EXPECT_EQ(*env.cache->Read(Hash(Content(3, 30))), Content(3, 30));
    }
  }
}

// A cached object that no longer matches its name is fetched again when the
// caller asks for verification, and the damaged file is replaced.
TEST(Fetch, VerificationRepairsDamagedObjects) {
  Env env;
  const std::string data = Content(7, 500);
  const std::string commit = env.Commit({{"/alice/f", data}});
  ASSERT_TRUE(env.cache->PutBytes(data).has_value());
  const std::string path = *env.cache->Path(Hash(data));
  std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  testutil::WriteFile(path, Content(8, 500));

  FetchRequest req{.commit_id = commit,
                   .targets = {{"/alice/f", Hash(data), 500}}};
  FetchResult r;
  ASSERT_TRUE(env.manager().FetchFilesToCache(env.ctx, req, &r).has_value());
  EXPECT_EQ(r.fetched_files, 0) << "trusted without verification";
  auto bad = ReadVerifiedCachedBytes(env.cache.get(), Hash(data));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "cached content hash mismatch: got " +
                                    Hash(Content(8, 500)) + ", want " +
                                    Hash(data));
  EXPECT_FALSE(env.cache->Exists(Hash(data)))
      << "the damaged object is removed";
  // An object that is not there, or a hash that names none, is no content.
  for (const std::string& absent : {Hash(data), std::string("sha256:zz")}) {
    auto none = ReadVerifiedCachedBytes(env.cache.get(), absent);
    ASSERT_TRUE(none.has_value()) << absent << ": " << none.error().Text();
    EXPECT_FALSE(none->has_value()) << absent;
  }

  testutil::WriteFile(path, Content(8, 500));  // damaged again
  req.verify_existing_hashes = true;
  ASSERT_TRUE(env.manager().FetchFilesToCache(env.ctx, req, &r).has_value());
  EXPECT_EQ(r.fetched_files, 1);
  auto good = ReadVerifiedCachedBytes(env.cache.get(), Hash(data));
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(**good, data);

  // A server content that differs from the expected hash is refused.
  req.targets = {{"/alice/f", Hash("something else"), 0}};
  req.skip_existing_check = true;
  auto st = env.manager().FetchFilesToCache(env.ctx, req, &r);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "content hash mismatch for /alice/f: got " +
                                   Hash(data) + ", want " +
                                   Hash("something else"));
}

// A streamed target that the blob service cannot give is read by its path
// when it has one; without a path, or on another failure, the fetch ends with
// the stream's status. Streams run before any batch.
TEST(Fetch, StreamedTargetsFallBackByPath) {
  const std::string big = Content(8, (size_t{4} << 20) + 1);
  struct Case {
    std::string name;
    Code code;
    bool with_path;
    std::optional<Code> want_error;
    std::multiset<std::string> want_methods;
  };
  const Case cases[] = {
      {"not found, by path",
       Code::kNotFound,
       true,
       std::nullopt,
       {"BlobService/ReadBlobStream", "BlobService/ReadBlobStream",
        "RepositoryService/ReadFile"}},
      {"unimplemented, by path",
       Code::kUnimplemented,
       true,
       std::nullopt,
       {"BlobService/ReadBlobStream", "BlobService/ReadBlobStream",
        "RepositoryService/ReadFile"}},
      {"unimplemented, hash only",
       Code::kUnimplemented,
       false,
       Code::kUnimplemented,
       {"BlobService/ReadBlobStream"}},
      {"refused, by path",
       Code::kPermissionDenied,
       true,
       Code::kPermissionDenied,
       {"BlobService/ReadBlobStream"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    const std::string commit =
        env.Commit({{"/alice/big", big}, {"/alice/small", "s"}});
    env.server->controls().AddFault("ReadBlobStream",
                                    {.code = c.code, .times = 2});
    FetchRequest req{.commit_id = commit};
    req.targets.push_back({c.with_path ? "/alice/big" : "", Hash(big),
                           static_cast<int64_t>(big.size())});
    req.targets.push_back({"/alice/small", "", 0});
    FetchResult r;
    auto st = env.manager().FetchFilesToCache(env.ctx, req, &r);
    if (c.want_error) {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(rpc::CodeOf(st.error()), *c.want_error);
      EXPECT_EQ(r.fetched_files, 0);
    } else {
      ASSERT_TRUE(st.has_value()) << st.error().Text();
      EXPECT_EQ(r.fetched_files, 2);
      EXPECT_EQ(r.fetched_bytes, static_cast<int64_t>(big.size()) + 1);
      EXPECT_EQ(*env.cache->Read(Hash(big)), big);
    }
    std::multiset<std::string> want = c.want_methods;
    if (!c.want_error) want.insert("RepositoryService/ReadFiles");
    EXPECT_EQ(Methods(env), want);
  }
}

TEST(Fetch, SingleReadsAndBlobStreams) {
  Env env;
  const std::string data = Content(9, (3 << 20) + 5);
  const std::string commit = env.Commit({{"/alice/f", data}});
  Manager m = env.manager();
  auto missing = m.FetchSingleTarget(env.ctx, commit, "", "/alice/none", "");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
  auto got =
      FetchSingleRemoteTarget(env.ctx, env.repo.get(), env.blob.get(), nullptr,
                              env.cache.get(), commit, "/alice/f", "");
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ(**got, data);
  EXPECT_TRUE(env.cache->Exists(Hash(data)));

  auto part = ReadBlobStreamBytes(env.ctx, *env.blob, nullptr, Hash(data),
                                  (1 << 20) - 2, 7);
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(*part, data.substr((1 << 20) - 2, 7));
  v1::ReadBlobStreamRequest sreq;
  sreq.set_content_hash(Hash(data));
  BlobStreamReader reader(*env.blob->ReadBlobStream(env.ctx, sreq));
  std::string whole;
  char buf[70000];
  for (;;) {
    auto n = reader.Read(buf, sizeof buf);
    ASSERT_TRUE(n.has_value());
    if (*n == 0) break;
    whole.append(buf, *n);
  }
  EXPECT_EQ(whole, data);
  auto none =
      ReadBlobStreamBytes(env.ctx, *env.blob, nullptr, Hash("nothing"), 0, 0);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(rpc::CodeOf(none.error()), Code::kNotFound);

  auto prefetched = PrefetchRemoteFilesToCache(
      env.ctx, env.repo.get(), env.blob.get(), nullptr, env.cache.get(), commit,
      {{"/alice/f", "", 0}});
  ASSERT_TRUE(prefetched.has_value());
  EXPECT_EQ((*prefetched)["/alice/f"], data);
}

TEST(BatchReadCommitDiffFiles, ReadsBothSidesInChunks) {
  Env env;
  // The look-ups one by one, as for a server that does not stream a tree.
  const fakeserver::Fault no_stream{.code = Code::kUnimplemented, .times = 0};
  env.server->controls().AddFault("Checkout", no_stream);
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 300; ++i) files.push_back({Path(i), Content(i, 20)});
  const std::string commit_id = env.Commit(files);
  v1::Commit commit;

  // Without a commit id every path is absent, and nothing is asked.
  auto none =
      BatchReadCommitDiffFiles(env.ctx, env.repo.get(), env.blob.get(),
                               env.cache.get(), &commit, {Path(1), Path(2)});
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE((*none)[Path(1)].exists);
  EXPECT_TRUE(env.Calls("").empty());

  commit.set_id(commit_id);
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) paths.push_back(Path(i));
  auto all = BatchReadCommitDiffFiles(env.ctx, env.repo.get(), env.blob.get(),
                                      env.cache.get(), &commit, paths);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(env.ReadFilesSizes(), (std::vector<int>{44, 256}));
  EXPECT_EQ((*all)[Path(299)].data, Content(299, 20));
  EXPECT_TRUE((*all)[Path(299)].exists);

  // A path the commit lacks is known from the look-up of its kind and is
  // not read again: the read of both beside the look-up is refused for it,
  // and the file alone is read after.
  env.server->controls().ClearCalls();
  auto mixed = BatchReadCommitDiffFiles(env.ctx, env.repo.get(), env.blob.get(),
                                        env.cache.get(), &commit,
                                        {Path(3), "/alice/gone"});
  ASSERT_TRUE(mixed.has_value());
  EXPECT_TRUE((*mixed)[Path(3)].exists);
  EXPECT_FALSE((*mixed)["/alice/gone"].exists);
  EXPECT_EQ(env.ReadFilesSizes(), (std::vector<int>{1, 2}));
  EXPECT_EQ(env.Calls("RepositoryService/ResolvePath").size(), 2u);
  EXPECT_TRUE(env.Calls("RepositoryService/ListDirectory").empty());

  // A server that cannot tell the kinds, and a chunk with a missing path:
  // small chunks are read path by path.
  env.server->controls().ClearCalls();
  env.server->controls().AddFault("ResolvePath",
                                  {.code = Code::kUnimplemented});
  mixed = BatchReadCommitDiffFiles(env.ctx, env.repo.get(), env.blob.get(),
                                   env.cache.get(), &commit,
                                   {Path(3), "/alice/gone"});
  ASSERT_TRUE(mixed.has_value());
  EXPECT_TRUE((*mixed)[Path(3)].exists);
  EXPECT_FALSE((*mixed)["/alice/gone"].exists);
  EXPECT_EQ(env.Calls("RepositoryService/ReadFile").size(), 2u);
  env.server->controls().ClearFaults();
  env.server->controls().AddFault("Checkout", no_stream);

  // A refused chunk of 9 is split into 4 and 5.
  env.server->controls().ClearCalls();
  env.server->controls().AddFault("ReadFiles",
                                  {.code = Code::kResourceExhausted});
  auto split = BatchReadCommitDiffFiles(
      env.ctx, env.repo.get(), env.blob.get(), env.cache.get(), &commit,
      std::vector<std::string>(paths.begin(), paths.begin() + 9));
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(env.ReadFilesSizes(), (std::vector<int>{4, 5, 9}));
  EXPECT_EQ((*split)[Path(8)].data, Content(8, 20));

  // What the answer says a content's hash is, the content must have.
  env.server->controls().SetAnswerEdit(
      "RepositoryService/ReadFiles", [](auto& m) {
        static_cast<v1::ReadFilesResponse&>(m).mutable_files(0)->set_data(
            "tampered");
      });
  auto tampered =
      BatchReadCommitDiffFiles(env.ctx, env.repo.get(), env.blob.get(),
                               env.cache.get(), &commit, {Path(1)});
  ASSERT_FALSE(tampered.has_value());
  EXPECT_EQ(tampered.error().Text(), "content hash mismatch for " + Path(1) +
                                         ": got " + Hash("tampered") +
                                         ", want " + Hash(Content(1, 20)));
}

// The kinds of a few names in a folder come from resolving each of them, not
// from a listing of the folder, however large it is; a folder that holds many
// of the paths is listed once, on its own and not recursively (a listing of
// the folder above them all reads the whole tree). The reads are cut by the
// sizes the look-up gives.
TEST(BatchReadCommitDiffFiles, ResolvesFewNamesListsManyAndWeighsReads) {
  Env env;
  // As for a server that does not stream a tree.
  env.server->controls().AddFault("Checkout",
                                  {.code = Code::kUnimplemented, .times = 0});
  const std::string big(3 << 20, 'b');
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> paths;
  for (const char* name : {"/alice/big/a", "/alice/big/b", "/alice/big/c"}) {
    files.push_back({name, big + name});
    paths.push_back(name);
  }
  for (int i = 0; i < 100; ++i) {
    const std::string p = "/alice/d" + std::to_string(100 + i) + "/f";
    files.push_back({p, Content(i, 20)});
    paths.push_back(p);
  }
  for (int i = 0; i < 20; ++i) {
    const std::string p = "/alice/many/f" + std::to_string(i);
    files.push_back({p, Content(i, 30)});
    paths.push_back(p);
  }
  files.push_back({"/alice/d100/other", "x"});
  files.push_back({"/alice/many/other", "y"});
  v1::Commit commit;
  commit.set_id(env.Commit(files));
  env.server->controls().ClearCalls();
  auto got = BatchReadCommitDiffFiles(env.ctx, env.repo.get(), env.blob.get(),
                                      env.cache.get(), &commit, paths);
  ASSERT_TRUE(got.has_value());
  std::set<std::string> listed;
  for (const auto& c : env.Calls("RepositoryService/ListDirectory")) {
    const auto& req =
        static_cast<const v1::ListDirectoryRequest&>(*c.requests[0]);
    EXPECT_FALSE(req.recursive()) << req.path();
    listed.insert(req.path());
  }
  EXPECT_EQ(listed, (std::set<std::string>{"/alice/many"}));
  EXPECT_EQ(env.Calls("RepositoryService/ListDirectory").size(), 1u);
  std::set<std::string> resolved;
  for (const auto& c : env.Calls("RepositoryService/ResolvePath")) {
    resolved.insert(
        static_cast<const v1::ResolvePathRequest&>(*c.requests[0]).path());
  }
  EXPECT_EQ(resolved.size(), 103u);
  EXPECT_TRUE(resolved.contains("/alice/big/c"));
  EXPECT_FALSE(resolved.contains("/alice/many/f0"));
  EXPECT_EQ(env.Calls("RepositoryService/ResolvePath").size(), 103u);
  EXPECT_EQ(env.ReadFilesSizes(), (std::vector<int>{1, 1, 121}));
  EXPECT_EQ((*got)["/alice/big/c"].data, big + "/alice/big/c");
  EXPECT_EQ((*got)["/alice/d199/f"].data, Content(99, 20));
  EXPECT_EQ((*got)["/alice/many/f19"].data, Content(19, 30));
  EXPECT_FALSE(got->contains("/alice/d100/other"));
  EXPECT_FALSE(got->contains("/alice/many/other"));
}

// A diff of a few paths reads them beside the look-up of their kinds rather
// than after it: a commit of one file costs one round trip a side, with one
// call for its kind and none for its folder. The look-up still says which
// paths are files: a folder among the paths is no file, whatever the read
// answered.
TEST(BatchReadCommitDiffFiles, ReadsAFewPathsBesideTheirKinds) {
  Env env;
  v1::Commit commit;
  commit.set_id(env.Commit({{"/alice/a", "a\n"}, {"/alice/d/b", "b\n"}}));
  env.server->controls().ClearCalls();
  auto one = BatchReadCommitDiffFiles(env.ctx, env.repo.get(), env.blob.get(),
                                      env.cache.get(), &commit, {"/alice/a"});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ((*one)["/alice/a"].data, "a\n");
  EXPECT_EQ((*one)["/alice/a"].mode, 0100644u);
  EXPECT_EQ(env.ReadFilesSizes(), (std::vector<int>{1}));
  EXPECT_EQ(env.Calls("RepositoryService/ResolvePath").size(), 1u);
  EXPECT_TRUE(env.Calls("RepositoryService/ListDirectory").empty());

  auto mixed = BatchReadCommitDiffFiles(env.ctx, env.repo.get(), env.blob.get(),
                                        env.cache.get(), &commit,
                                        {"/alice/a", "/alice/d"});
  ASSERT_TRUE(mixed.has_value());
  EXPECT_TRUE((*mixed)["/alice/a"].exists);
  EXPECT_EQ((*mixed)["/alice/a"].data, "a\n");
  EXPECT_FALSE((*mixed)["/alice/d"].exists);

  // The read goes out while the look-up has not answered.
  env.server->controls().ClearCalls();
  env.server->controls().AddFault("ResolvePath", {.stall = true});
  auto [ctx, cancel] = Context::WithTimeout(env.ctx, std::chrono::seconds(1));
  auto stalled =
      BatchReadCommitDiffFiles(ctx, env.repo.get(), env.blob.get(),
                               env.cache.get(), &commit, {"/alice/a"});
  cancel();
  EXPECT_FALSE(stalled.has_value());
  EXPECT_EQ(env.ReadFilesSizes(), (std::vector<int>{1}));
}

// Both sides of a diff of a few paths come from calls that start at once:
// each side's read of the paths and its look-up of their kinds, so that no
// call waits for another to start it. A side without a commit has no files.
TEST(BatchReadCommitDiffSides, StartsBothSidesCallsAtOnce) {
  Env env;
  v1::Commit old_commit, new_commit;
  old_commit.set_id(env.Commit({{"/alice/a", "a\n"}, {"/alice/c", "c\n"}}));
  new_commit.set_id(env.Commit({{"/alice/a", "A\n"}, {"/alice/c", "C\n"}}));
  const std::vector<std::string> paths = {"/alice/a", "/alice/c"};
  auto got = BatchReadCommitDiffSides(env.ctx, env.repo.get(), env.blob.get(),
                                      env.cache.get(), &old_commit, &new_commit,
                                      paths);
  ASSERT_TRUE(got.old_files.has_value()) << got.old_files.error().Text();
  ASSERT_TRUE(got.new_files.has_value()) << got.new_files.error().Text();
  auto& was = *got.old_files;
  auto& now = *got.new_files;
  EXPECT_EQ(was["/alice/a"].data, "a\n");
  EXPECT_EQ(was["/alice/a"].mode, 0100644u);
  EXPECT_EQ(was["/alice/c"].data, "c\n");
  EXPECT_EQ(now["/alice/a"].data, "A\n");
  EXPECT_EQ(now["/alice/c"].data, "C\n");
  EXPECT_EQ(env.ReadFilesSizes(), (std::vector<int>{2, 2}));

  auto root = BatchReadCommitDiffSides(env.ctx, env.repo.get(), env.blob.get(),
                                       env.cache.get(), nullptr, &new_commit,
                                       {"/alice/a"});
  ASSERT_TRUE(root.old_files.has_value() && root.new_files.has_value());
  EXPECT_FALSE((*root.old_files)["/alice/a"].exists);
  EXPECT_EQ((*root.new_files)["/alice/a"].data, "A\n");

  // With every look-up held by the server, both sides' reads still go out;
  // the run is cancelled once the server has them.
  env.server->controls().ClearCalls();
  env.server->controls().AddFault("ResolvePath", {.times = 0, .stall = true});
  auto [ctx, cancel] = Context::WithCancel(env.ctx);
  std::jthread canceller([&, cancel = cancel] {
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (env.Calls("RepositoryService/ReadFiles").size() < 2 &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    cancel();
  });
  auto stalled = BatchReadCommitDiffSides(ctx, env.repo.get(), env.blob.get(),
                                          env.cache.get(), &old_commit,
                                          &new_commit, {"/alice/a"});
  canceller.join();
  EXPECT_FALSE(stalled.old_files.has_value());
  EXPECT_FALSE(stalled.new_files.has_value());
  EXPECT_EQ(env.ReadFilesSizes(), (std::vector<int>{1, 1}));
}

// Many paths come in one stream of the commit's tree, entries and contents
// together: no look-up of each path, no listing, no read after it (the root
// folder is read for the tree when only the commit's id is known). A
// link is its target, a folder and a path the tree lacks are no files, and
// what lies below a folder among the paths is not taken for a file of the
// diff. A content shared by two paths fills both; a content that is not what
// its hash says fails the read.
TEST(BatchReadCommitDiffFiles, StreamsManyPathsInOneCall) {
  Env env;
  using Op = fakeserver::FileChange::Op;
  std::vector<fakeserver::FileChange> changes;
  std::vector<std::string> paths;
  for (int i = 0; i < 12; ++i) {
    changes.push_back({.path = Path(i), .content = Content(i, 20)});
    paths.push_back(Path(i));
  }
  changes.push_back(
      {.path = "/alice/run.sh", .content = "#!/bin/sh\n", .mode = 0100755});
  changes.push_back({.path = "/alice/same", .content = Content(3, 20)});
  changes.push_back(
      {.path = "/alice/link", .op = Op::kSymlink, .content = "f1000"});
  changes.push_back({.path = "/alice/dir/inner", .content = "inner\n"});
  for (const char* p : {"/alice/run.sh", "/alice/same", "/alice/link",
                        "/alice/dir", "/alice/gone"}) {
    paths.push_back(p);
  }
  auto id = env.server->Commit(changes);
  ASSERT_TRUE(id.has_value());
  v1::Commit commit;
  commit.set_id(*id);
  env.server->controls().ClearCalls();
  auto got = BatchReadCommitDiffFiles(env.ctx, env.repo.get(), env.blob.get(),
                                      env.cache.get(), &commit, paths);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(Methods(env),
            (std::multiset<std::string>{"RepositoryService/ReadTrees",
                                        "RepositoryService/Checkout"}));
  EXPECT_EQ(got->size(), paths.size());
  EXPECT_EQ((*got)[Path(11)].data, Content(11, 20));
  EXPECT_EQ((*got)[Path(11)].mode, 0100644u);
  EXPECT_EQ((*got)[Path(3)].data, Content(3, 20));
  EXPECT_EQ((*got)["/alice/same"].data, Content(3, 20));
  EXPECT_EQ((*got)["/alice/run.sh"].mode, 0100755u);
  EXPECT_TRUE((*got)["/alice/link"].exists);
  EXPECT_EQ((*got)["/alice/link"].data, "f1000");
  EXPECT_EQ((*got)["/alice/link"].mode, 0120000u);
  EXPECT_FALSE((*got)["/alice/dir"].exists);
  EXPECT_FALSE((*got)["/alice/gone"].exists);
  EXPECT_FALSE(got->contains("/alice/dir/inner"));

  // A server that will not read the root folder names the root tree
  // in the commit's record.
  env.server->controls().ClearCalls();
  env.server->controls().AddFault("ReadTrees",
                                  {.code = Code::kPermissionDenied});
  got = BatchReadCommitDiffFiles(env.ctx, env.repo.get(), env.blob.get(),
                                 env.cache.get(), &commit, paths);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ((*got)[Path(11)].data, Content(11, 20));
  EXPECT_EQ(Methods(env),
            (std::multiset<std::string>{"RepositoryService/ReadTrees",
                                        "RepositoryService/GetCommit",
                                        "RepositoryService/Checkout"}));

  // With the root tree at hand, the stream is the only call.
  v1::GetCommitRequest get;
  get.set_commit_id(*id);
  auto record = env.repo->GetCommit(env.ctx, get);
  ASSERT_TRUE(record.has_value());
  commit.set_root_tree_id((*record)->root_tree_id());
  env.server->controls().ClearCalls();
  got = BatchReadCommitDiffFiles(env.ctx, env.repo.get(), env.blob.get(),
                                 env.cache.get(), &commit, paths);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(Methods(env),
            (std::multiset<std::string>{"RepositoryService/Checkout"}));

  env.server->controls().SetAnswerEdit(
      "RepositoryService/Checkout", [](auto& m) {
        auto& r = static_cast<v1::CheckoutResponse&>(m);
        if (r.has_contents())
          r.mutable_contents()->mutable_contents(0)->set_data("tampered");
      });
  auto tampered = BatchReadCommitDiffFiles(
      env.ctx, env.repo.get(), env.blob.get(), env.cache.get(), &commit, paths);
  ASSERT_FALSE(tampered.has_value());
  EXPECT_TRUE(tampered.error().Text().starts_with("content hash mismatch for "))
      << tampered.error().Text();
}

}  // namespace
}  // namespace vn::transfer
