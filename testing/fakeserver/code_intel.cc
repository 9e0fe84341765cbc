/*
 * Answers code search and symbol questions for the test server out of its model. A search turns
 * the request into root folders, walks the commit's trees from each of them and tests files line
 * by line until the result limit is passed. An uploaded index is decoded once, by nested passes
 * over protobuf fields, and stored with the folder its relative paths start at. Symbol questions
 * go to the newest stored index that fits the slice and commit, and otherwise to a scan of the one
 * file. The service methods work inside State::With, so pointers into the model or the index list
 * are good only within one such call.
 */
#include "testing/fakeserver/code_intel.h"

#include <fmt/format.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <re2/re2.h>

#include <algorithm>

#include "core/glob/glob.h"
#include "rpc/wire.h"
#include "testing/fakeserver/services.h"

namespace vn::fakeserver {

using rpc::Code;
namespace io = google::protobuf::io;
using WF = google::protobuf::internal::WireFormatLite;

namespace {

// ---- SCIP: the few fields the server reads ----

// Calls field(number, wire_type, stream) for each field of one message; the
// callback reads the value or returns false to have it skipped.
template <typename F>
bool ForEachField(std::string_view bytes, F&& field) {
  // The stream reads straight from the caller's bytes, so they must stay alive while the callback
  // runs. A callback may start another pass on a string it has read; that pass has its own stream
  // and can't run past the nested message.
  io::CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  for (;;) {
    uint32_t tag = in.ReadTag();
    // ReadTag gives 0 at the end of the input but also for a tag it can't accept. A 0 with more
    // bytes still to read, such as a stray zero byte in the middle, makes the pass fail.
    if (tag == 0) return in.ConsumedEntireMessage() || in.BytesUntilLimit() <= 0;
    int number = WF::GetTagFieldNumber(tag);
    auto type = WF::GetTagWireType(tag);
    // A field the callback declines is stepped over by its wire type, so fields the server has no
    // use for don't stop the decoding.
    if (!field(number, type, in) && !WF::SkipField(&in, tag)) return false;
  }
}

// Reads a length-delimited value: a varint byte count, then that many bytes. False means one of
// the two could not be read.
bool ReadBytes(io::CodedInputStream& in, std::string* out) {
  uint32_t len = 0;
  return in.ReadVarint32(&len) && in.ReadString(out, static_cast<int>(len));
}

// The range numbers are gathered first and become positions at the end, because they may come
// packed in one field or one per field. Three numbers mean a range on a single line, so the line
// is repeated: [4, 2, 7] becomes [4, 2, 4, 7]. A count other than three or four fails, and
// DecodeDocument then drops the occurrence.
bool DecodeOccurrence(std::string_view bytes, ScipOccurrence* o) {
  std::vector<int32_t> range;
  bool ok = ForEachField(bytes, [&](int n, auto type, io::CodedInputStream& in) {
    if (n == 1 && type == WF::WIRETYPE_LENGTH_DELIMITED) {
      std::string packed;
      if (!ReadBytes(in, &packed)) return false;
      io::CodedInputStream p(reinterpret_cast<const uint8_t*>(packed.data()),
                             static_cast<int>(packed.size()));
      uint32_t v;
      // The packed list carries no element count; it ends where the inner string ends.
      while (p.BytesUntilLimit() > 0 && p.ReadVarint32(&v))
        range.push_back(static_cast<int32_t>(v));
      return true;
    }
    // The unpacked form has one varint per field, appended in the order of arrival.
    if (n == 1 && type == WF::WIRETYPE_VARINT) {
      uint32_t v;
      if (!in.ReadVarint32(&v)) return false;
      range.push_back(static_cast<int32_t>(v));
      return true;
    }
    if (n == 2 && type == WF::WIRETYPE_LENGTH_DELIMITED)
      return ReadBytes(in, &o->symbol);
    if (n == 3 && type == WF::WIRETYPE_VARINT) {
      uint32_t v;
      if (!in.ReadVarint32(&v)) return false;
      o->roles = static_cast<int32_t>(v);
      return true;
    }
    return false;
  });
  // [line, start, end] on one line, or [start line, start, end line, end].
  if (range.size() == 3) range.insert(range.begin() + 2, range[0]);
  // Must come before the reads below, since range is empty when the field was absent.
  if (range.size() != 4) return false;
  o->start_line = range[0];
  o->start_col = range[1];
  o->end_line = range[2];
  o->end_col = range[3];
  return ok;
}

// Documentation can occur several times; its parts are joined with a blank line between them. The
// symbol and the display name keep the last value seen.
bool DecodeSymbol(std::string_view bytes, ScipSymbol* s) {
  return ForEachField(bytes, [&](int n, auto type, io::CodedInputStream& in) {
    if (type == WF::WIRETYPE_LENGTH_DELIMITED && (n == 1 || n == 3 || n == 6)) {
      std::string v;
      if (!ReadBytes(in, &v)) return false;
      if (n == 1) s->symbol = std::move(v);
      if (n == 6) s->display_name = std::move(v);
      if (n == 3) {
        if (!s->documentation.empty()) s->documentation += "\n\n";
        s->documentation += v;
      }
      return true;
    }
    if (n == 5 && type == WF::WIRETYPE_VARINT) {
      uint32_t v;
      if (!in.ReadVarint32(&v)) return false;
      s->kind = static_cast<int32_t>(v);
      return true;
    }
    return false;
  });
}

// An occurrence or symbol that fails to decode is left out, while the rest of the document is
// kept.
bool DecodeDocument(std::string_view bytes, ScipDocument* d) {
  return ForEachField(bytes, [&](int n, auto type, io::CodedInputStream& in) {
    if (type != WF::WIRETYPE_LENGTH_DELIMITED || n < 1 || n > 3) return false;
    std::string v;
    if (!ReadBytes(in, &v)) return false;
    if (n == 1) {
      d->relative_path = std::move(v);
    } else if (n == 2) {
      ScipOccurrence o;
      if (DecodeOccurrence(v, &o)) d->occurrences.push_back(std::move(o));
    } else {
      ScipSymbol s;
      if (DecodeSymbol(v, &s)) d->symbols.push_back(std::move(s));
    }
    return true;
  });
}

std::string LineOf(const std::string& text, int32_t line /* 1-based */) {
  size_t start = 0;
  for (int32_t i = 1; i < line; i++) {
    start = text.find('\n', start);
    if (start == std::string::npos) return "";
    start++;
  }
  size_t end = text.find('\n', start);
  return text.substr(start, end == std::string::npos ? std::string::npos
                                                     : end - start);
}

// ---- search ----

struct Scope {
  std::vector<std::string> roots;  // account-rooted folders to search
  // Points into the request, which must outlive the scope. Null when the search is not limited to
  // a slice.
  const pb::SliceRef* slice = nullptr;
};

// A slice in the request wins over an account, and an account over the whole tree. Read access is
// tested later, file by file, in Searcher::File.
Result<Scope> SearchScope(Model& m, const std::optional<Principal>& who,
                          const pb::SearchCodeRequest& req) {
  Scope sc;
  if (req.has_slice() && !req.slice().slice().empty()) {
    sc.slice = &req.slice();
    SliceRec* s = m.FindSlice(req.slice().account(), req.slice().slice());
    if (s == nullptr) {
      return StatusFail(Code::kNotFound,
                        fmt::format("slice {}/{} not found",
                                    req.slice().account(), req.slice().slice()));
    }
    for (const auto& p : s->slice.definition().included_paths())
      sc.roots.push_back(p);
    return sc;
  }
  if (!req.account().empty()) {
    sc.roots.push_back("/" + Lower(req.account()));
    return sc;
  }
  sc.roots.push_back("/");
  (void)who;
  return sc;
}

// The state of one search. The references and out belong to SearchCodeIn or its caller, so a
// Searcher must not outlive that call. If re is set it decides the matches; otherwise needle does,
// and it must already be in lower case unless the search is case-sensitive.
struct Searcher {
  Model& m;
  const std::optional<Principal>& who;
  const pb::SearchCodeRequest& req;
  const Scope& scope;
  std::unique_ptr<RE2> re;
  std::string needle;
  pb::SearchCodeResponse* out;
  int limit;

