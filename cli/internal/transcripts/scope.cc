// Scoping a conversation to a changeset: the choice of the transcript (given
// outright, the hook cursor's active session, or discovery over the five
// harnesses), the cut of its turns down to those that produced the changeset,
// and the masked slice that the changeset commands attach.
#include <fmt/format.h>

#include <algorithm>

#include "cli/internal/transcripts/internal.h"
#include "core/encoding/duration.h"
#include "core/encoding/quote.h"
#include "core/strings/strings.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace vn::transcripts {

namespace {

// Applies when the request gives no positive age. Exact hits are not held to it.
constexpr std::chrono::hours kDefaultMaxAge{24};

std::string SupportedList() {
  std::string out;
  for (std::string_view h : kHarnesses) {
    if (!out.empty()) out += ", ";
    out += h;
  }
  return out;
}

// The name must already be in normalized form, since it is compared as it stands. An unknown name
// gives an empty path, which the caller skips. A new harness needs a branch here and in
// parseTranscript, not just an entry in kHarnesses.
Discovered Discover(std::string_view harness, const Getenv& env,
                    std::string_view root, std::string_view cwd,
                    std::string_view home) {
  if (harness == "claude")
    return discoverClaudeTranscript(env, root, cwd, home);
  if (harness == "codex") return discoverCodexTranscript(env, root, cwd, home);
  if (harness == "cursor")
    return discoverCursorTranscript(env, root, cwd, home);
  if (harness == "opencode")
    return discoverOpenCodeTranscript(env, root, cwd, home);
  if (harness == "agy")
    return discoverAntigravityTranscript(env, root, cwd, home);
  return {};
}

// One transcript file that exists. The mtime is in nanoseconds, and exact marks a file that its
// reader tied to an explicit setting in the environment and did not guess.
struct DiscoveredTranscriptHit {
  std::string harness;
  std::string path;
  int64_t mtime = 0;
  bool exact = false;
};

// The stale count holds files that were found but were too old. ExtractScopedSlice needs it to
// tell "nothing there" from "only old ones" in its errors.
struct Candidates {
  std::vector<DiscoveredTranscriptHit> hits;
  int stale = 0;
};

// Asks each reader for its best file, so there is at most one hit per harness, and then filters by
// age and sorts by how much the hit can be relied on.
Candidates discoverActiveTranscriptCandidates(
    std::string_view harness, const Getenv& env, std::string_view workspace,
    std::string_view cwd, std::string_view home,
    std::chrono::nanoseconds max_age, const encoding::Time& now) {
  Candidates out;
  std::vector<std::string_view> asked;
  if (harness.empty()) {
    asked.assign(std::begin(kHarnesses), std::end(kHarnesses));
  } else {
    asked.push_back(harness);
  }
  for (std::string_view h : asked) {
    Discovered d = Discover(h, env, workspace, cwd, home);
    if (d.path.empty()) continue;
    // A reader may hand back a path from the environment without looking at it, so existence is
    // checked here. A missing file or a directory is not counted as stale.
    auto info = platform::Stat(d.path);
    if (!info || info->IsDir()) continue;
    // With a limit of 24 hours a guessed file last written 25 hours ago counts as stale, while an
    // exact one of the same age is kept. An mtime in the future gives a negative age and passes.
    if (d.exact || max_age.count() <= 0 ||
        now.UnixNanos() - info->mtime_ns <= max_age.count()) {
      out.hits.push_back({std::string(h), d.path, info->mtime_ns, d.exact});
    } else {
      out.stale++;
    }
  }
  // Exact hits come first, then the newest. The sort is stable, so on equal times the order of
  // kHarnesses decides.
  std::stable_sort(out.hits.begin(), out.hits.end(),
                   [](const auto& a, const auto& b) {
                     if (a.exact != b.exact) return a.exact;
                     return a.mtime > b.mtime;
                   });
  return out;
}

// ---- forms of paths ----

std::string ChangedForm(std::string_view p) {
  // Trimming comes first so that a slash behind blanks is seen too: " /src/a.go" becomes
  // "src/a.go". One leading slash is removed, not several.
  std::string s = ForwardSlashes(strings::Trim(p));
  if (s.starts_with('/')) s.erase(0, 1);
  return s;
}

std::vector<std::string> ChangedForms(const std::vector<std::string>& changed) {
  std::vector<std::string> out;
  for (const std::string& p : changed) {
    std::string f = ChangedForm(p);
    // Blank paths and a lone slash end up empty and are dropped. An empty form would match every
    // tool path that ends in a slash, see EndsWithSegment.
    if (!f.empty()) out.push_back(std::move(f));
  }
  return out;
}

// Brings a tool's path into the same shape as ChangedForm, relative and without a leading slash,
// so that the two can be compared.
std::string ToolForm(std::string_view path, std::string_view workspace) {
  std::string s = normalizeToolPath(path, workspace);
  if (s.starts_with('/')) s.erase(0, 1);
  return s;
}

// True when tail is a proper ending of s that starts at a folder boundary: "src/a.go" ends with
// "a.go", but "src/ba.go" does not. Equal strings give false, so callers test for equality
// themselves.
bool EndsWithSegment(std::string_view s, std::string_view tail) {
  return s.size() > tail.size() && s.ends_with(tail) &&
         s[s.size() - tail.size() - 1] == '/';
}

// Looks both ways because either side may be the longer one. A tool path "repo/src/a.go" matches
// the changed "src/a.go", and so does a tool path of just "a.go".
bool ToolMatches(std::string_view tool, const std::vector<std::string>& forms) {
  if (tool.empty()) return false;
  for (const std::string& c : forms) {
    if (tool == c || EndsWithSegment(tool, c) || EndsWithSegment(c, tool))
      return true;
  }
  return false;
}

// The "line:12" form is understood again by sliceTurnsForChangeset when it comes back as a start
// event.
std::string CursorText(const Turn& t) {
  std::string id = strings::Trim(t.event_id);
  return id.empty() ? "line:" + std::to_string(t.line_offset) : id;
}

// An edit makes little sense without the request behind it, so a start is moved back to the
// nearest user turn at or before it. With roles user, assistant, assistant, index 2 becomes 0. If
// no user turn comes before, the index stays.
int MoveBackToPrompt(const std::vector<Turn>& turns, int index) {
  for (int i = index; i >= 0; i--) {
    if (turns[static_cast<size_t>(i)].role == "user") return i;
  }
  return index;
}

// Looks for the edit in up to three passes of falling strength: a write to a changed file, a write
// anywhere under the workspace, then any call that touches a changed file. Each pass covers all
// turns before the next begins, so a late write to a changed file beats an early read of it.
// Returns -1 if no pass finds one.
int findEarliestRelevantEditTurn(const std::vector<Turn>& turns,
                                 std::string_view workspace,
                                 const std::vector<std::string>& changed) {
  const std::vector<std::string> forms = ChangedForms(changed);
  auto pass = [&](auto qualifies) {
    for (size_t i = 0; i < turns.size(); i++) {
      for (const ToolCall& c : turns[i].tool_calls) {
        if (qualifies(c)) return static_cast<int>(i);
      }
    }
    return -1;
  };
  if (!forms.empty()) {
    int i = pass([&](const ToolCall& c) {
      return c.is_write && ToolMatches(ToolForm(c.path, workspace), forms);
    });
    if (i >= 0) return i;
  }
  int i = pass([&](const ToolCall& c) {
    return c.is_write && pathUnderRoot(c.path, workspace);
  });
  // Without changed paths the last pass has nothing to compare with, so the result of the
  // workspace pass stands, even if it is -1.
  if (i >= 0 || forms.empty()) return i;
  return pass([&](const ToolCall& c) {
    return ToolMatches(ToolForm(c.path, workspace), forms);
  });
}

// Tells whether a turn did nothing but write outside the workspace, so that work on another
// project is left out of the slice. A turn with any text is never dropped, nor is one without
// writes.
bool isPurelyExternalEditTurn(std::string_view workspace,
                              const std::vector<std::string>& changed,
                              const Turn& turn) {
  if (workspace.empty() || !Blank(turn.content)) return false;
  auto strip = [](std::string_view p) {
    std::string s = ForwardSlashes(p);
    if (s.starts_with('/')) s.erase(0, 1);
    return s;
  };
  bool any = false;
  for (const ToolCall& c : turn.tool_calls) {
    // Reads, and writes without a path, say nothing about where the work went. If there is nothing
    // else, the result is false and the turn stays.
    if (!c.is_write || c.path.empty()) continue;
    any = true;
    if (pathUnderRoot(c.path, workspace)) return false;
    std::string w = strip(c.path);
    for (const std::string& p : changed) {
      std::string cp = strip(p);
      if (cp.empty()) continue;
      // A write outside the workspace may still be a changed file under another root:
      // "/other/src/a.go" ends with the changed "src/a.go", so the turn is kept.
      if (w == cp || EndsWithSegment(w, cp)) return false;
    }
  }
  return any;
}

// The weakest evidence, used when no edit was found: the first turn whose text, tool path or tool
// summary contains a changed path or a shortened form of it. For "src/pkg/main.go" the needles are
// that path, "pkg/main.go" and "main.go".
int findEarliestAffectedMentionTurn(const std::vector<Turn>& turns,
                                    const std::vector<std::string>& changed) {
  std::vector<std::string> needles;
  auto add = [&](std::string_view s) {
    std::string n = strings::Trim(s);
    if (!n.empty() &&
        std::find(needles.begin(), needles.end(), n) == needles.end())
      needles.push_back(std::move(n));
  };
  for (const std::string& f : ChangedForms(changed)) {
    add(f);
    if (size_t slash = f.find('/'); slash != std::string::npos)
      add(std::string_view(f).substr(slash + 1));
    // Without a slash rfind gives npos, and adding 1 wraps it to 0, so the whole string is taken.
    std::string_view last = std::string_view(f).substr(f.rfind('/') + 1);
    // This is a plain substring search, so bare names that are short or have no dot would hit by
    // chance. For "x/y/a.go" the name "a.go" has 4 characters and is left out.
    if (last.size() >= 5 && last.find('.') != std::string_view::npos) add(last);
  }
  if (needles.empty()) return -1;
  for (size_t i = 0; i < turns.size(); i++) {
    auto has = [&](std::string_view hay) {
      for (const std::string& n : needles) {
        if (hay.find(n) != std::string_view::npos) return true;
      }
      return false;
    };
    if (has(turns[i].content)) return static_cast<int>(i);
    for (const ToolCall& c : turns[i].tool_calls) {
      if (has(c.path) || has(c.summary)) return static_cast<int>(i);
    }
  }
  return -1;
}

// What every attempt on one request has in common. It holds references to the request and the
// getenv function, so both must outlive it.
struct Scoping {
  const ScopeRequest& req;
  const Getenv& env;
  std::string mode;
  std::string workspace;
  std::optional<WorkspaceCursors> cursors;

