// Remote listing and reading: `fs ls` and `fs cat` on the home slice at the
// current commit of refs/global/main, and the listings the upload and the
// comparison share (paged, recursive whether or not the server walks the tree,
// and a map of every entry under a path).
#include <fmt/format.h>

#include <algorithm>
#include <deque>

#include "cli/clibase/text.h"
#include "cli/internal/cmd/fs/fs.h"
#include "cli/internal/cmd/fs/internal.h"
#include "cli/internal/remoteshell/remoteshell.h"
#include "cli/internal/transfer/transfer.h"
#include "core/encoding/quote.h"
#include "core/strings/strings.h"
#include "rpc/status.h"
#include "rpc/wire.h"

namespace vn::cmd::fs {

namespace {

// Reads the remote tree at a fixed commit, so a listing made of many requests stays consistent.
// ListDirectoryPages follows the cursors of one listing, ListDirectoryRecursive builds a full walk
// on top of it, and ListRemoteEntriesMap turns that walk into a map by path. runList and runCat
// run inside withHomeReadScope, which supplies the session, the home slice and the commit. The
// small formatting helpers serve the plain text output, while JSON output goes through the field
// tables.
constexpr int kPageSize = 1000;
// 4 << 20 is 4194304 bytes. The comparison in runCat is strict, so a file of exactly this size is
// still read in one call.
constexpr int64_t kMaxReadFileBytes = 4 << 20;
constexpr std::string_view kBlue = "\x1b[34m";

// "/alice/notes/" gives "notes", a path without a slash comes back whole, and "/" gives an empty
// string.
std::string lastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path
                                                     : path.substr(slash + 1));
}

// The name is optional in an entry; the path supplies it when it is missing. Sorting and display
// both go through here, so they agree on the name.
std::string entryDisplayName(const v1::TreeEntry& e) {
  return e.name().empty() ? lastElement(e.path()) : e.name();
}

std::string shortContentHash(const v1::TreeEntry& e) {
  if (e.kind() == v1::ENTRY_KIND_DIRECTORY || e.content_hash().empty()) {
    return "-";
  }
  // Only the first 12 characters after the prefix are shown; substr accepts a shorter hash and
  // returns what there is.
  std::string_view h = strings::StripPrefix(e.content_hash(), "sha256:");
  return std::string(h.substr(0, 12));
}

}  // namespace

const clibase::FieldTable<EntryOutput>& EntryOutput::JSONFields() {
  using F = clibase::FieldTable<EntryOutput>;
  using R = EntryOutput;
  // Built on the first call and kept for the life of the process, which is what makes returning a
  // reference valid.
  static const F table{
      F::Always("path", &R::path),
      F::Always("name", &R::name),
      F::Always("kind", &R::kind),
      F::OmitEmpty("mode", &R::mode),
      F::OmitEmpty("size", &R::size),
      F::OmitEmpty("tree_id", &R::tree_id),
      F::OmitEmpty("blob_id", &R::blob_id),
      F::OmitEmpty("content_hash", &R::content_hash),
  };
  return table;
}

const clibase::FieldTable<ListOutput>& ListOutput::JSONFields() {
  using F = clibase::FieldTable<ListOutput>;
  using R = ListOutput;
  static const F table{
      F::Always("path", &R::path),
      F::Always("slice", &R::slice),
      F::Always("commit_id", &R::commit_id),
      F::Always("entries", &R::entries),
  };
  return table;
}

const clibase::FieldTable<CatOutput>& CatOutput::JSONFields() {
  using F = clibase::FieldTable<CatOutput>;
  using R = CatOutput;
  static const F table{
      F::Always("path", &R::path),
      F::Always("slice", &R::slice),
      F::Always("commit_id", &R::commit_id),
      F::OmitEmpty("content_hash", &R::content_hash),
      F::Always("data_base64", &R::data_base64),
  };
  return table;
}

EntryOutput entryOutputFromProto(const v1::TreeEntry& e) {
  EntryOutput o;
  o.path = e.path();
  o.name = entryDisplayName(e);
  o.kind = remoteshell::EntryKindName(e.kind());
  // Copied as it stands, file type bits included, whereas the text listing masks the mode and
  // shows 0644 for an unset one.
  o.mode = e.mode();
  o.size = e.size();
  o.tree_id = e.tree_id();
  o.blob_id = e.blob_id();
  o.content_hash = e.content_hash();
  return o;
}

