// The tools' test world: the in-memory server on loopback with a signed-in
// owner of the account acme and its slice acme/app, a backend over the real
// transport whose host operations read and upload through the server's own
// calls, and a small content cache in memory.
#ifndef VN_TESTING_TESTUTIL_MCP_WORLD_H_
#define VN_TESTING_TESTUTIL_MCP_WORLD_H_

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "contracts/mcpserver/args.h"
#include "contracts/mcpserver/backend.h"
#include "core/objectid/objectid.h"
#include "proto/core/v1/blob.vnrpc.h"
#include "rpc/channel.h"
#include "rpc/status.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/testutil/bearer_token.h"

namespace vn::mcpserver::testenv {

using BearerToken = ::vn::testutil::BearerToken;

// A value without key order, for comparisons.
inline nlohmann::json Plain(const Json& v) {
  // The detour through text turns the value into a type whose object keys are sorted, so objects
  // that differ only in member order compare equal. Array order still counts.
  return nlohmann::json::parse(v.dump());
}

// Callbacks made by Deps() capture this, so a Backend built from them must not outlive the Env or
// see it move.
struct Env {
  std::unique_ptr<fakeserver::FakeServer> server;
  std::shared_ptr<rpc::Channel> channel;
  std::shared_ptr<pb::RepositoryServiceClient> repo;
  std::shared_ptr<pb::BlobServiceClient> blob;
  Context ctx = Context::Background();
  // Guards cache alone. It is taken only around the map access, not while a server call runs.
  std::mutex mu;
  std::map<std::string, std::string> cache;  // raw content hash to bytes
  // Counts uploads that succeeded. Edits that upload_edits skips leave it unchanged.
  int uploads = 0;
  std::unique_ptr<Backend> backend;

  // files: path to content; slices: name to included paths.
  explicit Env(const nlohmann::json& files = nlohmann::json::object(),
               const nlohmann::json& slices = {
                   {{"account", "acme"},
                    {"name", "app"},
                    {"included_paths", {"/acme/app"}}}}) {
    auto s = fakeserver::FakeServer::Start();
    EXPECT_TRUE(s.has_value());
    server = std::move(*s);
    // In these braces a list whose elements are all pairs led by a string becomes an object, and
    // one more level makes an array: members is the object alice to owner, users an array of one
    // object.
    nlohmann::json seed = {
        {"users", {{{"username", "alice"}, {"token", "t-alice"}}}},
        {"organizations",
         {{{"slug", "acme"}, {"members", {{"alice", "owner"}}}}}},
        {"slices", slices}};
    if (!files.empty()) seed["files"] = files;
    auto seeded = server->Seed(seed);
    EXPECT_TRUE(seeded.has_value()) << (seeded ? "" : seeded.error().Text());
    rpc::DialOptions d;
    d.target = server->address();
    // Must equal the token seeded for alice above, since that is what ties the calls to her.
    d.credentials = std::make_shared<BearerToken>("t-alice");
    channel = *rpc::Dial(ctx, d);
    repo = pb::NewRepositoryServiceClient(channel);
    blob = pb::NewBlobServiceClient(channel);
    // Comes last because Deps() copies channel as it is now, and its callbacks read through repo
    // and upload through blob.
    backend = std::make_unique<Backend>(Deps());
  }
  ~Env() {
    // The backend goes first because it uses the channel and this Env. Without the explicit reset
    // it would live until after the body had closed the channel and stopped the server.
    backend.reset();
    channel->Close();
    server->Shutdown();
  }