  // Takes one transcript the whole way: parse, find its session cursor, cut the turns, add up
  // tokens and models, and mask. Having no turns left is an error, so that the caller can go on to
  // the next candidate.
  Result<ScopedSlice> ScopeOne(std::string_view harness,
                               const std::string& path,
                               const SessionCursor* session,
                               bool evidence_required) const {
    VN_TRY(t, parseTranscript(harness, path));
    // This fills the version from the session that the caller passed in. A session found by the
    // lookup below comes too late for it.
    if (session != nullptr && t.harness_version.empty())
      t.harness_version = session->harness_version;
    // The caller could search by path alone. After parsing, the session id is known, which gives a
    // second chance to find the cursor and with it the floor and the start.
    if (cursors && session == nullptr)
      session = cursors->FindSession(t.harness, t.external_session_id,
                                     t.transcript_path);
    SliceCut cut =
        sliceTurnsForChangeset(t.turns, session, req.start_event, workspace,
                               evidence_required, req.changed_paths);
    if (cut.turns.empty()) {
      return Fail(fmt::format(
          "no conversation turns found for this changeset in {} session {}",
          t.harness, t.external_session_id));
    }
    ScopedSlice s;
    // Models and tokens are counted over the turns that were kept, not over the whole session.
    // Models are listed once each, in the order of first use.
    for (Turn& turn : cut.turns) {
      if (turn.provider.empty() && !turn.model.empty())
        turn.provider = inferProvider(turn.model);
      if (!turn.model.empty() && std::find(s.models.begin(), s.models.end(),
                                           turn.model) == s.models.end())
        s.models.push_back(turn.model);
      // A negative count is left out so that it cannot lower the total.
      if (turn.input_tokens >= 0) s.input_tokens += turn.input_tokens;
      if (turn.output_tokens >= 0) s.output_tokens += turn.output_tokens;
      for (ToolCall& c : turn.tool_calls) {
        // Paths are rewritten after the cut, because the cut judges them against the workspace as
        // the agent recorded them.
        if (!c.path.empty()) c.path = normalizeToolPath(c.path, workspace);
      }
    }
    s.harness = t.harness;
    s.harness_version = t.harness_version;
    s.external_session_id = t.external_session_id;
    s.transcript_path = t.transcript_path;
    s.mode = mode;
    s.start_cursor = std::move(cut.start_cursor);
    s.end_cursor = std::move(cut.end_cursor);
    s.end_line = cut.end_line;
    s.end_timestamp = std::move(cut.end_timestamp);
    s.turns = std::move(cut.turns);
    // Has to come last: the turns are moved in just above, and masking before that would leave
    // them untouched in the result.
    s.Redact();
    return s;
  }

