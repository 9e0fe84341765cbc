// The reading helpers every harness reader uses: text trimming, typed JSON
// fields, the JSON-lines walker, folder listings, and the extraction of paths,
// summaries and typed content blocks.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "cli/internal/transcripts/internal.h"
#include "core/encoding/ascii.h"
#include "core/encoding/json.h"
#include "core/encoding/utf8.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/fs.h"

namespace vn::transcripts {

std::string ForwardSlashes(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string BaseWithoutExt(std::string_view path) {
  std::string p = ForwardSlashes(path);
  while (p.size() > 1 && p.ends_with('/')) p.pop_back();
  // Backslashes have become slashes and trailing ones are gone by now. Only the last extension is
  // cut: "a\b\s1.tar.json" gives "s1.tar", and a name without a dot is returned whole.
  size_t slash = p.rfind('/');
  std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  size_t dot = base.rfind('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

bool IsAbs(std::string_view p) { return p.starts_with('/'); }

std::string RelativePath(std::string_view root, std::string_view path) {
  std::string r = paths::Clean(root), p = paths::Clean(path);
  if (r == p) return ".";
  auto split = [](const std::string& s) {
    std::vector<std::string_view> out;
    for (std::string_view seg : paths::Segments(s)) {
      if (!seg.empty()) out.push_back(seg);
    }
    return out;
  };
  std::vector<std::string_view> rs = split(r), ps = split(p);
  size_t common = 0;
  // Whole segments are compared, not characters. From /a/b to /a/bc the common part is just "a",
  // which gives "../bc".
  while (common < rs.size() && common < ps.size() && rs[common] == ps[common])
    common++;
  std::string out;
  // One ".." climbs out of each root segment that is not shared, then the rest of the path
  // follows: /a/b to /a/c/d gives "../c/d".
  for (size_t i = common; i < rs.size(); i++) out += out.empty() ? ".." : "/..";
  for (size_t i = common; i < ps.size(); i++) {
    if (!out.empty()) out += "/";
    out += ps[i];
  }
  return out.empty() ? "." : out;
}

bool SafeName(std::string_view name) {
  // Both kinds of slash are refused on every platform, and ".." is refused anywhere in the name,
  // so "a..b" fails too.
  return !name.empty() && name.find_first_of("/\\") == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

std::string CutSummary(std::string s) {
  // A text of exactly 240 bytes is returned unchanged. A cut one can reach 243 bytes, because the
  // ellipsis adds three in UTF-8.
  if (s.size() <= kMaxSummary) return s;
  // Cut at a character boundary: the summary travels in a text field of the
  // attach request, which must stay valid UTF-8.
  s.resize(encoding::TruncateUTF8(s, kMaxSummary).size());
  return s + "…";
}

json ParseJSON(std::string_view text) {
  // Values are copied and walked recursively: nesting beyond the limit reads
  // as no JSON at all, as a syntax error does.
  return encoding::ParseJSONOrDiscarded<json>(text);
}

// The result points into obj and holds only while obj lives and is not changed. A value that is no
// object gives null, so callers need not check the type first.
const json* Member(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

bool DecodeString(const json& obj, std::string_view key, std::string* out) {
  const json* v = Member(obj, key);
  if (v == nullptr || v->is_null()) return true;
  // On a type mismatch the caller's value is left untouched. Unlike stringField, the string is
  // neither trimmed nor replaced by another key.
  if (!v->is_string()) return false;
  *out = v->get<std::string>();
  return true;
}

bool DecodeBool(const json& obj, std::string_view key, bool* out) {
  const json* v = Member(obj, key);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_boolean()) return false;
  *out = v->get<bool>();
  return true;
}

bool DecodeInt64(const json& obj, std::string_view key, int64_t* out) {
  const json* v = Member(obj, key);
  if (v == nullptr || v->is_null()) return true;
  if (v->is_number_integer()) {
    // The JSON library stores non-negative integers it parses as unsigned. Without this check
    // 9223372036854775808 would turn negative in the conversion; here it fails instead.
    if (v->is_number_unsigned() &&
        v->get<uint64_t>() >
            static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return false;
    *out = v->get<int64_t>();
    return true;
  }
  // Fractional numbers end up here, and so does 1.0, which the parser holds as a floating-point
  // value.
  return false;
}

// ---- the shared rules ----

std::string inferProvider(std::string_view model) {
  std::string m = strings::TrimLower(model);
  if (m.empty()) return "";
  // A prefix before the first slash names the provider directly and goes ahead of the name rules:
  // "Acme/claude-x" gives "acme".
  if (size_t slash = m.find('/'); slash != std::string::npos)
    return m.substr(0, slash);
  if (m.starts_with("claude")) return "anthropic";
  for (std::string_view p : {"gpt-", "o1", "o3", "o4", "codex"}) {
    if (m.starts_with(p)) return "openai";
  }
  if (m.starts_with("gemini")) return "google";
  return "";
}

bool isWriteToolName(std::string_view name) {
  // Entries must be lower case, since the name is lowered before the comparison. Keep the size
  // equal to the list: a larger size would pad it with empty entries, and a blank tool name would
  // then count as a write.
  static constexpr std::array<std::string_view, 17> kWriteTools = {
      "edit",
      "patch",
      "write",
      "edit_file",
      "file_edit",
      "multiedit",
      "file_write",
      "strreplace",
      "write_file",
      "apply_patch",
      "create_file",
      "delete_file",
      "str_replace",
      "notebookedit",
      "write_to_file",
      "replace_file_content",
      "multi_replace_file_content"};
  std::string n = strings::TrimLower(name);
  // The whole name must match: "MultiEdit" does, "edit_files" does not.
  return std::find(kWriteTools.begin(), kWriteTools.end(), n) !=
         kWriteTools.end();
}

std::string normalizeToolPath(std::string_view path, std::string_view root) {
  std::string p = strings::Trim(path);
  if (p.empty()) return "";
  if (!root.empty() && IsAbs(p) && IsAbs(root)) {
    std::string rel = RelativePath(root, p);
    // With root /w, "/w/src/a.cc" becomes "src/a.cc". The root itself and paths outside it are not
    // shortened and fall through to the slash conversion.
    if (!rel.empty() && rel != "." && !rel.starts_with("..")) return rel;
  }
  return ForwardSlashes(p);
}

bool pathUnderRoot(std::string_view path, std::string_view root) {
  std::string p = strings::Trim(path), r = strings::Trim(root);
  if (p.empty() || r.empty()) return false;
  if (IsAbs(p)) {
    if (!IsAbs(r)) return false;  // no relative path between the two
    std::string rel = RelativePath(r, p);
    // The root itself counts as under the root, its relative path being ".". Testing for "../"
    // with its slash keeps an entry such as "..cache" inside, while /w2 against /w gives "../w2"
    // and is refused.
    return rel != ".." && !rel.starts_with("../");
  }
  // A relative path is judged by itself, as if it started at the root: "src/../../x" cleans to
  // "../x" and is refused.
  return !paths::Clean(p).starts_with("..");
}

bool sessionCWDMatchesWorkspace(std::string_view session_dir,
                                std::string_view root,
                                std::string_view working_dir) {
  std::string dir = strings::Trim(session_dir);
  if (dir.empty() || !IsAbs(dir)) return false;
  // A given root decides alone; the working directory is consulted only when the root is blank. A
  // session started in a subfolder matches, one started in a parent folder does not.
  if (!Blank(root)) return pathUnderRoot(dir, root);
  if (!Blank(working_dir)) return pathUnderRoot(dir, working_dir);
  return false;
}

// ---- files ----

Status ReadLines(
    const std::string& path, size_t max_line,
    const std::function<Status(int64_t, std::string_view)>& visit) {
  VN_TRY(file, platform::Open(path, platform::OpenIntent::kRead));
  std::string buf;
  size_t start = 0;  // the beginning of the current line in buf
  size_t scan = 0;   // no line feed lies in buf between start and scan
  int64_t number = 0;
  constexpr size_t kChunk = 64 << 10;
  auto too_long = [&] {
    return Fail(path + ": line " + std::to_string(number + 1) +
                " is longer than " + std::to_string(max_line) + " bytes");
  };
  auto emit = [&](std::string_view line) -> Status {
    // The carriage return goes before the length check, so it does not count against the limit.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > max_line) return too_long();
    // The number goes up only here, which is why too_long reports number + 1 for the line at hand.
    // The view points into buf and is good only during the call, so a visitor must copy what it
    // keeps.
    return visit(++number, line);
  };
  for (;;) {
    size_t nl;
    // The search resumes at scan, so a long line arriving in many chunks is not searched again
    // from its beginning after each read.
    while ((nl = buf.find('\n', std::max(start, scan))) != std::string::npos) {
      VN_CHECK_OK(emit(std::string_view(buf).substr(start, nl - start)));
      start = nl + 1;
    }
    // Keep only the unfinished line.
    buf.erase(0, start);
    start = 0;
    scan = buf.size();
    // The extra byte leaves room for a carriage return whose line feed has not arrived yet: with a
    // limit of 10, 11 bytes may still be a valid line. Checking before the next read keeps the
    // buffer bounded even when a file has no line feeds.
    if (buf.size() > max_line + 1) return too_long();
    size_t old = buf.size();
    buf.resize(old + kChunk);
    auto n = file.Read(buf.data() + old, kChunk);
    if (!n) return std::unexpected(n.error());
    // The buffer was grown by a full chunk, so it must shrink to the bytes really read or stale
    // zeros would join the line.
    buf.resize(old + *n);
    if (*n == 0) break;
  }
  // A last line without a line feed is still visited. A file that ends in a line feed leaves buf
  // empty and yields no extra line.
  if (!buf.empty()) VN_CHECK_OK(emit(buf));
  return Ok();
}

Status openJSONLLines(const std::string& path, const LineVisitor& visit) {
  return ReadLines(path, kMaxTranscriptLine,
                   [&](int64_t n, std::string_view line) -> Status {
                     // The length limit applies to the raw line, before this trimming. Lines
                     // passed over here have already been numbered by ReadLines, so n stays the
                     // position in the file.
                     std::string_view t = encoding::TrimSpace(line);
                     if (!t.starts_with('{')) return Ok();
                     return visit(n, t);
                   });
}

Result<std::vector<DirEntry>> ListDir(const std::string& dir) {
  VN_TRY(names, platform::ReadDirNames(dir));
  // The order is by bytes, so "10.json" comes before "2.json".
  std::sort(names.begin(), names.end());
  std::vector<DirEntry> out;
  out.reserve(names.size());
  for (std::string& name : names) {
    DirEntry e;
    // The path is built before the name is moved out of the list.
    e.path = platform::Join(dir, name);
    e.name = std::move(name);
    // An entry whose details cannot be read stays in the list with info_ok false, is_dir false and
    // a zero time; callers that need the details must test info_ok.
    if (auto info = platform::Lstat(e.path)) {
      e.info_ok = true;
      e.is_dir = info->IsDir();
      e.mtime_ns = info->mtime_ns;
    }
    out.push_back(std::move(e));
  }
  return out;
}

void WalkDir(const std::string& root,
             const std::function<bool(const DirEntry&)>& skip_dir,
             const std::function<void(const DirEntry&)>& visit) {
  // An explicit stack keeps deep trees off the call stack; entries are pushed
  // in reverse so that they come off in name order.
  std::vector<DirEntry> stack;
  auto push_children = [&](const std::string& dir) {
    auto entries = ListDir(dir);
    if (!entries) return;
    for (auto it = entries->rbegin(); it != entries->rend(); ++it)
      stack.push_back(std::move(*it));
  };
  // The root is listed directly: it is neither visited nor offered to skip_dir.
  push_children(root);
  while (!stack.empty()) {
    // The entry is moved out before its children are pushed, as pushing may reallocate the stack.
    DirEntry e = std::move(stack.back());
    stack.pop_back();
    if (!e.info_ok) continue;
    // A link to a folder is no folder to ListDir, so it is visited like a file and not entered.
    // Links that form a loop therefore cannot trap the walk.
    if (e.is_dir) {
      if (!skip_dir(e)) push_children(e.path);
      continue;
    }
    visit(e);
  }
}

bool IsExistingFile(const std::string& path) {
  auto info = platform::Stat(path);
  return info && !info->IsDir();
}

std::string newestMatchingFile(
    const std::vector<std::string>& dirs,
    const std::function<bool(std::string_view, const std::string&)>& match) {
  std::string best;
  int64_t best_mtime = 0;
  for (const std::string& dir : dirs) {
    auto entries = ListDir(dir);
    if (!entries) continue;
    for (const DirEntry& e : *entries) {
      if (e.is_dir || !match(e.name, e.path) || !e.info_ok) continue;
      // The first match is taken whatever its time. A later one must be strictly newer, so on a
      // tie the earlier folder, then the earlier name, wins.
      if (best.empty() || e.mtime_ns > best_mtime) {
        best = e.path;
        best_mtime = e.mtime_ns;
      }
    }
  }
  return best;
}

// ---- tool inputs and content ----

std::string stringField(const json& obj,
                        std::initializer_list<const char*> keys) {
  // The order of the keys is the order of preference. A value that is no string or is blank gives
  // way to the next key: with {"path": " ", "Path": "a"} and the keys path, Path the result is
  // "a".
  for (const char* k : keys) {
    const json* v = Member(obj, k);
    if (v != nullptr && v->is_string()) {
      std::string t = strings::Trim(v->get_ref<const std::string&>());
      if (!t.empty()) return t;
    }
  }
  return "";
}

int64_t int64Field(const json& obj, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    const json* v = Member(obj, k);
    // The first key that holds a number ends the search, even when that number is 0. Numbers
    // written as strings are passed over.
    if (v == nullptr || !v->is_number()) continue;
    if (v->is_number_unsigned()) {
      uint64_t u = v->get<uint64_t>();
      // Values too large for the result are held at its limit, unlike in DecodeInt64, which fails
      // on them.
      return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                 ? std::numeric_limits<int64_t>::max()
                 : static_cast<int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<int64_t>();
    // Fractions are cut toward zero: 3.9 gives 3 and -3.9 gives -3.
    double d = std::trunc(v->get<double>());
    if (std::isnan(d)) return 0;
    // Converting a double outside the integer range is undefined behavior, so both ends are
    // clamped first. The bound is 2^63, one more than the largest int64_t, hence the >=.
    if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
  }
  return 0;
}

std::string extractToolInputPath(const json* input) {
  if (input == nullptr) return "";
  return stringField(*input,
                     {"file_path", "path", "Path", "TargetFile", "target_file",
                      "AbsolutePath", "filename", "notebook_path"});
}

namespace {

// Tool inputs nested deeper than this are not written out as a summary: the
// writer recurses, and a transcript is not trusted to stay shallow.
constexpr size_t kMaxSummaryDepth = 128;

bool DepthAtMost(const json& v, size_t limit) {
  // The stack is explicit so that the check does not recurse over the very nesting it guards
  // against. The outermost value has depth 1 and scalars add no level: [[1]] passes a limit of 2
  // and fails a limit of 1.
  std::vector<std::pair<const json*, size_t>> stack{{&v, 1}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (!node->is_structured()) continue;
    if (depth > limit) return false;
    for (const json& child : *node) stack.push_back({&child, depth + 1});
  }
  return true;
}

}  // namespace

std::string summarizeToolInput(std::string_view name, const json* input) {
  (void)name;  // the summary depends on the input alone
  if (input == nullptr) return "";
  std::string summary =
      stringField(*input, {"command", "CommandLine", "cmd", "query", "pattern",
                           "description", "file_path", "path", "Path"});
  // The depth check must come before dump, which recurses. The replace handler matters as well: by
  // default dump throws on a string that is not valid UTF-8.
  if (summary.empty() && DepthAtMost(*input, kMaxSummaryDepth)) {
    // nlohmann's objects keep their keys sorted; the compact form has no
    // white space.
    std::string compact =
        input->dump(-1, ' ', false, json::error_handler_t::replace);
    // Two characters are just "{}" or "[]", which say nothing, so the summary stays empty.
    if (compact.size() > 2) summary = std::move(compact);
  }
  return CutSummary(std::move(summary));
}

std::string extractApplyPatchPath(std::string_view patch) {
  static constexpr std::string_view kHeaders[] = {
      "*** Update File: ", "*** Add File: ", "*** Delete File: ", "+++ b/"};
  size_t start = 0;
  for (;;) {
    // On the last line nl is npos, and the huge length that nl - start then gives is clamped by
    // substr to the end of the patch.
    size_t nl = patch.find('\n', start);
    std::string_view line =
        encoding::TrimSpace(patch.substr(start, nl - start));
    for (std::string_view h : kHeaders) {
      // The first header with a path decides, so a patch over several files reports the first one.
      // A header without a path loses its trailing space in the trimming, no longer matches, and
      // the scan goes on.
      if (line.starts_with(h)) return strings::Trim(line.substr(h.size()));
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return "";
}

std::string appendNonEmptyLine(std::string_view acc, std::string_view line) {
  std::string l = strings::Trim(line);
  if (l.empty()) return std::string(acc);
  // A blank accumulator is replaced rather than extended, so the result does not begin with an
  // empty line.
  if (!Blank(acc)) return std::string(acc) + "\n" + l;
  return l;
}

namespace {

ToolCall ReadToolCallBlock(const json& block, std::string name) {
  // This is declared outside the branches because input may point into it until the summary has
  // been written.
  json decoded;
  const json* input = nullptr;
  const json* in = Member(block, "input");
  const json* args = Member(block, "arguments");
  // An "input" object is preferred, then an "arguments" object, then "arguments" as a string of
  // JSON. If none yields an object, input stays null and the path and summary come out empty, save
  // for the patch case below.
  if (in != nullptr && in->is_object()) {
    input = in;
  } else if (args != nullptr && args->is_object()) {
    input = args;
  } else if (args != nullptr && args->is_string()) {
    decoded = ParseJSON(args->get_ref<const std::string&>());
    if (decoded.is_object()) input = &decoded;
  }
  ToolCall call;
  call.path = extractToolInputPath(input);
  // A patch names its files in its own text. That text is either the raw "input" string or the
  // "patch" member of the decoded input.
  if (call.path.empty() && strings::ToLower(name) == "apply_patch") {
    if (in != nullptr && in->is_string()) {
      call.path = extractApplyPatchPath(in->get_ref<const std::string&>());
    } else if (input != nullptr) {
      const json* patch = Member(*input, "patch");
      if (patch != nullptr && patch->is_string())
        call.path = extractApplyPatchPath(patch->get_ref<const std::string&>());
    }
  }
  call.summary = summarizeToolInput(name, input);
  call.is_write = isWriteToolName(name);
  call.name = std::move(name);
  return call;
}

}  // namespace

ContentParts extractTextFromContent(const json* content) {
  ContentParts out;
  if (content == nullptr || content->is_null()) return out;
  if (content->is_string()) {
    out.text = strings::Trim(content->get_ref<const std::string&>());
    return out;
  }
  if (!content->is_array()) {
    // Content that is neither text nor a list is kept as compact JSON; when it is nested too
    // deeply for the recursive writer, the text stays empty.
    if (DepthAtMost(*content, kMaxSummaryDepth))
      out.text = content->dump(-1, ' ', false, json::error_handler_t::replace);
    return out;
  }
  std::vector<std::string> texts, thinking;
  for (const json& block : *content) {
    // Bare strings and other non-objects in the list are skipped, and blocks of a type not named
    // below add nothing.
    if (!block.is_object()) continue;
    std::string kind = strings::ToLower(stringField(block, {"type"}));
    if (kind == "text" || kind == "input_text" || kind == "output_text") {
      std::string t = stringField(block, {"text", "content"});
      if (!t.empty()) texts.push_back(std::move(t));
    } else if (kind == "thinking" || kind == "reasoning") {
      std::string t = stringField(block, {"thinking", "text", "summary"});
      if (!t.empty()) thinking.push_back(std::move(t));
    } else if (kind == "tool_use" || kind == "tool_call") {
      std::string name = stringField(block, {"name", "tool"});
      if (!name.empty())
        out.tool_calls.push_back(ReadToolCallBlock(block, std::move(name)));
    }
  }
  // Text, thinking and tool calls keep their order within their own kind, but how they were
  // interleaved in the list is lost.
  out.text = strings::Join(texts, "\n");
  out.thinking = strings::Join(thinking, "\n");
  return out;
}

}  // namespace vn::transcripts