  BackendDeps Deps() {
    BackendDeps d;
    d.conn = channel;
    d.default_slice = "acme/app";
    d.resolve_slice_ref = [](const Context&,
                             std::string_view text) -> Result<pb::SliceRef> {
      // Splits at the first separator only: "acme/app" is cut at 4 into "acme" and "app", while
      // "a/b:c" gives the slice "b:c". Only text without a separator is refused, so either half
      // may be empty.
      size_t cut = text.find_first_of("/:");
      if (cut == std::string_view::npos)
        return Fail("bad slice " + std::string(text));
      pb::SliceRef r;
      r.set_account(std::string(text.substr(0, cut)));
      r.set_slice(std::string(text.substr(cut + 1)));
      return r;
    };
    d.fetch_single = [this](const Context& c, const pb::SliceRef& ref,
                            std::string_view commit, std::string_view path) {
      return Read(c, ref, commit, "", path);
    };
    d.fetch_single_at_tree = [this](const Context& c, const pb::SliceRef& ref,
                                    std::string_view commit,
                                    std::string_view tree,
                                    std::string_view path) {
      return Read(c, ref, commit, tree, path);
    };
    d.prefetch_to_cache =
        [this](const Context& c, const pb::SliceRef& ref,
               std::string_view commit,
               const std::vector<ReadTarget>& targets) -> Result<ContentMap> {
      ContentMap out;
      // Reads one target at a time. An error ends the batch, but entries already cached stay.
      for (const ReadTarget& t : targets) {
        VN_TRY(data, Read(c, ref, commit, "", t.path));
        // A file that was not found is passed over: it appears neither in the cache nor in the
        // result.
        if (!data) continue;
        // Only targets without a hash come back, keyed by path. Those with one must be fetched
        // through read_cached, and are stored under the hash the caller gave, not one computed
        // here.
        if (t.content_hash.empty()) {
          out[t.path] = *data;
        } else {
          std::lock_guard<std::mutex> lock(mu);
          cache[t.content_hash] = *data;
        }
      }
      return out;
    };
    d.read_cached =
        [this](std::string_view h) -> Result<std::optional<std::string>> {
      std::lock_guard<std::mutex> lock(mu);
      auto it = cache.find(std::string(h));
      // A miss is a successful empty optional, not an error.
      if (it == cache.end()) return std::optional<std::string>();
      return std::optional<std::string>(it->second);
    };
    d.write_cached = [this](std::string_view data) -> Status {
      std::lock_guard<std::mutex> lock(mu);
      cache[objectid::RawContentHash(data)] = std::string(data);
      return Ok();
    };
    d.upload_edits = [this](const Context& c, const pb::SliceRef& ref,
                            std::vector<pb::FileEdit>* edits,
                            const ContentMap& contents) -> Status {
      // Fills in blob ids in place. If a later edit fails, earlier ones keep theirs, and a second
      // run over the same vector skips them.
      for (pb::FileEdit& e : *edits) {
        if (e.op() == "delete" || e.op() == "rename" ||
            e.content_hash().empty() || !e.blob_id().empty()) {
          continue;
        }
        // Here the map is keyed by content hash, unlike the one prefetch_to_cache returns.
        auto it = contents.find(e.content_hash());
        if (it == contents.end()) return Fail("no content for " + e.path());
        pb::UploadBlobRequest req;
        req.set_content_hash(e.content_hash());
        req.set_data(it->second);
        *req.mutable_slice() = ref;
        VN_TRY(resp, blob->UploadBlob(c, req));
        ++uploads;
        e.set_blob_id(resp->blob_id());
      }
      return Ok();
    };
    d.web_resource_url = [](std::string_view route) {
      // The route is appended as it stands, so it has to bring its own leading slash.
      return "https://vornwell.test" + std::string(route);
    };
    return d;
  }

  Result<std::optional<std::string>> Read(const Context& c,
                                          const pb::SliceRef& ref,
                                          std::string_view commit,
                                          std::string_view tree,
                                          std::string_view path) {
    pb::ReadFileRequest req;
    req.set_commit_id(std::string(commit));
    req.set_root_tree_id(std::string(tree));
    req.set_path(std::string(path));
    *req.mutable_slice() = ref;
    auto resp = repo->ReadFile(c, req);
    if (!resp) {
      // Only kNotFound becomes an empty optional; other errors reach the caller. An empty file is
      // a present, empty string, so the two stay distinct.
      if (rpc::CodeOf(resp.error()) == rpc::Code::kNotFound) {
        return std::optional<std::string>();
      }
      return std::unexpected(resp.error());
    }
    return std::optional<std::string>((*resp)->data());
  }

  // One commit of the files on the main line.
  void Commit(const nlohmann::json& files) {
    auto r = server->Control(
        "commit", {{"author", "alice"}, {"message", "more"}, {"files", files}});
    // ASSERT_TRUE leaves only this function, so the calling test runs on after a failed commit.
    ASSERT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
  }

  // Calls a tool of the table by name.
  ToolResult Call(std::string_view tool, const nlohmann::json& args) {
    for (const Tool& t : backend->Tools()) {
      if (t.name == tool) return t.call(ctx, args.dump());
    }
    return Fail("no tool " + std::string(tool));
  }
  // The result of a call that must succeed.
  Json Answer(std::string_view tool, const nlohmann::json& args) {
    auto r = Call(tool, args);
    EXPECT_TRUE(r.has_value()) << tool << ": " << (r ? "" : r.error().Text());
    // The expectation does not stop the test, so a failed call yields a null value.
    return r ? *r : Json();
  }
  // The code of a call that must fail with a UserError ("" when it failed
  // otherwise).
  std::string ErrCode(std::string_view tool, const nlohmann::json& args) {
    auto r = Call(tool, args);
    // The streamed text is evaluated only when the expectation fails, which is when r holds a
    // value to dump.
    EXPECT_FALSE(r.has_value()) << tool << " succeeded: " << r->dump();
    if (r) return "";
    const UserError* ue = r.error().As<UserError>();
    // An error that is not a UserError gives "status:" and its rpc code name; "" is returned for a
    // call that succeeded.
    return ue ? ue->code : "status:" + rpc::CodeName(rpc::CodeOf(r.error()));
  }
  // Unlike ErrCode, records no test failure when the call succeeds; it just returns "". Errors
  // other than UserError give their full text.
  std::string ErrMessage(std::string_view tool, const nlohmann::json& args) {
    auto r = Call(tool, args);
    if (r) return "";
    const UserError* ue = r.error().As<UserError>();
    return ue ? ue->message : r.error().Text();
  }
};

}  // namespace vn::mcpserver::testenv

#endif  // VN_TESTING_TESTUTIL_MCP_WORLD_H_