  const SessionCursor* Find(std::string_view harness,
                            std::string_view path) const {
    // The session id is left empty because nothing has been parsed yet at this point.
    return cursors ? cursors->FindSession(harness, "", path) : nullptr;
  }
};

}  // namespace

// Guesses the harness from folder names when a path is given without one. The path is lower-cased
// and gets forward slashes first, so Windows paths work too. The order decides where several marks
// apply: a rollout- file under /.claude/ counts as claude. A path without any mark is also taken
// as claude.
std::string detectHarnessFromPath(std::string_view path) {
  std::string p = ForwardSlashes(strings::ToLower(path));
  auto has = [&](std::string_view s) { return p.find(s) != std::string::npos; };
  std::string_view last = std::string_view(p).substr(p.rfind('/') + 1);
  if (has("/.claude/")) return "claude";
  if (has("/.codex/") || last.find("rollout-") != std::string_view::npos)
    return "codex";
  if (has("/.cursor/") || has("agent-transcripts")) return "cursor";
  if (has("/opencode/")) return "opencode";
  if (has("/antigravity/") || has("/antigravity-cli/") || has("/jetski/") ||
      has("/brain/"))
    return "agy";
  return "claude";
}

Result<SessionTranscript> parseTranscript(std::string_view harness,
                                          const std::string& path) {
  std::string h = NormalizeHarness(harness);
  if (h == "claude") return parseClaudeTranscript(path);
  if (h == "codex") return parseCodexTranscript(path);
  if (h == "cursor") return parseCursorTranscript(path);
  if (h == "opencode") return parseOpenCodeTranscript(path);
  if (h == "agy") return parseAntigravityTranscript(path);
  // The error quotes the name as the caller gave it, not in its normalized form.
  return Fail(fmt::format("unsupported harness {} (supported: {})",
                          encoding::Quote(harness), SupportedList()));
}