  bool Full() const { return out->matches_size() >= limit; }

  // Adds at most one match per line, at the first hit. Path and glob filters come first, then read
  // access, and the content is looked up only for a file that passes them.
  void File(const std::string& path, const TreeItem& item) {
    if (!req.path_prefix().empty() && !PathWithin(req.path_prefix(), path))
      return;
    if (!req.glob().empty()) {
      // The glob is tried on the path without its leading slash and on the file name alone, and
      // either match is enough. For /acme/app/main.go these are acme/app/main.go and main.go. A
      // match call that yields no value counts as no match.
      std::string_view rel = path;
      rel.remove_prefix(1);
      std::string_view base = rel.substr(rel.rfind('/') + 1);
      auto full = glob::Match(req.glob(), rel);
      auto name = glob::Match(req.glob(), base);
      if (!(full && *full) && !(name && *name)) return;
    }
    if (!CheckReadAccess(m, who, scope.slice, path)) return;
    const Blob* b = m.FindBlobByHash(item.content_hash);
    // A NUL byte marks the file as binary, and it is skipped like one whose blob can't be found.
    if (b == nullptr || b->data->find('\0') != std::string::npos) return;
    const std::string& text = *b->data;
    int32_t line = 1;
    // The bound is <= so that an empty file, or the empty piece after a final newline, is still
    // tested as a line; a pattern such as ^$ can match there.
    for (size_t start = 0; start <= text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string_view l(text.data() + start, end - start);
      int32_t col = MatchColumn(l);
      if (col > 0) {
        // Tested only once a further match is at hand, so truncated means that something was
        // really left out. With a limit of 2, two matches leave it unset and a third sets it.
        if (Full()) {
          out->set_truncated(true);
          return;
        }
        pb::SearchCodeMatch* mt = out->add_matches();
        mt->set_path(path);
        mt->set_line(line);
        mt->set_column(col);
        mt->set_text(std::string(l));
        if (scope.slice != nullptr) *mt->mutable_slice() = *scope.slice;
      }
      if (end == text.size()) break;
      start = end + 1;
      line++;
    }
  }

