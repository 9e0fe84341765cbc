#include "cli/clibase/progress.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/encoding/duration.h"

namespace vn::clibase {

namespace {
constexpr std::string_view kSinkKey = "vn.clibase.progress-sink";
}  // namespace

struct ProgressReporter::State {
  ProgressSink sink;
  std::string verb;
  std::string unit;
  int64_t total = 0;
  std::atomic<int64_t> done{0};
  std::chrono::steady_clock::time_point start;
  std::chrono::milliseconds delay{0};
  std::chrono::milliseconds interval{0};

  std::mutex mu;  // serialises writing, shown and stop
  std::condition_variable cv;
  bool shown = false;
  bool stop = false;
  std::once_flag once;
  std::jthread ticker;

  // A reporter dropped without Finish was cut short (a failure, Ctrl-C): its
  // ticker stops and a line that was shown ends as stopped, never as done.
  ~State() {
    std::call_once(once, [this] { End("stopped after"); });
  }

  std::string Line() const {
    return ProgressLine(verb, unit, done.load(), total);
  }

  // Stops the ticker and, when a line was shown, writes it once more with
  // how it ended and the time taken ("done in 2.5s"), then a line end: what
  // is written next starts on a line of its own.
  void End(std::string_view how) {
    {
      std::lock_guard<std::mutex> lock(mu);
      stop = true;
    }
    cv.notify_all();
    if (ticker.joinable()) ticker.join();
    std::lock_guard<std::mutex> lock(mu);
    if (!shown) return;
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Rounded to the nearest 100 ms.
    auto tenths =
        (std::chrono::duration_cast<std::chrono::milliseconds>(elapsed)
             .count() +
         50) /
        100;
    std::string line = Line();
    line += ", ";
    line += how;
    line += " ";
    line +=
        vn::encoding::FormatDuration(std::chrono::milliseconds(tenths * 100));
    if (sink.tty) *sink.w << "\r\x1b[K";
    *sink.w << line << '\n' << std::flush;
    if (sink.tty) NoteTerminalLineEnded();
  }

  void Report() {  // under mu
    shown = true;
    std::string line = Line();
    if (sink.tty) {
      *sink.w << "\r\x1b[K" << line << std::flush;
    } else {
      *sink.w << line << '\n' << std::flush;
    }
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mu);
    if (cv.wait_for(lock, delay, [&] { return stop; })) return;
    Report();
    auto next = std::chrono::steady_clock::now() + interval;
    while (!cv.wait_until(lock, next, [&] { return stop; })) {
      Report();
      // Ticks that could not be delivered in time are dropped.
      auto now = std::chrono::steady_clock::now();
      next += interval;
      if (next <= now) next = now + interval;
    }
  }
};

namespace {
std::atomic<uint64_t> terminal_lines_ended{0};
}  // namespace

void NoteTerminalLineEnded() { terminal_lines_ended.fetch_add(1); }

uint64_t TerminalLinesEnded() { return terminal_lines_ended.load(); }

vn::Context WithProgress(const vn::Context& ctx, std::ostream& w, bool tty) {
  return ctx.WithValue(std::string(kSinkKey), ProgressSink{&w, tty});
}

const ProgressSink* ProgressSinkOf(const vn::Context& ctx) {
  return ctx.ValueAs<ProgressSink>(kSinkKey);
}

std::string ProgressLine(std::string_view verb, std::string_view unit,
                         int64_t done, int64_t total) {
  std::string line(verb);
  if (total <= 0) {
    line += " " + std::to_string(done) + " " + std::string(unit);
    return line;
  }
  int64_t shown = std::min(done, total);
  if (shown < 0) shown = 0;
  int64_t pct =
      static_cast<int64_t>(static_cast<__int128>(shown) * 100 / total);
  line += " " + std::to_string(shown) + "/" + std::to_string(total) + " " +
          std::string(unit) + " (" + std::to_string(pct) + "%)";
  return line;
}

ProgressReporter StartProgressEvery(std::ostream& w, bool tty,
                                    std::string_view verb,
                                    std::string_view unit, int64_t total,
                                    std::chrono::milliseconds delay,
                                    std::chrono::milliseconds interval) {
  ProgressReporter r;
  auto s = std::make_shared<ProgressReporter::State>();
  s->sink = {&w, tty};
  s->verb = std::string(verb);
  s->unit = std::string(unit);
  s->total = total;
  s->start = std::chrono::steady_clock::now();
  s->delay = delay;
  s->interval = interval.count() > 0 ? interval : std::chrono::milliseconds(1);
  // The ticker holds a raw pointer: the state outlives it because Finish (or
  // the last copy's destruction) joins it.
  s->ticker = std::jthread([p = s.get()] { p->Run(); });
  r.state_ = std::move(s);
  return r;
}

ProgressReporter StartProgress(const vn::Context& ctx, std::string_view verb,
                               std::string_view unit, int64_t total) {
  const ProgressSink* sink = ProgressSinkOf(ctx);
  if (sink == nullptr || sink->w == nullptr) return {};
  using std::chrono::milliseconds;
  if (sink->tty) {
    return StartProgressEvery(*sink->w, true, verb, unit, total,
                              milliseconds(1000), milliseconds(200));
  }
  return StartProgressEvery(*sink->w, false, verb, unit, total,
                            milliseconds(2000), milliseconds(5000));
}

void ProgressReporter::Add(int64_t n) const {
  if (state_) state_->done.fetch_add(n, std::memory_order_relaxed);
}

void ProgressReporter::Finish() const {
  if (!state_) return;
  State* s = state_.get();
  std::call_once(s->once, [s] { s->End("done in"); });
}

}  // namespace vn::clibase