// Finds the turn a stored cursor points to, from the most precise key to the least: event id,
// line, timestamp. A key that is missing or finds nothing passes on to the next, and -1 means that
// none did.
int findCursorIndex(const std::vector<Turn>& turns, const CursorPoint* point) {
  if (point == nullptr) return -1;
  const int n = static_cast<int>(turns.size());
  if (!point->event_id.empty()) {
    for (int i = 0; i < n; i++) {
      if (turns[static_cast<size_t>(i)].event_id == point->event_id) return i;
    }
  }
  if (point->line > 0) {
    for (int i = n - 1; i >= 0; i--) {
      int64_t off = turns[static_cast<size_t>(i)].line_offset;
      if (off > 0 && off <= point->line) return i;
    }
  }
  if (!point->timestamp.empty()) {
    for (int i = n - 1; i >= 0; i--) {
      const std::string& ts = turns[static_cast<size_t>(i)].timestamp;
      // Timestamps are compared as text, which gives the order in time as long as they share one
      // format and zone.
      if (!ts.empty() && ts <= point->timestamp) return i;
    }
  }
  return -1;
}

// Picks the start of the slice by a ladder of rules, and each rule runs only while the ones before
// it found nothing. The slice then runs to the end of the transcript. Empty turns in the result
// mean that nothing belongs to the changeset.
SliceCut sliceTurnsForChangeset(const std::vector<Turn>& all,
                                const SessionCursor* session,
                                std::string_view start_event,
                                std::string_view workspace,
                                bool evidence_required,
                                const std::vector<std::string>& changed) {
  SliceCut out;
  if (all.empty()) return out;
  std::vector<Turn> turns = all;
  bool floor_cut = false;
  if (session != nullptr && session->floor && !session->floor->isEmpty()) {
    int f = findCursorIndex(turns, &*session->floor);
    // The floor turn itself is cut as well. Of 5 turns with the floor at index 1, those at 2 to 4
    // remain. With the floor at index 4 nothing new has been said, and the result is empty. A
    // floor that is not found cuts nothing.
    if (f >= 0 && static_cast<size_t>(f) + 1 >= turns.size()) return out;
    if (f >= 0) {
      turns.erase(turns.begin(), turns.begin() + f + 1);
      floor_cut = true;
    }
  }
  int start = -1;
  const std::string event = strings::Trim(start_event);
  // An event named by the caller is taken as the exact start and not moved back to a prompt. If it
  // is unknown or was cut off with the floor, the next rules decide.
  if (!event.empty()) {
    for (size_t i = 0; i < turns.size(); i++) {
      const Turn& t = turns[i];
      if ((!t.event_id.empty() && t.event_id == event) ||
          (t.line_offset > 0 &&
           "line:" + std::to_string(t.line_offset) == event)) {
        start = static_cast<int>(i);
        break;
      }
    }
  }
  // The cursor recorded when the changeset began goes before any guess from the edits.
  if (start < 0 && session != nullptr && session->changeset_start &&
      !session->changeset_start->isEmpty()) {
    int c = findCursorIndex(turns, &*session->changeset_start);
    if (c >= 0) start = MoveBackToPrompt(turns, c);
  }
  if (start < 0) {
    int e = findEarliestRelevantEditTurn(turns, workspace, changed);
    if (e >= 0) start = MoveBackToPrompt(turns, e);
  }
  // A guessed transcript must at least mention a changed file. Without this stop the last rule
  // would attach an unrelated conversation.
  if (start < 0 && evidence_required) {
    int m = findEarliestAffectedMentionTurn(turns, changed);
    if (m < 0) return out;
    start = MoveBackToPrompt(turns, m);
  }
  if (start < 0) {
    start = 0;
    // The last resort is a prompt. After a floor cut it is the first one, since everything behind
    // the floor is new; otherwise it is the latest. With roles user, assistant, user, assistant
    // this gives 0 or 2. Without a prompt the slice starts at the first turn.
    for (size_t i = 0; i < turns.size(); i++) {
      if (turns[i].role != "user") continue;
      start = static_cast<int>(i);
      if (floor_cut) break;
    }
  }
  std::vector<Turn> kept;
  for (size_t i = static_cast<size_t>(start); i < turns.size(); i++) {
    if (!isPurelyExternalEditTurn(workspace, changed, turns[i]))
      kept.push_back(turns[i]);
  }
  // If every turn was an outside edit, the filter is undone, because an empty result would read as
  // "no conversation". It also makes front() and back() valid below.
  if (kept.empty()) kept.assign(turns.begin() + start, turns.end());
  // Taken from the kept turns, so the end can lie before the last turn of the transcript if that
  // one was filtered out.
  out.start_cursor = CursorText(kept.front());
  out.end_cursor = CursorText(kept.back());
  out.end_line = kept.back().line_offset;
  out.end_timestamp = kept.back().timestamp;
  out.turns = std::move(kept);
  return out;
}