  // The 1-based column of the first match in the line, or 0.
  int32_t MatchColumn(std::string_view line) const {
    if (re) {
      re2::StringPiece match;
      if (!re->Match(line, 0, line.size(), RE2::UNANCHORED, &match, 1))
        return 0;
      // RE2 returns a view into line, so the pointer difference is the byte offset. A match at the
      // very start has offset 0 and becomes column 1, which keeps 0 free to mean no match.
      return static_cast<int32_t>(match.data() - line.data()) + 1;
    }
    if (needle.empty()) return 0;
    std::string hay = req.case_sensitive() ? std::string(line) : Lower(line);
    size_t at = hay.find(needle);
    return at == std::string::npos ? 0 : static_cast<int32_t>(at) + 1;
  }

  // Goes depth first. Once File has set truncated, the remaining calls return at once, including
  // those for later roots.
  void Walk(const std::string& path, const TreeItem& item) {
    if (out->truncated()) return;
    if (item.kind == pb::ENTRY_KIND_FILE) {
      File(path, item);
      return;
    }
    if (item.kind != pb::ENTRY_KIND_DIRECTORY) return;
    const Tree* t = m.FindTree(item.tree_id);
    if (t == nullptr) return;
    for (const auto& [name, child] : *t) {
      // Tested on the names of children only, so a root that is itself called vendor is still
      // searched.
      if (!req.include_ignored() &&
          (name == "vendor" || name == "node_modules" ||
           name.ends_with(".lock") || name == "package-lock.json"))
        continue;
      // Joining "/" like the other folders would give "//name", which no path comparison would
      // match.
      Walk(path == "/" ? "/" + name : path + "/" + name, child);
    }
  }
};

}  // namespace

Result<ScipIndex> DecodeScip(std::string_view data) {
  std::string plain;
  // These two bytes open a gzip stream. Plain protobuf can't begin with 0x1f, because its low
  // three bits would be wire type 7, which does not exist, so the two forms can't be confused.
  if (data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1f &&
      static_cast<unsigned char>(data[1]) == 0x8b) {
    auto d = rpc::wire::FindCodec("gzip")->Decompress(data, 256 << 20);
    if (!d) return Fail("the index is not a valid gzip stream");
    plain = std::move(*d);
    // From here data is a view of plain, which must live until decoding ends; it is declared
    // outside this block and does.
    data = plain;
  }
  ScipIndex index;
  bool ok = ForEachField(data, [&](int n, auto type, io::CodedInputStream& in) {
    if (type != WF::WIRETYPE_LENGTH_DELIMITED || (n != 1 && n != 2))
      return false;
    std::string v;
    if (!ReadBytes(in, &v)) return false;
    if (n == 2) {
      ScipDocument d;
      if (!DecodeDocument(v, &d)) return false;
      index.documents.push_back(std::move(d));
      return true;
    }
    // Metadata: tool_info (2) holds name (1) and version (2).
    return ForEachField(v, [&](int mn, auto mt, io::CodedInputStream& min) {
      if (mn != 2 || mt != WF::WIRETYPE_LENGTH_DELIMITED) return false;
      std::string tool;
      if (!ReadBytes(min, &tool)) return false;
      return ForEachField(tool, [&](int tn, auto tt, io::CodedInputStream& tin) {
        if (tt != WF::WIRETYPE_LENGTH_DELIMITED || (tn != 1 && tn != 2))
          return false;
        // Written straight into the index; both stay empty if the metadata lacks them.
        return ReadBytes(tin, tn == 1 ? &index.tool_name : &index.tool_version);
      });
    });
  });
  if (!ok) return Fail("the index is not a valid SCIP protobuf");
  return index;
}

// Checks the caller, the query, the scope and the commit in that order, so the first of these to
// fail decides the error. A search without matches is a normal, empty answer.
Result<pb::SearchCodeResponse> SearchCodeIn(
    Model& m, const std::optional<Principal>& who,
    const pb::SearchCodeRequest& req) {
  if (!who) return StatusFail(Code::kUnauthenticated, "sign in to search");
  if (req.query().empty())
    return StatusFail(Code::kInvalidArgument, "query is required");
  VN_TRY(scope, SearchScope(m, who, req));
  std::string commit = req.commit_id().empty() ? m.HeadCommitId() : req.commit_id();
  const pb::Commit* c = m.FindCommit(commit);
  if (c == nullptr)
    return StatusFail(Code::kNotFound, fmt::format("commit {} not found", commit));
  pb::SearchCodeResponse out;
  out.set_commit_id(commit);
  out.set_index_source("fake-scan");
  // Zero or a negative max_results means 50, and the limit never exceeds 100: 0 gives 50, 7 stays
  // 7, 500 gives 100.
  Searcher s{m, who, req, scope, nullptr, "", &out,
             std::clamp(req.max_results() <= 0 ? 50 : req.max_results(), 1, 100)};
  if (req.regex()) {
    RE2::Options o;
    o.set_case_sensitive(req.case_sensitive());
    // Keeps RE2 from logging a bad pattern; the message still reaches the caller through error()
    // below.
    o.set_log_errors(false);
    s.re = std::make_unique<RE2>(req.query(), o);
    if (!s.re->ok()) {
      return StatusFail(Code::kInvalidArgument,
                        "invalid regular expression: " + s.re->error());
    }
  } else {
    s.needle = req.case_sensitive() ? req.query() : Lower(req.query());
  }
  for (const std::string& root : scope.roots) {
    TreeItem dir;
    dir.kind = pb::ENTRY_KIND_DIRECTORY;
    if (root == "/") {
      dir.tree_id = c->root_tree_id();
    } else {
      auto item = m.Lookup(c->root_tree_id(), root);
      // A root absent from this commit is passed over, so a slice folder added later does not turn
      // a search of an older commit into an error.
      if (!item) continue;
      dir = *item;
    }
    s.Walk(root, dir);
  }
  return out;
}

// The role is checked before the data is decoded, and a failure at any step leaves indexes_ as it
// was. A second upload for the same slice and commit adds an entry instead of replacing the first.
Result<pb::CodeIntelIndex> CodeIntelService::UploadCodeIntelIndex(
    rpc::ServerContext& ctx, const pb::UploadCodeIntelIndexRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::CodeIntelIndex> {
    VN_TRY(who, RequireCaller(m, ctx));
    SliceRec* s = m.FindSlice(req.slice().account(), req.slice().slice());
    if (s == nullptr) return StatusFail(Code::kNotFound, "slice not found");
    std::string role = m.SliceRole(*s, who.subject_id);
    // Every role other than "reader" counts as write access; an empty role means the caller has
    // none.
    if (role.empty() || role == "reader") {
      return StatusFail(Code::kPermissionDenied,
                        "uploading an index needs write access to the slice");
    }
    auto index = DecodeScip(req.scip_data());
    if (!index) return StatusFail(Code::kInvalidArgument, index.error().Text());
    Stored st;
    pb::CodeIntelIndex& info = st.info;
    info.set_id(m.NewId("scip_"));
    *info.mutable_slice() = req.slice();
    info.set_commit_id(req.commit_id().empty() ? m.HeadCommitId()
                                               : req.commit_id());
    info.set_indexer_name(req.indexer_name().empty() ? index->tool_name
                                                     : req.indexer_name());
    info.set_indexer_version(req.indexer_version().empty()
                                 ? index->tool_version
                                 : req.indexer_version());
    int32_t symbols = 0, occurrences = 0;
    for (const ScipDocument& d : index->documents) {
      symbols += static_cast<int32_t>(d.symbols.size());
      occurrences += static_cast<int32_t>(d.occurrences.size());
    }
    info.set_document_count(static_cast<int32_t>(index->documents.size()));
    info.set_symbol_count(symbols);
    info.set_occurrence_count(occurrences);
    // The size as sent, so a gzip upload counts its compressed bytes.
    info.set_size_bytes(static_cast<int64_t>(req.scip_data().size()));
    info.set_uploaded_by_subject_id(who.subject_id);
    if (Subject* sub = m.FindSubject(who.subject_id))
      info.set_uploaded_by_username(sub->username);
    info.set_created_at(m.NowText());
    const auto& inc = s->slice.definition().included_paths();
    // ResolveSymbol puts this folder in front of each relative path. With a first included path of
    // /acme/app and the prefix web it is /acme/app/web.
    st.root = inc.empty() ? "/" : inc[0];
    if (!req.path_prefix().empty())
      st.root += "/" + std::string(Trim(req.path_prefix()));
    // The tool names and counts above are read from index, so it can be moved only now.
    st.index = std::move(*index);
    // info refers into st, so the answer is copied before st is moved away.
    pb::CodeIntelIndex answer = info;
    // Appending keeps the list in upload order, which the backward walks in ListCodeIntelIndexes
    // and ResolveSymbol rely on to meet the newest entry first.
    indexes_.push_back(std::move(st));
    return answer;
  });
}

