// The checkpoint store: the file format, numbering by exclusive creation,
// listing, lookup by number, taking a checkpoint (with its contents copied
// into the object cache), automatic checkpoints and pruning.
#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/clibase/error.h"
#include "cli/internal/cmd/checkpoint/internal.h"
#include "core/encoding/json.h"
#include "core/encoding/time.h"
#include "core/strings/strings.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace vn::cmd::checkpoint {

namespace {

// Bounds the search for a free number, so a crowded folder ends in an error instead of an endless
// loop.
constexpr int kMaxNumberTries = 10000;
// Counts automatic checkpoints only; those taken by the user are not pruned.
constexpr size_t kKeptAutomatic = 50;

// Empty messages and hashes, a false "auto" and a zero mode are left out. DecodeRecord fills in
// the same defaults, so a record survives writing and reading unchanged.
encoding::Json RecordJSON(const Record& r) {
  encoding::Json j = encoding::Json::object();
  j["number"] = r.number;
  j["created_at"] = r.created_at;
  if (!r.message.empty()) j["message"] = r.message;
  if (r.automatic) j["auto"] = true;
  j["base_commit"] = r.base_commit;
  encoding::Json edits = encoding::Json::array();
  for (const Edit& e : r.edits) {
    encoding::Json o = encoding::Json::object();
    o["op"] = e.op;
    o["path"] = e.path;
    if (!e.content_hash.empty()) o["content_hash"] = e.content_hash;
    if (e.mode != 0) o["mode"] = e.mode;
    edits.push_back(std::move(o));
  }
  j["edits"] = std::move(edits);
  return j;
}

// Only an integer "number" is required; other missing fields get defaults. Anything malformed
// gives nullopt, which lets ListCheckpoints pass over one bad file.
std::optional<Record> DecodeRecord(std::string_view data) {
  auto j = nlohmann::json::parse(data, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  // Parsing above reports errors without throwing, but value() still throws when a key holds the
  // wrong type, such as a number for "path".
  try {
    Record r;
    auto n = j.find("number");
    if (n == j.end() || !n->is_number_integer()) return std::nullopt;
    r.number = n->get<int64_t>();
    r.created_at = j.value("created_at", "");
    r.message = j.value("message", "");
    r.automatic = j.value("auto", false);
    r.base_commit = j.value("base_commit", "");
    if (auto e = j.find("edits"); e != j.end() && e->is_array()) {
      for (const auto& x : *e) {
        // One bad entry rejects the whole record, since a checkpoint with an edit missing would
        // restore the wrong state.
        if (!x.is_object()) return std::nullopt;
        r.edits.push_back(Edit{x.value("op", ""), x.value("path", ""),
                               x.value("content_hash", ""),
                               x.value("mode", uint32_t{0})});
      }
    }
    return r;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::string NowLocal() {
  const auto now = platform::Now();
  return encoding::FormatRFC3339(
      encoding::Time::FromSystem(now, platform::LocalOffset(now)));
}

// Copies one upserted content into the cache unless it is there; the hash of
// what was stored is the one recorded, so a checkpoint never names content
// that no object holds.
Status StoreContent(LazyHandle& handle, ::vn::cache::ObjectCache& cache,
                    std::optional<platform::RootDir>& root, Edit& edit) {
  // Content the cache already holds is not read from the workspace again.
  if (!edit.content_hash.empty() && cache.Exists(edit.content_hash)) {
    return Ok();
  }
  std::string_view rel_in = edit.path;
  if (rel_in.starts_with('/')) rel_in.remove_prefix(1);
  VN_TRY(rel, CleanConfinedRelPath(rel_in));
  std::string stored;
  // 0120000 is the Unix file type of a symbolic link. The link's target text is stored as its
  // content, and the link is not followed.
  if (edit.mode == 0120000) {
    VN_TRY(target, platform::Readlink(platform::Join(handle.root, rel)));
    VN_TRY(obj, cache.PutBytes(target));
    stored = obj.content_hash;
  } else {
    // The root is opened at the first regular file and shared through the caller's optional by the
    // edits that follow.
    if (!root) {
      VN_TRY(r, platform::RootDir::Open(handle.root));
      root = std::move(r);
    }
    VN_TRY(f, root->OpenFile(rel, platform::OpenIntent::kRead));
    // The type is checked on the open file rather than on the path, so it describes the very file
    // that is then read.
    auto info = f.Info();
    if (!info || !info->IsRegular()) {
      (void)f.Close();
      if (!info) return Fail(info.error());
      return Fail("checkpoint source " + edit.path + " is not a regular file");
    }
    ::vn::cache::FileReader reader(f);
    // The result is kept until the file is closed, so the error return below does not leave it
    // open.
    auto obj = cache.PutReader(reader);
    (void)f.Close();
    if (!obj) return Fail(obj.error());
    stored = obj->content_hash;
  }
  edit.content_hash = std::move(stored);
  return Ok();
}

}  // namespace

// Order counts: the same edits listed in another order compare as different.
bool SameEdits(const std::vector<Edit>& a, const std::vector<Edit>& b) {
  return a == b;
}

// A loaded manifest wins over base_commit, and the mount record is the last resort. Code that sets
// the manifest, as ForkIntoNewDir does, thereby decides the base.
std::string LazyHandle::EffectiveBaseCommit() const {
  if (manifest) return manifest->CommitID();
  if (!base_commit.empty()) return base_commit;
  return rec.base_commit;
}

std::string CheckpointDir(std::string_view id, const Deps& deps) {
  return platform::Join(MountStateDirOf(deps, id), "checkpoints");
}

// A missing folder means no checkpoints yet and is no error. Files that do not end in ".json",
// cannot be read or do not decode are skipped. The result ascends by number, which numbering,
// pruning and the search in RunRewind depend on.
Result<std::vector<Record>> ListCheckpoints(std::string_view id,
                                            const Deps& deps) {
  const std::string dir = CheckpointDir(id, deps);
  auto names = platform::ReadDirNames(dir);
  if (!names) {
    if (platform::IsNotExist(names.error())) return std::vector<Record>{};
    return Fail(names.error());
  }
  std::vector<Record> out;
  for (const std::string& name : *names) {
    if (!name.ends_with(".json")) continue;
    auto data = platform::ReadFile(platform::Join(dir, name));
    if (!data) continue;
    if (auto r = DecodeRecord(*data)) out.push_back(std::move(*r));
  }
  // Sorting is by the number inside the record, because as text "10.json" would come before
  // "2.json".
  std::stable_sort(out.begin(), out.end(), [](const Record& a, const Record& b) {
    return a.number < b.number;
  });
  return out;
}

// Accepts forms such as "12", "#12", "+12" and "007", which is 7. An empty list is reported first,
// before the text is looked at.
Result<Record> FindCheckpointIn(const std::vector<Record>& records,
                                std::string_view text) {
  if (records.empty()) {
    return Fail(clibase::UserError(
        "no_checkpoints", "this workspace has no checkpoints",
        "vn checkpoint saves one; vn takes one before sync, switch, restore "
        "and rewind."));
  }
  std::string t = strings::Trim(text);
  // One leading "#" is dropped; "#" alone leaves nothing and counts as invalid.
  if (t.starts_with('#')) t.erase(0, 1);
  int64_t n = 0;
  bool ok = !t.empty();
  size_t i = 0;
  bool neg = false;
  if (ok && (t[0] == '+' || t[0] == '-')) {
    neg = t[0] == '-';
    i = 1;
    ok = t.size() > 1;
  }
  for (; ok && i < t.size(); ++i) {
    // The limit on n is tested before the multiplication, so n * 10 + 9 still fits in int64_t and
    // an overlong number is invalid instead of overflowing.
    if (t[i] < '0' || t[i] > '9' || n > (INT64_MAX - 9) / 10) {
      ok = false;
      break;
    }
    n = n * 10 + (t[i] - '0');
  }
  if (!ok) {
    return Fail(clibase::UserError(
        "invalid_checkpoint",
        "a checkpoint is named by its number: " + std::string(text),
        "vn checkpoint list shows them."));
  }
  if (neg) n = -n;
  for (const Record& r : records) {
    if (r.number == n) return r;
  }
  return Fail(clibase::UserError(
      "checkpoint_not_found",
      "no checkpoint " + std::string(text) + " in this workspace",
      "vn checkpoint list shows them."));
}

Result<Record> FindCheckpoint(std::string_view id, std::string_view text,
                              const Deps& deps) {
  VN_TRY(list, ListCheckpoints(id, deps));
  return FindCheckpointIn(list, text);
}

// On success record.number holds the number really used, which is higher than first if that was
// taken; the caller compares the two.
Status WriteExclusiveCheckpointFile(const std::string& dir, int64_t first,
                                    Record& record) {
  VN_CHECK_OK(platform::MkdirAll(dir, 0700));
  int64_t n = first <= 0 ? 1 : first;
  for (int i = 0; i < kMaxNumberTries; ++i, ++n) {
    const std::string path = platform::Join(dir, std::to_string(n) + ".json");
    // Skips a number that is visibly taken without writing a file. The rename below still decides,
    // since another process can take the number in between.
    if (platform::Lstat(path)) continue;
    // The number is part of the file's content, so it has to be set before the record is encoded.
    record.number = n;
    // The whole file is written under a temporary name and then given its
    // number in one step that fails when the number is taken, so no reader
    // (and no crash) ever sees a checkpoint half written.
    std::string tmp;
    VN_TRY(f, platform::CreateTemp(dir, ".tmp-", "", 0600, &tmp));
    Status st = f.WriteAll(encoding::MarshalIndentJSON(RecordJSON(record)));
    // The content is synced before the rename, so the final name does not reach disk ahead of its
    // data.
    if (st) st = f.Sync();
    Status closed = f.Close();
    // A close error counts only if writing and syncing worked; otherwise the earlier error is
    // kept.
    if (st && !closed) st = closed;
    if (st) st = platform::RenameNoReplace(tmp, path);
    // Syncing the folder makes the new name itself durable.
    if (st) return platform::SyncDir(dir);
    (void)platform::Remove(tmp);
    // Losing the race for a number moves on to the next one; any other error ends the attempt,
    // with the temporary file's removal already tried.
    if (platform::IsExist(st.error())) continue;
    return st;
  }
  return Fail(fmt::format(
      "could not allocate unique checkpoint number after {} attempts",
      kMaxNumberTries));
}

// Gathers the edits, stores their contents, then writes the record, in that order, so the record
// is written only after its contents are in the cache. given is used as the list when list_given
// is set, and must then ascend by number. Without reported, the workspace is scanned.
Result<Taken> TakeCheckpointWithState(
    clibase::App&, const Context& ctx, LazyHandle& handle,
    std::string_view message, bool automatic, bool list_given,
    const Deps& deps, const Config& cfg, const std::vector<Record>& given,
    const std::optional<ReportedEdits>& reported) {
  const std::string base = handle.EffectiveBaseCommit();
  std::vector<v1::FileEdit> file_edits;
  if (reported) {
    file_edits = reported->edits;
  } else {
    if (!deps.ReportedEditsFromSnapshot) {
      return Fail(clibase::UserError("unsupported",
                                     "workspace edit scanner is not configured"));
    }
    VN_TRY(got, deps.ReportedEditsFromSnapshot(ctx, handle, {}, cfg));
    file_edits = std::move(got.edits);
  }
  Taken out;
  // An automatic checkpoint of an unedited workspace is not written. RunRewind recognises this by
  // a record number of 0 and falls back on the reported edits.
  if (automatic && file_edits.empty()) {
    out.list = given;
    return out;
  }
  VN_TRY(cache, ObjectCacheOf(deps));
  std::optional<platform::RootDir> root;
  std::vector<Edit> edits;
  for (const v1::FileEdit& fe : file_edits) {
    Edit e{fe.op(), fe.path(), fe.content_hash(), fe.mode()};
    // A reserved path ends the whole checkpoint before that path's content is read.
    VN_CHECK_OK(EnsureNotReservedVnPath(e.path));
    if (e.op != "delete") {
      e.op = "upsert";
      VN_CHECK_OK(StoreContent(handle, *cache, root, e));
    }
    edits.push_back(std::move(e));
  }
  std::vector<Record> list = given;
  if (!list_given) {
    VN_TRY(l, ListCheckpoints(handle.id, deps));
    list = std::move(l);
  }
  // An automatic checkpoint equal to the newest one on the same base returns that one, with
  // written not set. Only the newest is compared, and a checkpoint the user asked for is written
  // even if nothing changed.
  if (automatic && !list.empty() && list.back().base_commit == base &&
      SameEdits(list.back().edits, edits)) {
    out.record = list.back();
    out.list = std::move(list);
    return out;
  }
  // The list ascends, so the last number is the highest: after 1, 2 and 5 comes 6, and gaps are
  // not filled.
  const int64_t number = list.empty() ? 1 : list.back().number + 1;
  Record rec;
  rec.number = number;
  rec.created_at = NowLocal();
  rec.message = strings::Trim(message);
  rec.automatic = automatic;
  rec.base_commit = base;
  rec.edits = std::move(edits);
  VN_CHECK_OK(
      WriteExclusiveCheckpointFile(CheckpointDir(handle.id, deps), number, rec));
  std::vector<Record> after = list;
  after.push_back(rec);
  // A different number means that another checkpoint got in first, so the list is read again to
  // include it. If that fails, the known list with the new record serves.
  if (rec.number != number) {
    if (auto again = ListCheckpoints(handle.id, deps)) after = std::move(*again);
  }
  out.record = rec;
  out.written = true;
  // Pruning follows the write, so an old checkpoint is dropped only after the new one is on disk.
  out.list = PruneCheckpoints(handle.id, std::move(after), deps);
  return out;
}

Result<Taken> TakeCheckpoint(clibase::App& app, const Context& ctx,
                             LazyHandle& handle, std::string_view message,
                             bool automatic, const Deps& deps,
                             const Config& cfg) {
  // Passes no list and no report, so the workspace is scanned and the stored checkpoints are read.
  return TakeCheckpointWithState(app, ctx, handle, message, automatic, false,
                                 deps, cfg, {}, std::nullopt);
}

Status AutoCheckpointWithEdits(clibase::App& app, const Context& ctx,
                               LazyHandle& handle, std::string_view reason,
                               const std::optional<ReportedEdits>& reported,
                               const Deps& deps) {
  // The configuration is read even when a report is given, and failing to read it stops the
  // checkpoint.
  VN_TRY(cfg, app.ReadWorkspaceConfig());
  VN_TRY(_, TakeCheckpointWithState(app, ctx, handle, reason, true, false,
                                    deps, cfg, {}, reported));
  return Ok();
}

// Expects records in ascending order and returns those kept in the same order. With 52 automatic
// checkpoints and 3 by hand, drop is 2: the two oldest automatic ones go and 53 remain.
std::vector<Record> PruneCheckpoints(std::string_view id,
                                     std::vector<Record> records,
                                     const Deps& deps) {
  size_t automatic = 0;
  for (const Record& r : records) automatic += r.automatic ? 1 : 0;
  if (automatic <= kKeptAutomatic) return records;
  size_t drop = automatic - kKeptAutomatic;
  std::vector<Record> kept;
  for (Record& r : records) {
    // Going from the front drops the oldest automatic ones first; once drop reaches 0 the rest are
    // kept. A failed file removal is ignored, and the record still leaves the returned list.
    if (r.automatic && drop > 0) {
      --drop;
      (void)platform::Remove(platform::Join(
          CheckpointDir(id, deps), std::to_string(r.number) + ".json"));
      continue;
    }
    kept.push_back(std::move(r));
  }
  return kept;
}

}  // namespace vn::cmd::checkpoint