// For a recursive listing the result is the path below the listed folder: "/alice/notes/a.md"
// listed from "/alice/" gives "notes/a.md". An entry that is not below it, such as a file listed
// by its own path, falls back to its name.
std::string fsEntryDisplayPath(const v1::TreeEntry* entry,
                               std::string_view listed_path, bool recursive) {
  if (entry == nullptr) return "";
  if (recursive) {
    std::string_view base = listed_path;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    // The slash is put back after trimming so that "/alice" does not count as a prefix of
    // "/alicex/a", and the remainder starts without a slash.
    const std::string prefix = std::string(base) + "/";
    if (entry->path().starts_with(prefix)) {
      return entry->path().substr(prefix.size());
    }
  }
  return entryDisplayName(*entry);
}

std::string fsEntryModeLabel(const v1::TreeEntry* entry) {
  if (entry == nullptr) return "-";
  if (entry->kind() == v1::ENTRY_KIND_DIRECTORY) return "dir";
  if (entry->kind() == v1::ENTRY_KIND_SYMLINK) return "link";
  // Drops the file type bits, so 0100755 is shown as 0755. A mode with no permission bits, as when
  // none was reported, is shown as 0644.
  uint32_t perm = entry->mode() & 0777;
  if (perm == 0) perm = 0644;
  return fmt::format("{:04o}", perm);
}

// Collects all pages of one listing; a failure on any page discards those already read. The
// recursive pointer may be null, and is set only on success.
Result<std::vector<v1::TreeEntry>> ListDirectoryPages(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    const v1::ListDirectoryRequest& req, bool* recursive) {
  v1::ListDirectoryRequest next = req;
  std::vector<v1::TreeEntry> out;
  // One page that was not walked recursively makes the whole listing count as not recursive, which
  // sends ListDirectoryRecursive into its own walk.
  bool all_recursive = true;
  while (true) {
    VN_TRY(page, repo.ListDirectory(ctx, next));
    for (const v1::TreeEntry& e : page->entries()) out.push_back(e);
    if (!page->recursive()) all_recursive = false;
    // Trimming is only for the test of emptiness; the cursor is sent back exactly as received.
    const std::string cursor = strings::Trim(page->next_cursor());
    if (cursor.empty()) break;
    // Receiving the cursor that was just sent would fetch the same page again without end, so the
    // loop stops with an error.
    if (page->next_cursor() == next.cursor()) {
      return Fail(fmt::format("directory pagination did not advance for {}",
                              req.path()));
    }
    next.set_cursor(page->next_cursor());
  }
  if (recursive != nullptr) *recursive = all_recursive;
  return out;
}

Result<std::vector<v1::TreeEntry>> ListDirectoryRecursive(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    std::string_view commit_id, std::string_view path) {
  v1::ListDirectoryRequest req;
  req.set_commit_id(std::string(commit_id));
  req.set_path(std::string(path));
  req.set_page_size(kPageSize);
  // Asks the server to walk the tree; whether it did is learned only from the reply, through the
  // walked flag.
  req.set_recursive(true);
  bool walked = false;
  VN_TRY(out, ListDirectoryPages(ctx, repo, req, &walked));
  if (walked) return out;
  // Without a server walk, the first listing is taken as the top level and folders are visited
  // breadth first. If it holds the folder /a, /a is listed next, and the folders found in it join
  // the end of the queue.
  std::deque<std::string> queue;
  auto enqueue = [&queue](const std::vector<v1::TreeEntry>& entries) {
    for (const v1::TreeEntry& e : entries) {
      // Only folders lead further. One without a path is passed over, as it gives nothing to ask
      // for.
      if (e.kind() == v1::ENTRY_KIND_DIRECTORY && !e.path().empty()) {
        queue.push_back(e.path());
      }
    }
  };
  enqueue(out);
  while (!queue.empty()) {
    // The recursive flag stays unset here, so each request asks for one folder's own entries.
    v1::ListDirectoryRequest sub;
    sub.set_commit_id(std::string(commit_id));
    sub.set_path(queue.front());
    sub.set_page_size(kPageSize);
    queue.pop_front();
    VN_TRY(entries, ListDirectoryPages(ctx, repo, sub, nullptr));
    // Must come before or after the insert but while entries is intact; both steps read the same
    // list, and the insert copies from it.
    enqueue(entries);
    out.insert(out.end(), entries.begin(), entries.end());
  }
  return out;
}