Result<pb::ListCodeIntelIndexesResponse> CodeIntelService::ListCodeIntelIndexes(
    rpc::ServerContext& ctx, const pb::ListCodeIntelIndexesRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ListCodeIntelIndexesResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    (void)who;
    pb::ListCodeIntelIndexesResponse out;
    for (auto it = indexes_.rbegin(); it != indexes_.rend(); ++it) {
      const pb::CodeIntelIndex& i = it->info;
      if (i.slice().account() != req.slice().account() ||
          i.slice().slice() != req.slice().slice())
        continue;
      if (!req.commit_id().empty() && i.commit_id() != req.commit_id()) continue;
      // A limit of zero or less means no limit. The filters come first, so only entries that fit
      // count towards it.
      if (req.limit() > 0 && out.indexes_size() >= req.limit()) break;
      *out.add_indexes() = i;
    }
    return out;
  });
}

// Once the entry is gone, ResolveSymbol uses an older index that fits, or HeuristicSymbolAt if
// none is left.
Result<pb::Empty> CodeIntelService::DeleteCodeIntelIndex(
    rpc::ServerContext& ctx, const pb::DeleteCodeIntelIndexRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Empty> {
    VN_TRY(who, RequireCaller(m, ctx));
    auto it = std::find_if(indexes_.begin(), indexes_.end(), [&](const Stored& s) {
      return s.info.id() == req.id();
    });
    if (it == indexes_.end())
      return StatusFail(Code::kNotFound,
                        fmt::format("codeintel index {} not found", req.id()));
    SliceRec* s = m.FindSlice(it->info.slice().account(), it->info.slice().slice());
    // A slice that can't be found gives an empty role and so ends in the same refusal as missing
    // write access.
    std::string role = s == nullptr ? "" : m.SliceRole(*s, who.subject_id);
    if (role.empty() || role == "reader") {
      return StatusFail(Code::kPermissionDenied,
                        "deleting an index needs write access to the slice");
    }
    indexes_.erase(it);
    return pb::Empty();
  });
}

