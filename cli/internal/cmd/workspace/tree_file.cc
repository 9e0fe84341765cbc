// The local copy of a workspace's dependency tree, .vn/dependency-tree.json:
// the canonical JSON mapping of the wire message, written after a run fetched
// the tree (with its fingerprint and its wire form beside it) and read when
// the server cannot give it.
#include <fmt/format.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <map>

#include "cli/internal/cmd/workspace/internal.h"
#include "cli/internal/workspace/metadata.h"
#include "cli/internal/workspace/records_form.h"
#include "platform/fs.h"

namespace vn::cmd::workspacecmd {

namespace pb = ::google::protobuf;

encoding::Json SortedKeys(const encoding::Json& obj) {
  if (!obj.is_object()) return obj;
  std::map<std::string, const encoding::Json*> sorted;
  for (const auto& [k, v] : obj.items()) sorted[k] = &v;
  encoding::Json out = encoding::Json::object();
  for (const auto& [k, v] : sorted) out[k] = *v;
  return out;
}

Result<std::string> DependencyTreeCachePath(clibase::App& app) {
  VN_TRY(root, WorkspaceRootFrom(app.Cwd()));
  return platform::Join(platform::Join(root, ".vn"), "dependency-tree.json");
}

std::optional<v1::ChangesetStack> ReadCachedDependencyTree(
    clibase::App& app, std::string_view id) {
  auto path = DependencyTreeCachePath(app);
  if (!path) return std::nullopt;
  auto data = platform::ReadFile(*path);
  if (!data) return std::nullopt;
  v1::ChangesetStack tree;
  pb::util::JsonParseOptions po;
  po.ignore_unknown_fields = false;
  if (!pb::util::JsonStringToMessage(*data, &tree, po).ok()) {
    return std::nullopt;
  }
  if (tree.id() != id) return std::nullopt;
  return tree;
}

namespace {

// The fingerprint of the copy, .vn/dependency-tree.sum beside it: the
// checksum of the tree's wire form and the checksum of the file's text, one
// line ("c64:" and 16 hexadecimal digits each). Every status on a changeset
// hands the tree it was given to the writer; the fingerprint lets it see that
// the copy holds that tree already from the wire form alone, without turning
// the whole tree into JSON on every run. The file's checksum catches a copy
// written since by someone else (init's and the lazy workspace's form, or a
// hand edit): with a fingerprint that does not match (one of another form
// too), the JSON is made and compared as before. The checksums are not
// cryptographic: they tell a changed file from the one written, and a tree of
// 1,000-file changesets is some 3 MB to weigh on every status, where SHA-256
// took several milliseconds beside the walk of the checkout.
std::string FingerprintPath(std::string_view tree_path) {
  return platform::Join(platform::Dir(tree_path), "dependency-tree.sum");
}

std::string TextSum(std::string_view bytes) {
  return fmt::format("c64:{:016x}", ::vn::workspace::Checksum64(bytes));
}

std::string WireOf(const v1::ChangesetStack& tree) {
  std::string wire;
  {
    pb::io::StringOutputStream raw(&wire);
    pb::io::CodedOutputStream out(&raw);
    out.SetSerializationDeterministic(true);
    tree.SerializeToCodedStream(&out);
  }
  return wire;
}

// The tree's wire form, .vn/dependency-tree.pb beside the copy: what a
// status revalidates against the server's records of the tree's changesets
// and reads in place of the tree when they still stand (parsing the JSON copy
// of a tree of 1,000-file changesets takes longer than asking the server).
// It counts only while the fingerprint names it and the copy together.
std::string KeptWirePath(std::string_view tree_path) {
  return platform::Join(platform::Dir(tree_path), "dependency-tree.pb");
}

// The kept wire form made to hold wire, written only when it does not.
void KeepWire(std::string_view tree_path, std::string_view wire) {
  const std::string path = KeptWirePath(tree_path);
  if (auto held = platform::ReadFile(path); held && *held == wire) return;
  if (!platform::MkdirAll(platform::Dir(path), 0755)) return;
  (void)::vn::workspace::WriteAtomicFile(path, wire, 0644);
}

// The fingerprint of a copy whose text hashes to text_hash.
std::string FingerprintOfHash(std::string_view wire_hash,
                              std::string_view text_hash) {
  return fmt::format("{} {}\n", wire_hash, text_hash);
}

std::string Fingerprint(std::string_view wire_hash, std::string_view text) {
  return FingerprintOfHash(wire_hash, TextSum(text));
}

}  // namespace

DependencyTreeCopy LookAtCachedDependencyTree(clibase::App& app) {
  DependencyTreeCopy out;
  auto path = DependencyTreeCachePath(app);
  if (!path) return out;
  if (auto held = platform::ReadFile(*path)) {
    out.held = true;
    out.held_hash = TextSum(*held);
  }
  if (auto sum = platform::ReadFile(FingerprintPath(*path)))
    out.sum = std::move(*sum);
  return out;
}

std::optional<std::string> ReadKeptDependencyTreeWire(clibase::App& app) {
  auto path = DependencyTreeCachePath(app);
  if (!path) return std::nullopt;
  auto sum = platform::ReadFile(FingerprintPath(*path));
  auto held = platform::ReadFile(*path);
  auto wire = platform::ReadFile(KeptWirePath(*path));
  if (!sum || !held || !wire || *sum != Fingerprint(TextSum(*wire), *held)) {
    return std::nullopt;
  }
  return std::move(*wire);
}

void WriteCachedDependencyTree(clibase::App& app,
                               const v1::ChangesetStack& tree,
                               const DependencyTreeCopy* looked,
                               std::string_view wire) {
  auto path = DependencyTreeCachePath(app);
  if (!path) return;
  const std::string sum_path = FingerprintPath(*path);
  // The bytes the tree was parsed from tell it as well as its serialized
  // form, for a fraction of the cost (a tree of 1,000-file changesets is some
  // 3 MB to serialize on every status). Where the two forms differ, the
  // fingerprint does not match once, and the copy is weighed as JSON below.
  std::string serialized;
  if (wire.empty()) {
    serialized = WireOf(tree);
    wire = serialized;
  }
  const std::string wire_hash = TextSum(wire);
  // Written before the fingerprint that names it, so that a run cut short
  // leaves a fingerprint that names the form kept before, or none.
  KeepWire(*path, wire);
  // A look taken earlier (while the tree was asked of the server) spares
  // hashing the copy's text here; only when it finds the copy does not hold
  // the tree is the copy read and weighed again.
  if (looked != nullptr && looked->held &&
      looked->sum == FingerprintOfHash(wire_hash, looked->held_hash)) {
    return;
  }
  auto held = platform::ReadFile(*path);
  auto sum = platform::ReadFile(sum_path);
  if (held && sum && sum->starts_with(wire_hash) &&
      *sum == Fingerprint(wire_hash, *held)) {
    return;
  }
  std::string text;
  if (!pb::util::MessageToJsonString(tree, &text).ok()) return;
  text += "\n";
  const std::string want = Fingerprint(wire_hash, text);
  // A copy that holds the tree already is left as it is, rather than written
  // and synced each time; only its fingerprint is added.
  if (!held || *held != text) {
    if (!platform::MkdirAll(platform::Dir(*path), 0755)) return;
    if (!::vn::workspace::WriteAtomicFile(*path, text, 0644)) return;
  }
  if (!sum || *sum != want)
    (void)::vn::workspace::WriteAtomicFile(sum_path, want, 0644);
}

}  // namespace vn::cmd::workspacecmd
