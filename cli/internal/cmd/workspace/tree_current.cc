// The dependency tree a status reads: the server's answer with each
// changeset's superseded patchsets left out. Every patchset of every
// changeset comes with all its per-path records, and a changeset updated
// a hundred times makes the answer a hundred times the size of what a status
// uses: the current patchset of each changeset, and the patchsets those are
// based on, one on another (a tree whose base moved is read through them).
// The answer's bytes are walked without being parsed, and only what is kept
// is parsed, so that the cost of a status follows what it shows rather than
// the tree's history.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/cmd/workspace/internal.h"

namespace vn::cmd::workspacecmd {

namespace {

// The field numbers the walk looks into.
constexpr uint32_t kTreeEntries = 9;         // ChangesetStack.entries
constexpr uint32_t kEntryChangeset = 9;      // ChangesetStackEntry.changeset
constexpr uint32_t kChangesetPatchsets = 8;  // Changeset.patchsets
constexpr uint32_t kChangesetCurrent = 9;    // Changeset.current_patchset_id
constexpr uint32_t kPatchsetID = 1;          // Patchset.id
constexpr uint32_t kPatchsetBase = 18;       // Patchset.base_patchset_id

constexpr int kVarint = 0, kFixed64 = 1, kBytes = 2, kFixed32 = 5;

// One field of a message's bytes: its tag as written, and for a
// length-delimited field its content.
struct Field {
  uint32_t number = 0;
  int type = 0;
  std::string_view tag;
  std::string_view body;
  std::string_view whole;
};

bool ReadVarint(std::string_view& in, uint64_t* v) {
  *v = 0;
  for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
    const auto b = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    *v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

// The next field of in, taken off it; false, in left as it was, at the end
// or on bytes that are no message (groups included, which these messages
// never hold).
bool ReadField(std::string_view& in, Field* f);
bool NextField(std::string_view& in, Field* f) {
  const std::string_view start = in;
  if (ReadField(in, f)) return true;
  in = start;
  return false;
}

bool ReadField(std::string_view& in, Field* f) {
  if (in.empty()) return false;
  const std::string_view start = in;
  uint64_t tag = 0;
  if (!ReadVarint(in, &tag) || tag >> 3 == 0 || tag >> 3 > 0x1fffffff)
    return false;
  f->number = static_cast<uint32_t>(tag >> 3);
  f->type = static_cast<int>(tag & 7);
  f->tag = start.substr(0, start.size() - in.size());
  f->body = {};
  uint64_t n = 0;
  switch (f->type) {
    case kVarint:
      if (!ReadVarint(in, &n)) return false;
      break;
    case kFixed64:
    case kFixed32: {
      const size_t width = f->type == kFixed64 ? 8 : 4;
      if (in.size() < width) return false;
      in.remove_prefix(width);
      break;
    }
    case kBytes:
      if (!ReadVarint(in, &n) || n > in.size()) return false;
      f->body = in.substr(0, n);
      in.remove_prefix(n);
      break;
    default:
      return false;
  }
  f->whole = start.substr(0, start.size() - in.size());
  return true;
}

// Walks every field of msg; false when its bytes are no message.
template <typename Fn>
bool EachField(std::string_view msg, Fn&& fn) {
  Field f;
  while (NextField(msg, &f)) {
    if (!fn(f)) return false;
  }
  return msg.empty();
}

// The last value of a string field (the one a parser keeps); with first_only
// the walk stops at the first field after it, as encoders write a message's
// fields in the order of their numbers and the id comes first.
bool StringField(std::string_view msg, uint32_t number, bool first_only,
                 std::string* out) {
  out->clear();
  bool seen = false;
  Field f;
  while (NextField(msg, &f)) {
    if (f.number == number && f.type == kBytes) {
      out->assign(f.body);
      seen = true;
    } else if (seen && first_only) {
      return true;
    }
  }
  return msg.empty();
}

struct PatchsetSpan {
  std::string_view bytes;
  std::string id;
  bool keep = false;
};

// The patchsets of every changeset of the tree, in the order of the bytes.
struct TreeSpans {
  std::vector<std::vector<PatchsetSpan>> changesets;
};

bool CollectChangeset(std::string_view cs, TreeSpans* spans) {
  std::vector<PatchsetSpan> patchsets;
  std::string current;
  const bool ok = EachField(cs, [&](const Field& f) {
    if (f.type != kBytes) return true;
    if (f.number == kChangesetCurrent) {
      current.assign(f.body);
    } else if (f.number == kChangesetPatchsets) {
      PatchsetSpan p{f.body, {}};
      if (!StringField(f.body, kPatchsetID, true, &p.id)) return false;
      patchsets.push_back(std::move(p));
    }
    return true;
  });
  if (!ok) return false;
  // The current patchset is the one of the current id, else the last one.
  bool found = false;
  for (PatchsetSpan& p : patchsets) {
    if (p.id == current) p.keep = found = true;
  }
  if (!found && !patchsets.empty()) patchsets.back().keep = true;
  spans->changesets.push_back(std::move(patchsets));
  return true;
}

bool CollectTree(std::string_view tree, TreeSpans* spans) {
  return EachField(tree, [&](const Field& f) {
    if (f.number != kTreeEntries || f.type != kBytes) return true;
    return EachField(f.body, [&](const Field& e) {
      if (e.number != kEntryChangeset || e.type != kBytes) return true;
      return CollectChangeset(e.body, spans);
    });
  });
}

// Keeps, besides the current patchsets, every patchset a kept one is based
// on, through the whole chain.
bool KeepBases(TreeSpans* spans) {
  std::vector<PatchsetSpan*> todo;
  for (auto& cs : spans->changesets) {
    for (PatchsetSpan& p : cs) {
      if (p.keep) todo.push_back(&p);
    }
  }
  std::set<std::string> followed;
  std::string base;
  while (!todo.empty()) {
    PatchsetSpan* p = todo.back();
    todo.pop_back();
    if (!StringField(p->bytes, kPatchsetBase, false, &base)) return false;
    if (base.empty() || !followed.insert(base).second) continue;
    for (auto& cs : spans->changesets) {
      for (PatchsetSpan& q : cs) {
        if (q.keep || q.id != base) continue;
        q.keep = true;
        todo.push_back(&q);
      }
    }
  }
  return true;
}

void AppendVarint(std::string* out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

void AppendNested(std::string* out, const Field& f, std::string_view body) {
  out->append(f.tag);
  AppendVarint(out, body.size());
  out->append(body);
}

// The bytes of msg with the length-delimited fields of the number given
// rewritten by nested, every other field as it stands.
template <typename Fn>
std::string Rewrite(std::string_view msg, uint32_t number, Fn&& nested) {
  std::string out;
  (void)EachField(msg, [&](const Field& f) {
    if (f.number == number && f.type == kBytes) {
      AppendNested(&out, f, nested(f.body));
    } else {
      out.append(f.whole);
    }
    return true;
  });
  return out;
}

}  // namespace

std::optional<std::string> TreeWireOfCurrentPatchsets(std::string_view wire) {
  TreeSpans spans;
  if (!CollectTree(wire, &spans) || !KeepBases(&spans)) return std::nullopt;
  size_t changeset = 0;
  return Rewrite(wire, kTreeEntries, [&](std::string_view entry) {
    return Rewrite(entry, kEntryChangeset, [&](std::string_view cs) {
      const std::vector<PatchsetSpan>& patchsets =
          spans.changesets[changeset++];
      std::string out;
      size_t i = 0;
      (void)EachField(cs, [&](const Field& f) {
        if (f.number != kChangesetPatchsets || f.type != kBytes ||
            patchsets[i++].keep) {
          out.append(f.whole);
        }
        return true;
      });
      return out;
    });
  });
}

}  // namespace vn::cmd::workspacecmd
