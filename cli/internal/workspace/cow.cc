/*
 * Decides whether files may be cloned rather than copied, and places them accordingly. The run's
 * setting travels as a boolean in a Context, while the probe and both placement functions take the
 * choice as a plain argument and never look at the context themselves.
 */
#include "cli/internal/workspace/cow.h"

#include "core/encoding/utf8.h"
#include "platform/fs.h"

namespace vn::workspace {

namespace {
constexpr std::string_view kCowDisabledKey = "vn.workspace.cow-disabled";
}  // namespace

bool CowDisabledValue(std::string_view value) {
  return encoding::TrimSpace(value) == "1";
}

Context WithCowDisabled(const Context& ctx) {
  return ctx.WithValue(std::string(kCowDisabledKey), true);
}

bool CowDisabled(const Context& ctx) {
  // A context without the key gives null, which reads as copies not being forced.
  const bool* v = ctx.ValueAs<bool>(kCowDisabledKey);
  return v != nullptr && *v;
}

CowProbe ProbeCoW(const std::string& cache_root,
                  const std::string& workspace_root, bool disabled) {
  CowProbe p;
  p.method = "none";
  if (disabled) {
    p.disabled = true;
    p.reason = "VN_DISABLE_COW=1 is set";
    return p;
  }
  std::string src_path, dst_path;
  auto src =
      platform::CreateTemp(cache_root, ".vn-cow-probe-", "", 0600, &src_path);
  if (!src) {
    p.reason = "cannot write to the object cache: " + src.error().Text();
    return p;
  }
  auto dst = platform::CreateTemp(workspace_root, ".vn-cow-probe-", "", 0600,
                                  &dst_path);
  // The source probe already exists here, so this early return has to remove it.
  if (!dst) {
    (void)platform::Remove(src_path);
    p.reason = "cannot write to the workspace: " + dst.error().Text();
    return p;
  }
  (void)src->WriteAll("vornwell copy-on-write probe\n");
  (void)src->Rewind();
  // The flag only permits a clone: a successful call may still have copied, so both the result and
  // its value must be true before cloning counts as active.
  auto cloned = platform::CloneOrCopy(*src, *dst, true);
  if (cloned && *cloned) {
    p.active = true;
    p.method = "ficlone";
  } else {
    p.reason =
        "the file system does not clone files between the object cache and the "
        "workspace";
  }
  (void)platform::Remove(src_path);
  (void)platform::Remove(dst_path);
  return p;
}

Result<PlacedFile> CloneConfinedFile(const std::string& root,
                                     std::string_view rel, uint32_t mode,
                                     const std::string& src, bool clone,
                                     const ReadBefore* before) {
  VN_TRY(w, ConfinedWriter::New(root, clone));
  auto placed = w->CloneFromFileWithInfo(rel, mode, src, nullptr, before);
  // Close runs even after a failed placement. The placement error is reported first; a close error
  // turns a successful placement into a failure.
  auto closed = w->Close();
  if (!placed) return placed;
  if (!closed) return Fail(closed.error());
  return placed;
}

Status CloneMetadataFile(const std::string& src, const std::string& target,
                         mode_t mode, bool clone) {
  platform::AtomicWriteOptions opts;
  opts.mode = mode;
  opts.clone = clone;
  opts.temp_prefix = ".vn-meta-";
  opts.temp_suffix = ".tmp";
  return platform::CopyFileAtomic(src, target, opts);
}

}  // namespace vn::workspace