// A missing path is not an error: found stays false and the map is empty. That covers an empty
// commit id, a not-found reply and a reply without an entry, while other failures are returned. If
// the walk below a folder fails, found is still false.
Result<std::map<std::string, v1::TreeEntry>> ListRemoteEntriesMap(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    std::string_view commit_id, std::string_view path, bool* found) {
  std::map<std::string, v1::TreeEntry> out;
  *found = false;
  // A ref without a commit has no tree, so nothing is asked of the server.
  if (commit_id.empty()) return out;
  v1::ResolvePathRequest req;
  req.set_commit_id(std::string(commit_id));
  req.set_path(std::string(path));
  auto got = repo.ResolvePath(ctx, req);
  if (!got) {
    if (rpc::CodeOf(got.error()) == rpc::Code::kNotFound) return out;
    return Fail(got.error());
  }
  if (!(*got)->has_entry()) return out;
  const v1::TreeEntry& entry = (*got)->entry();
  // The path's own entry goes in too, so for a folder the map holds the folder as well as all that
  // lies below it.
  out[entry.path()] = entry;
  if (entry.kind() == v1::ENTRY_KIND_DIRECTORY) {
    VN_TRY(all, ListDirectoryRecursive(ctx, repo, commit_id, path));
    for (v1::TreeEntry& e : all) {
      if (!e.path().empty()) out[e.path()] = std::move(e);
    }
  }
  *found = true;
  return out;
}

Status runList(clibase::App& app, const Context& ctx, std::string_view path,
               bool recursive, bool long_format, const clibase::Options& opts) {
  return withHomeReadScope(
      app, ctx,
      [&](clibase::Session& s, const v1::Slice& home,
          const std::string& commit) -> Status {
        VN_TRY(root, HomeSliceRoot(home));
        const std::string arg = strings::Trim(path);
        // An empty argument means the home root, which listing may name, hence the true.
        VN_TRY(listed, NormalizeHomePath(home, arg.empty() ? root : arg, true));
        const bool color = app.ColorEnabled(opts);
        // Written to standard error, and only when no path was given, so standard output carries
        // nothing but the listing.
        if (arg.empty() && !opts.JSONOutput() && !opts.quiet) {
          app.Stderr() << fmt::format(
              "{} listing {} at {}\n",
              clibase::Colorize(color, clibase::kDim, "remote:"),
              SliceLabel(home), listed);
        }
        std::vector<v1::TreeEntry> entries;
        v1::ResolvePathRequest rreq;
        rreq.set_commit_id(commit);
        rreq.set_path(listed);
        auto resolved = s.Repository().ResolvePath(s.Ctx(), rreq);
        if (!resolved) {
          // A home root that does not exist at this commit is shown as an empty listing; for any
          // other path, not found is an error.
          if (rpc::CodeOf(resolved.error()) != rpc::Code::kNotFound ||
              listed != root) {
            return Fail(resolved.error());
          }
        } else if ((*resolved)->entry().kind() == v1::ENTRY_KIND_FILE) {
          // A file is listed as its own single entry, with or without the recursive flag.
          entries.push_back((*resolved)->entry());
        } else if (recursive) {
          VN_TRY(all, ListDirectoryRecursive(s.Ctx(), s.Repository(), commit,
                                             listed));
          entries = std::move(all);
        } else {
          v1::ListDirectoryRequest lreq;
          lreq.set_commit_id(commit);
          lreq.set_path(listed);
          lreq.set_page_size(kPageSize);
          VN_TRY(page,
                 ListDirectoryPages(s.Ctx(), s.Repository(), lreq, nullptr));
          entries = std::move(page);
        }
        // A recursive listing is ordered by full path, which keeps a folder's name ahead of the
        // entries below it; a flat one is ordered by the name shown. Sorting is needed as the
        // fallback walk returns entries level by level.
        if (recursive) {
          std::stable_sort(
              entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path() < b.path(); });
        } else {
          std::stable_sort(entries.begin(), entries.end(),
                           [](const auto& a, const auto& b) {
                             return entryDisplayName(a) < entryDisplayName(b);
                           });
        }
        // Tested before quiet, so JSON is written even when both options are set.
        if (opts.JSONOutput()) {
          ListOutput out{listed, SliceLabel(home), commit, {}};
          for (const v1::TreeEntry& e : entries) {
            out.entries.push_back(entryOutputFromProto(e));
          }
          return clibase::WriteJSONOutput(app, opts, out);
        }
        if (opts.quiet) return Ok();
        std::ostream& w = app.Stdout();
        for (const v1::TreeEntry& e : entries) {
          // Control bytes are escaped before the colour is added; the other way round, the colour
          // codes themselves would be escaped.
          std::string name = encoding::EscapeControls(
              fsEntryDisplayPath(&e, listed, recursive));
          const bool dir = e.kind() == v1::ENTRY_KIND_DIRECTORY;
          if (dir) name = clibase::Colorize(color, kBlue, name + "/");
          if (!long_format) {
            w << name << "\n";
            continue;
          }
          // The name comes last so that the invisible bytes of its colour codes cannot shift the
          // padded columns.
          w << fmt::format("{:<4} {:>10}  {:<12}  {}\n", fsEntryModeLabel(&e),
                           dir ? std::string("-") : std::to_string(e.size()),
                           shortContentHash(e), name);
        }
        return Ok();
      });
}