// Tries three sources in order: a path given by the caller, the active session of the hook
// cursors, then discovery. The first one with a usable slice wins. A given path never falls
// through to the others.
Result<ScopedSlice> ExtractScopedSlice(const ScopeRequest& req) {
  std::string mode = strings::TrimLower(req.mode);
  if (mode.empty()) mode = "messages";
  if (mode != "messages" && mode != "full") {
    return Fail(
        fmt::format("unsupported conversation mode {} (want messages or full)",
                    encoding::Quote(mode)));
  }
  // Without a getenv function each variable reads as empty; the real environment is not consulted
  // instead. The local must stay alive as long as s, which refers to it.
  const Getenv env =
      req.getenv ? req.getenv
                 : Getenv([](std::string_view) { return std::string(); });
  std::string home = req.home_dir;
  if (home.empty()) home = platform::HomeDir().value_or("");
  std::function<encoding::Time()> clock = req.clock;
  if (!clock)
    clock = [] { return encoding::Time::FromSystem(platform::Now()); };
  Scoping s{req, env, mode,
            req.workspace_root.empty() ? req.working_dir : req.workspace_root,
            std::nullopt};
  // Cursors only sharpen the choice, so failing to load them is no error and leaves the field
  // empty.
  if (auto c = LoadWorkspaceCursors(s.workspace)) s.cursors = std::move(*c);
  const std::string requested = NormalizeHarness(req.harness);

  if (std::string path = strings::Trim(req.transcript_path); !path.empty()) {
    std::string harness =
        requested.empty() ? detectHarnessFromPath(path) : requested;
    // No evidence is asked for here, since the caller chose the file. Any failure goes straight
    // back.
    return s.ScopeOne(harness, path, s.Find(harness, path), false);
  }

  std::optional<Error> active_err;
  if (s.cursors && !s.cursors->sessions.empty()) {
    const SessionCursor* active = s.cursors->ActiveSession();
    // A request for a certain harness skips an active session of another one, and discovery takes
    // over.
    if (active != nullptr && !active->transcript_path.empty() &&
        (requested.empty() || NormalizeHarness(active->harness) == requested)) {
      auto r =
          s.ScopeOne(active->harness, active->transcript_path, active, false);
      if (r) return r;
      // With a harness asked for, its active session is the answer, good or bad. Otherwise the
      // error is kept, and discovery may still find a transcript elsewhere.
      if (!requested.empty()) return r;
      active_err = r.error();
    }
  }

  const std::chrono::nanoseconds max_age =
      req.max_age.count() > 0 ? req.max_age
                              : std::chrono::nanoseconds(kDefaultMaxAge);
  Candidates found = discoverActiveTranscriptCandidates(
      requested, env, s.workspace, req.working_dir, home, max_age, clock());
  if (!found.hits.empty()) {
    // Naming a harness or a start event counts as the caller's own choice, which lifts the demand
    // for evidence.
    const bool explicit_scope = !requested.empty() || !Blank(req.start_event);
    std::optional<Error> last;
    std::string tried;
    for (const DiscoveredTranscriptHit& hit : found.hits) {
      // Evidence is needed just for a pure guess: a hit that is not exact, without an explicit
      // choice, and with changed paths to compare against.
      bool evidence =
          !hit.exact && !explicit_scope && !req.changed_paths.empty();
      auto r = s.ScopeOne(hit.harness, hit.path, s.Find(hit.harness, hit.path),
                          evidence);
      // Hits are sorted best first, so the first success is taken. Of the failures only the last
      // error is kept, along with the names tried.
      if (r) return r;
      last = r.error();
      if (!tried.empty()) tried += ", ";
      tried += hit.harness;
    }
    if (!explicit_scope && !req.changed_paths.empty()) {
      return Fail(fmt::format(
          "no recent coding-agent transcript matched files in this changeset "
          "(checked: {}; pass --conversation-harness or --transcript to attach "
          "explicitly)",
          tried));
    }
    // The list of hits was not empty, so at least one attempt has set the error.
    return Fail(*last);
  }
  // The failure of the active session explains more than "nothing found". If stale files were
  // skipped, though, the messages below tell the user about them and the age limit.
  if (active_err && found.stale == 0) return Fail(*active_err);
  const std::string age = encoding::FormatDuration(max_age);
  if (!requested.empty()) {
    if (found.stale == 0) {
      return Fail(fmt::format(
          "no active {} transcript found for workspace {} (pass --transcript "
          "<path> or install hooks via vn workspace agent-setup)",
          requested, s.workspace));
    }
    return Fail(fmt::format(
        "no recent {} transcript found for workspace {} (skipped {} stale "
        "session(s) older than {}; pass --transcript <path> to attach "
        "explicitly)",
        requested, s.workspace, found.stale, age));
  }
  if (found.stale == 0) {
    return Fail(fmt::format(
        "no active agent transcript found for workspace {} (pass --harness and "
        "--transcript, or install hooks via vn workspace agent-setup)",
        s.workspace));
  }
  return Fail(fmt::format(
      "no recent active agent transcript found for workspace {} (skipped {} "
      "stale session(s) older than {}; pass --conversation-harness and "
      "--transcript to attach explicitly)",
      s.workspace, found.stale, age));
}

}  // namespace vn::transcripts
