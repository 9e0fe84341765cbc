// The interactive loop of the remote shell over libedit on the process's
// terminal: emacs-style editing, an in-memory history (no history file is read
// or written, ~/.editrc is not sourced), and completion on Tab through
// CompleteLine. Ctrl-D on an empty line is the end of input; Ctrl-C at the
// prompt abandons the line being typed, an empty one too, and prompts again,
// as bash does (the terminal's interrupt character is read as a key while a
// line is edited, and is a signal again while a command runs); during a
// completion it abandons the completion and the line alike.
#include <histedit.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/clibase/error.h"
#include "cli/internal/remoteshell/remoteshell.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "platform/term.h"

namespace vn::remoteshell {

namespace {

// What the editor's callbacks reach through the editor's client data.
struct EditorState {
  Shell* shell = nullptr;
  const Context* ctx = nullptr;
  std::string prompt;
  bool interrupted = false;
  FILE* out = nullptr;
};

EditorState* stateOf(EditLine* el) {
  void* data = nullptr;
  el_get(el, EL_CLIENTDATA, &data);
  return static_cast<EditorState*>(data);
}

char* promptOf(EditLine* el) { return stateOf(el)->prompt.data(); }

std::string commonPrefix(const std::vector<std::string>& v) {
  std::string p = v.front();
  for (const std::string& s : v) {
    size_t n = 0;
    while (n < p.size() && n < s.size() && p[n] == s[n]) ++n;
    p.resize(n);
  }
  // Never end inside a character.
  return std::string(encoding::TruncateUTF8(p, p.size()));
}

// The word a candidate adds, for the list of choices: what follows its last
// blank, without the folders already typed.
std::string choiceName(const std::string& c) {
  std::string w = c.substr(c.find_last_of(" \t") == std::string::npos
                               ? 0
                               : c.find_last_of(" \t") + 1);
  if (w.empty()) return c;
  std::string_view trimmed = w;
  if (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  size_t slash = trimmed.rfind('/');
  return slash == std::string_view::npos ? w : w.substr(slash + 1);
}

unsigned char interruptKey(EditLine* el, int);

unsigned char completeKey(EditLine* el, int) {
  EditorState* st = stateOf(el);
  const LineInfo* li = el_line(el);
  const std::string before(li->buffer,
                           static_cast<size_t>(li->cursor - li->buffer));
  // The candidates may wait on the server: Ctrl-C meanwhile drops them and
  // the line at once, as it does at the prompt; keys typed meanwhile are
  // read after the completion.
  std::vector<std::string> cands;
  std::string typed_ahead;
  const bool interrupted = platform::RunInterruptible(
      *st->ctx, fileno(stdin),
      [&](const Context& c) { cands = st->shell->CompleteLine(c, before); },
      &typed_ahead);
  if (interrupted) return interruptKey(el, 0);
  if (!typed_ahead.empty()) el_push(el, typed_ahead.c_str());
  if (cands.empty()) return CC_REFRESH_BEEP;
  const std::string common = commonPrefix(cands);
  if (common.size() > before.size() || cands.size() == 1) {
    el_deletestr(el, static_cast<int>(encoding::RuneCount(before)));
    el_insertstr(el, (cands.size() == 1 ? cands[0] : common).c_str());
    return CC_REFRESH;
  }
  std::fputc('\n', st->out);
  for (size_t i = 0; i < cands.size(); ++i) {
    std::fprintf(st->out, "%s%s", i == 0 ? "" : "  ",
                 encoding::EscapeControls(choiceName(cands[i])).c_str());
  }
  std::fputc('\n', st->out);
  std::fflush(st->out);
  return CC_REDISPLAY;
}

unsigned char interruptKey(EditLine* el, int) {
  EditorState* st = stateOf(el);
  st->interrupted = true;
  std::fputs("^C\n", st->out);
  std::fflush(st->out);
  return CC_NEWLINE;
}

}  // namespace

Status Shell::RunLineEditor(const Context& ctx) {
  EditorState st;
  st.shell = this;
  st.ctx = &ctx;
  st.out = stdout;
  EditLine* el = el_init("vn", stdin, stdout, stderr);
  if (el == nullptr) return Fail("line editor: cannot take over the terminal");
  History* hist = history_init();
  HistEvent ev;
  history(hist, &ev, H_SETSIZE, 1000);
  el_set(el, EL_CLIENTDATA, &st);
  el_set(el, EL_EDITOR, "emacs");
  el_set(el, EL_HIST, history, hist);
  el_set(el, EL_PROMPT, &promptOf);
  el_set(el, EL_SETTY, "-d", "-isig", nullptr);
  // The wide form keeps the editor's pointers to these literals; the narrow
  // one copies them into memory that el_end never frees.
  el_wset(el, EL_ADDFN, L"vn-complete", L"complete commands and server paths",
          &completeKey);
  el_wset(el, EL_ADDFN, L"vn-interrupt", L"abandon the line", &interruptKey);
  el_set(el, EL_BIND, "^I", "vn-complete", nullptr);
  el_set(el, EL_BIND, "^C", "vn-interrupt", nullptr);
  struct Closer {
    EditLine* el;
    History* hist;
    ~Closer() {
      el_end(el);
      history_end(hist);
    }
  } closer{el, hist};

  while (true) {
    refreshHeader();
    st.prompt = plainPrompt();
    st.interrupted = false;
    stdout_.flush();
    int count = 0;
    const char* got = el_gets(el, &count);
    // Ctrl-C on an empty line gives no line at all, as the end of input
    // does; it is told apart by the key's mark.
    if (st.interrupted) continue;
    if (got == nullptr) {
      if (count == 0) {
        // The end of input leaves the prompt's line open.
        std::fputc('\n', stdout);
        std::fflush(stdout);
        return Ok();
      }
      return Fail(std::string("line editor: ") + std::strerror(errno));
    }
    std::string line(got, static_cast<size_t>(count));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      line.pop_back();
    }
    bool blank = true;
    for (char c : line) {
      if (!std::isspace(static_cast<unsigned char>(c))) blank = false;
    }
    if (!blank) history(hist, &ev, H_ENTER, line.c_str());
    // Ctrl-C while the command runs cancels the command alone; what is typed
    // meanwhile is read at the next prompt.
    Result<bool> done = false;
    std::string typed_ahead;
    const bool interrupted = platform::RunInterruptible(
        ctx, fileno(stdin), [&](const Context& c) { done = Exec(c, line); },
        &typed_ahead);
    if (ctx.Done()) return ctx.Err();
    if (!typed_ahead.empty()) el_push(el, typed_ahead.c_str());
    if (interrupted) {
      std::fputs("^C\n", stdout);
      std::fflush(stdout);
      // A failure that explains itself (a change sent before the interrupt
      // whose outcome is not known) is printed; a bare cancellation is not.
      if (!done && !clibase::AsError(done.error())) {
        stderr_ << "interrupted\n";
        stderr_.flush();
        continue;
      }
    }
    if (!done) {
      printLineError(done.error());
    } else if (*done) {
      return Ok();
    }
  }
}

}  // namespace vn::remoteshell