Status runCat(clibase::App& app, const Context& ctx, std::string_view path,
              const clibase::Options& opts) {
  return withHomeReadScope(
      app, ctx,
      [&](clibase::Session& s, const v1::Slice& home,
          const std::string& commit) -> Status {
        // The root is let through here because reading changes nothing; a folder is then refused
        // below as not being a file.
        VN_TRY(target, NormalizeHomePath(home, path, true));
        v1::ResolvePathRequest rreq;
        rreq.set_commit_id(commit);
        rreq.set_path(target);
        VN_TRY(resolved, s.Repository().ResolvePath(s.Ctx(), rreq));
        if (!resolved->has_entry() ||
            resolved->entry().kind() != v1::ENTRY_KIND_FILE) {
          return Fail(fmt::format("{} is not a file", target));
        }
        const v1::TreeEntry& entry = resolved->entry();
        CatOutput out{target, SliceLabel(home), commit, "", ""};
        // Large content is fetched as a blob by its hash, so an entry without one goes through
        // ReadFile whatever its size.
        if (entry.size() > kMaxReadFileBytes && !entry.content_hash().empty()) {
          if (opts.JSONOutput()) {
            // JSON needs the base64 of the whole content in a single field, so even a large file
            // is held in memory here; the plain path below writes it chunk by chunk.
            VN_TRY(data,
                   transfer::ReadBlobStreamBytes(s.Ctx(), s.Blob(), &home.ref(),
                                                 entry.content_hash(), 0, 0));
            out.content_hash = entry.content_hash();
            out.data_base64 = rpc::wire::Base64Encode(data);
            return clibase::WriteJSONOutput(app, opts, out);
          }
          // Returns before the blob is fetched, whereas the smaller files below are read first and
          // so still report a read error when quiet.
          if (opts.quiet) return Ok();
          std::ostream& w = app.Stdout();
          return transfer::WriteBlobStream(
              s.Ctx(), s.Blob(), &home.ref(), entry.content_hash(), 0, 0,
              [&w](std::string_view chunk) -> Status {
                w.write(chunk.data(),
                        static_cast<std::streamsize>(chunk.size()));
                // Checked after each chunk so that a failed write, such as to a full disk, becomes
                // an error and not a short output with a successful exit.
                if (!w) return Fail("write standard output failed");
                return Ok();
              });
        }
        v1::ReadFileRequest freq;
        freq.set_commit_id(commit);
        freq.set_path(target);
        VN_TRY(file, s.Repository().ReadFile(s.Ctx(), freq));
        if (opts.JSONOutput()) {
          // Taken from the read reply and not from the entry, so hash and data come from the same
          // answer.
          out.content_hash = file->content_hash();
          out.data_base64 = rpc::wire::Base64Encode(file->data());
          return clibase::WriteJSONOutput(app, opts, out);
        }
        if (opts.quiet) return Ok();
        std::ostream& w = app.Stdout();
        // Written by length and with no newline added, so zero bytes and binary content come out
        // unchanged.
        w.write(file->data().data(),
                static_cast<std::streamsize>(file->data().size()));
        if (!w) return Fail("write standard output failed");
        return Ok();
      });
}

}  // namespace vn::cmd::fs