// Finds the index, then the occurrence at the position, then gathers every occurrence with the
// same symbol string across the index's documents.
Result<pb::ResolveSymbolResponse> CodeIntelService::ResolveSymbol(
    rpc::ServerContext& ctx, const pb::ResolveSymbolRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ResolveSymbolResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_CHECK_OK(CheckReadAccess(m, who, &req.slice(), req.path()));
    const Stored* found = nullptr;
    // Without a commit id the newest upload for the slice wins, whatever commit it describes; the
    // answer names that commit.
    for (auto it = indexes_.rbegin(); it != indexes_.rend(); ++it) {
      if (it->info.slice().account() == req.slice().account() &&
          it->info.slice().slice() == req.slice().slice() &&
          (req.commit_id().empty() || it->info.commit_id() == req.commit_id())) {
        found = &*it;
        break;
      }
    }
    // Also reached when the slice has indexes but none for the requested commit.
    if (found == nullptr) return HeuristicSymbolAt(m, req);
    auto server_path = [&](const std::string& rel) {
      return found->root == "/" ? "/" + rel : found->root + "/" + rel;
    };
    // The occurrence under the cursor (SCIP positions are 0-based).
    const int32_t line = req.line() - 1, col = req.col() - 1;
    const ScipOccurrence* at = nullptr;
    for (const ScipDocument& d : found->index.documents) {
      if (server_path(d.relative_path) != req.path()) continue;
      for (const ScipOccurrence& o : d.occurrences) {
        if (o.start_line <= line && line <= o.end_line &&
            (o.start_line < line || o.start_col <= col) &&
            (line < o.end_line || col < o.end_col)) {
          at = &o;
          break;
        }
      }
    }
    if (at == nullptr)
      return StatusFail(Code::kNotFound, "no symbol at this position");
    pb::ResolveSymbolResponse out;
    out.set_precision("precise");
    out.set_indexed_commit_id(found->info.commit_id());
    out.set_indexer_name(found->info.indexer_name());
    out.set_indexer_version(found->info.indexer_version());
    out.set_symbol(at->symbol);
    // The fallback name is the part after the last space. Without a space rfind gives npos, which
    // plus 1 wraps to 0, so the whole symbol is used. A display name in the index replaces it
    // below.
    std::string display = at->symbol.substr(at->symbol.rfind(' ') + 1);
    // 0 gives 100 and 500 gives 200.
    const int limit = req.reference_limit() <= 0 ? 100 : std::min(req.reference_limit(), 200);
    int32_t total = 0;
    for (const ScipDocument& d : found->index.documents) {
      for (const ScipSymbol& s : d.symbols) {
        if (s.symbol != at->symbol) continue;
        if (!s.display_name.empty()) display = s.display_name;
        out.set_hover_markdown(s.documentation);
        out.set_kind(s.kind == 0 ? "" : fmt::format("kind_{}", s.kind));
      }
      std::string text;
      // Previews come from the indexed commit, because the positions belong to that text and could
      // point at other lines in a newer one. If the commit or file is not found, text stays empty
      // and so do the previews.
      const pb::Commit* c = m.FindCommit(found->info.commit_id());
      auto item = c == nullptr ? std::nullopt
                               : m.Lookup(c->root_tree_id(),
                                          server_path(d.relative_path));
      if (item) {
        if (const Blob* b = m.FindBlobByHash(item->content_hash)) text = *b->data;
      }
      for (const ScipOccurrence& o : d.occurrences) {
        if (o.symbol != at->symbol) continue;
        pb::CodeIntelLocation loc;
        loc.set_path(server_path(d.relative_path));
        // Shifts to the 1-based positions of the answer. The end column stays exclusive.
        loc.set_start_line(o.start_line + 1);
        loc.set_start_col(o.start_col + 1);
        loc.set_end_line(o.end_line + 1);
        loc.set_end_col(o.end_col + 1);
        loc.set_line_preview(LineOf(text, o.start_line + 1));
        loc.set_commit_id(found->info.commit_id());
        // The lowest role bit marks a definition in SCIP. A definition is also counted and listed
        // as a reference, so loc is copied here and moved only afterwards.
        if (o.roles & 1) *out.add_definitions() = loc;
        total++;
        // The limit cuts the reference list only; total goes on counting.
        if (out.references_size() < limit) *out.add_references() = std::move(loc);
      }
    }
    out.set_display_name(display);
    out.set_total_references(total);
    return out;
  });
}

Result<pb::SearchCodeResponse> RepositoryService::SearchCode(
    rpc::ServerContext& ctx, const pb::SearchCodeRequest& req) {
  // Caller's result is passed on as it is, and SearchCodeIn turns an absent principal into the
  // sign-in error.
  return state_.With([&](Model& m) { return SearchCodeIn(m, Caller(m, ctx), req); });
}

}  // namespace vn::fakeserver
