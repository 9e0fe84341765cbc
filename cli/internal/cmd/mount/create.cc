// A new lazy workspace: the slice (or changeset) resolved on the server, the
// base commit's listing as a manifest (the whole tree, or the root alone for
// a lazy tree), and the state folder with its manifest, record and metadata.
#include <fmt/format.h>

#include "cli/internal/cmd/mount/internal.h"
#include "cli/mountd/served.h"
#include "cli/mountd/tree_loader.h"
#include "contracts/model/model.h"
#include "core/encoding/time.h"
#include "core/strings/strings.h"
#include "platform/clock.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "proto/core/v1/slice.vnrpc.h"

namespace vn::cmd::mount {

namespace {

// The waits between attempts at the two server reads that CreateWorkspace repeats: the checkout
// header of a lazy tree and the full listing otherwise.
const mountd::Backoffs kListingBackoffs = {std::chrono::milliseconds(250),
                                           std::chrono::milliseconds(750),
                                           std::chrono::seconds(2)};

std::string NowUTC() {
  return encoding::FormatRFC3339(
      encoding::Time::FromSystem(std::chrono::system_clock::now()));
}

// The slice fields stay at their defaults when the listing carries no slice. The file count comes
// from the caller, because only the caller knows which entries it counted, and lazy_tree is left
// for the caller to set.
mountd::Record NewRecord(std::string id, const CheckoutListing& listing,
                         std::string_view server_addr,
                         const std::string& mount_path,
                         std::string_view conversation, int64_t files) {
  mountd::Record rec;
  rec.id = std::move(id);
  if (listing.slice) {
    rec.account = listing.slice->ref().account();
    rec.slice = listing.slice->ref().slice();
    rec.slice_id = listing.slice->id();
    rec.definition_hash = listing.slice->definition_hash();
    for (const auto& p : listing.slice->definition().included_paths()) {
      rec.included_paths.push_back(p);
    }
  }
  rec.mount_path = mount_path;
  rec.server_addr = std::string(server_addr);
  rec.base_commit = listing.commit_id;
  rec.files = files;
  rec.created_at = NowUTC();
  rec.conversation_id = std::string(conversation);
  return rec;
}

// Writes a new workspace's state folder; a failure leaves none behind.
Result<mountd::Record> WriteNewWorkspace(
    clibase::App& app, const Deps& deps, mountd::Record rec,
    const lazyfs::Manifest& manifest,
    const std::vector<lazyfs::BaseEntry>& entries) {
  const std::string dir = StateDir(app, deps, rec.id);
  VN_CHECK_OK(platform::MkdirAll(dir, 0700));
  // Every step after the folder exists must fail through here, so that whatever the earlier steps
  // wrote goes away with it. The removal's own error is dropped, and the caller sees the error
  // that stopped the work.
  auto fail = [&](const vn::Error& e) -> Result<mountd::Record> {
    (void)RemoveAll(dir);
    return Fail(e);
  };
  // The manifest's path is built from both the id and the base commit, so the record must have
  // both before it gets here.
  if (auto st = write_manifest(ManifestPath(app, deps, rec.id, rec.base_commit),
                               entries);
      !st) {
    return fail(st.error());
  }
  if (auto st = WriteRecord(app, deps, rec); !st) return fail(st.error());
  if (auto st = WriteLazyWorkspaceState(MountsRoot(app, deps), manifest, rec);
      !st) {
    return fail(st.error());
  }
  return rec;
}

// Whatever is not a directory counts, links included: a directory, two files and a link give 3.
int64_t CountFiles(const std::vector<lazyfs::BaseEntry>& entries) {
  int64_t n = 0;
  for (const auto& e : entries) {
    if (e.kind != lazyfs::Kind::kDir) ++n;
  }
  return n;
}

}  // namespace

// Builds the workspace of a full listing. The manifest and the id are made before anything touches
// the disk, so a listing that cannot be turned into a manifest leaves no state folder to clean up.
Result<mountd::Record> CreateMountRecord(clibase::App& app,
                                         std::string_view server_addr,
                                         const std::string& mount_path,
                                         std::string_view conversation,
                                         const CheckoutListing& listing,
                                         const Deps& deps) {
  std::vector<lazyfs::BaseEntry> entries;
  // Besides returning the manifest, this fills entries, which are both counted for the record and
  // written to the state folder below. The call must therefore come first.
  VN_TRY(manifest, mountd::ServedManifest(
                       listing.commit_id,
                       mountd::ManifestEntries(listing.entries), &entries));
  VN_TRY(id, mountd::NewID());
  return WriteNewWorkspace(app, deps,
                           NewRecord(std::move(id), listing, server_addr,
                                     mount_path, conversation,
                                     CountFiles(entries)),
                           *manifest, entries);
}

// The lazy counterpart of CreateMountRecord: header gives the slice and commit, root the entries
// of "/" alone. The record's file count therefore covers the root level only; a root with one file
// and the directory src counts 1, however much src holds. The count and the stored manifest use
// root itself, while the manifest in memory is built from the served entries.
Result<mountd::Record> CreateLazyTreeMountRecord(
    clibase::App& app, std::string_view server_addr,
    const std::string& mount_path, std::string_view conversation,
    const CheckoutListing& header, const std::vector<lazyfs::BaseEntry>& root,
    const Deps& deps) {
  mountd::ServedTree served = mountd::ServeTree(root, false);
  VN_TRY(manifest, lazyfs::Manifest::New(header.commit_id, served.entries));
  manifest->SetLeftOut(std::move(served.left_out));
  VN_TRY(id, mountd::NewID());
  mountd::Record rec = NewRecord(std::move(id), header, server_addr,
                                 mount_path, conversation, CountFiles(root));
  // Must be set before the write below, which puts the record on disk.
  rec.lazy_tree = true;
  return WriteNewWorkspace(app, deps, std::move(rec), *manifest, root);
}

// Fetches the slice and settles the commit without listing any files, so entries stays empty in
// the result. A commit that is blank after trimming means the head of the main ref: " abc " is
// used as "abc", while " " costs a second request, for the ref.
Result<CheckoutListing> ReceiveCheckoutHeaderAt(const Context& ctx, Conn conn,
                                                const v1::SliceRef& ref,
                                                std::string_view commit) {
  v1::SliceServiceClient slices(conn);
  v1::ResolveSliceRequest sreq;
  *sreq.mutable_ref() = ref;
  VN_TRY(slice, slices.ResolveSlice(ctx, sreq));
  std::string c(strings::Trim(commit));
  if (c.empty()) {
    v1::RepositoryServiceClient repo(conn);
    v1::GetRefRequest rreq;
    rreq.set_ref_name(std::string(model::kMainRef));
    VN_TRY(got, repo.GetRef(ctx, rreq));
    c = strings::Trim(got->commit_id());
  }
  // NewRecord copies the definition's hash and included paths, and the commit names the manifest,
  // so neither may be missing. A main ref that answers with a blank commit id also ends here.
  if (!slice->has_definition() || c.empty()) {
    return Fail("resolved slice header is incomplete");
  }
  CheckoutListing out;
  out.slice = *slice;
  out.commit_id = std::move(c);
  return out;
}

// A missing path is created along with its parents, and an existing empty directory is accepted as
// it is. A directory with any entry in it is refused, and read errors other than "does not exist"
// are passed on.
Status PrepareMountDir(const std::string& path) {
  auto names = platform::ReadDirNames(path);
  if (!names) {
    if (platform::IsNotExist(names.error())) {
      return platform::MkdirAll(path, 0755);
    }
    return Fail(names.error());
  }
  if (!names->empty()) {
    return Fail(UserErr("mount_dir_not_empty", path + " is not empty",
                        "Mount at an empty directory."));
  }
  return Ok();
}

// Dials the server, resolves the slice or changeset, fetches a header or a full listing, and
// writes the state folder as the last step that can fail. Here mount_path is only recorded;
// PrepareMountDir is not called from this function.
Result<RecordLookup> CreateWorkspace(AppPtr app, const Context& ctx,
                                     std::string_view slice,
                                     const std::string& mount_path,
                                     bool lazy_tree, const Deps& deps,
                                     std::string_view conversation,
                                     std::string_view changeset,
                                     bool progress) {
  VN_TRY(user, app->ReadUserConfig());
  VN_TRY(conn, app->DialServer(ctx, user.server_addr));
  rpc::ChannelCloser closer(conn);
  const Context actx = AuthContextOf(deps, ctx, user);
  // Calling an empty std::function throws, so a runner that lent no resolver gets a user error
  // instead.
  if (!deps.ResolveInitChangesetTarget) {
    return Fail(UserErr("unsupported", "slice resolution is not configured"));
  }
  VN_TRY(resolved,
         deps.ResolveInitChangesetTarget(actx, user, conn, slice, changeset));
  auto& [target, ref] = resolved;
  if (progress) {
    app->Stderr() << fmt::format("listing {}:{}...\n", ref.account(),
                                 ref.slice());
  }
  // Without a changeset target the commit stays empty, which ReceiveCheckoutHeaderAt reads as the
  // head of main.
  const std::string commit = target ? target->base_commit_id : std::string();
  RecordLookup out;
  out.created = true;
  out.target = target;
  // The lazy path returns before the object cache or the full-listing callback is needed, so it
  // works without either.
  if (lazy_tree) {
    CheckoutListing header;
    VN_CHECK_OK(rpc::RetryCall(
        actx, mountd::ReadRetry(kListingBackoffs), [&]() -> Status {
          // The runner's callback wins when there is one, with the function above as fallback. The
          // full listing has no such fallback and is refused further down when its callback is
          // empty.
          auto got = deps.ReceiveCheckoutHeaderAt
                         ? deps.ReceiveCheckoutHeaderAt(actx, conn, ref, commit)
                         : ReceiveCheckoutHeaderAt(actx, conn, ref, commit);
          if (!got) return Fail(got.error());
          header = std::move(*got);
          return Ok();
        }));
    mountd::RPCTreeLoader loader(
        std::make_shared<mountd::RepositoryTreeClient>(
            std::make_shared<v1::RepositoryServiceClient>(conn)),
        ref);
    // Uses the commit from the header, not the local commit, which may be empty. The root thus
    // belongs to the same commit that the record names.
    VN_TRY(root, loader.ListDir(actx, header.commit_id, "/"));
    VN_TRY(rec, CreateLazyTreeMountRecord(*app, user.server_addr, mount_path,
                                          conversation, header, root, deps));
    // Runs after the workspace is written and before rec is moved into the result, since it needs
    // rec.id.
    if (progress) WarnLeftOut(*app, deps, rec.id);
    out.rec = std::move(rec);
    return out;
  }
  VN_TRY(cache, ObjectCacheOf(deps));
  if (!deps.ReceiveCheckoutListingAt) {
    return Fail(UserErr("unsupported",
                        "checkout listing callback is not configured"));
  }
  CheckoutListing listing;
  VN_CHECK_OK(rpc::RetryCall(
      actx, mountd::ReadRetry(kListingBackoffs), [&]() -> Status {
        auto got = deps.ReceiveCheckoutListingAt(actx, conn, ref, commit, cache);
        if (!got) return Fail(got.error());
        // Assigned only on success, so a failed attempt leaves no partial listing for the next
        // one.
        listing = std::move(*got);
        return Ok();
      }));
  VN_TRY(rec, CreateMountRecord(*app, user.server_addr, mount_path,
                                conversation, listing, deps));
  if (progress) WarnLeftOut(*app, deps, rec.id);
  out.rec = std::move(rec);
  return out;
}

}  // namespace vn::cmd::mount
