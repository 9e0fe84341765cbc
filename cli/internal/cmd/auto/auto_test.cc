// The automation package's text rules: durations, summaries, log filters,
// failure excerpts and the offline-daemon notice.
#include "cli/internal/cmd/auto/auto.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <sstream>

#include "cli/internal/cmd/auto/internal.h"
#include "core/encoding/time.h"

namespace vn::cmd::autocmd {
namespace {

using namespace std::chrono_literals;

TEST(Durations, CompactAndCheckRunForms) {
  // The 3600 ms are rounded to 4 s before the split into units, so 3723.6 s reads as 1h02m04s.
  EXPECT_EQ(FormatCompactDuration(1h + 2min + 3600ms), "1h02m04s");
  // 59.6 s rounds up to 60 s and carries into the minute, so 0m60s cannot appear.
  EXPECT_EQ(FormatCompactDuration(59600ms), "1m00s");
  EXPECT_EQ(FormatCompactDuration(250ms), "250ms");
  EXPECT_EQ(FormatCompactDuration(-5s), "0ms");
  // Zero gives empty text here, unlike the compact form. From 1000 ms on, the unit stays seconds,
  // so 61000 ms is 61.0s and not a minute form.
  EXPECT_EQ(FormatCheckRunDuration(0), "");
  EXPECT_EQ(FormatCheckRunDuration(999), "999ms");
  EXPECT_EQ(FormatCheckRunDuration(1000), "1.0s");
  EXPECT_EQ(FormatCheckRunDuration(61000), "61.0s");
  auto now = encoding::ParseRFC3339("2026-01-01T10:00:05Z")->ToSystem();
  // With no end time the run is measured up to now, five seconds after its start, and the dots
  // mark it as still going.
  auto running =
      ComputeRunDuration("2026-01-01T10:00:00Z", "", "", "Running", now);
  EXPECT_EQ(running.first, "5s...");
  EXPECT_EQ(running.second, 5000);
  EXPECT_EQ(
      ComputeRunDuration("", "2026-01-01T10:00:00Z", "", "queued", now).first,
      "");
  // The cs_ prefix goes first, then ten characters are kept, so the prefix alone leaves nothing.
  EXPECT_EQ(DisplayChangesetID("cs_0123456789abcdef"), "0123456789");
  EXPECT_EQ(DisplayChangesetID("abc"), "abc");
  EXPECT_EQ(DisplayChangesetID("cs_"), "");
}

TEST(Summaries, OneLineCutsAt200Bytes) {
  EXPECT_EQ(OneLineSummary("  a\nb \n"), "a b");
  std::string long_text(300, 'x');
  std::string cut = OneLineSummary(long_text);
  // The three dots count toward the limit: 197 of the x characters remain.
  EXPECT_EQ(cut.size(), 200u);
  EXPECT_TRUE(cut.ends_with("..."));
  EXPECT_TRUE(IsFailedCheckStatus(" Failed "));
  EXPECT_TRUE(IsFailedCheckStatus("CANCELED"));
  // Case and outer blanks do not matter, but the spelling does: only the form with one l counts as
  // failed.
  EXPECT_FALSE(IsFailedCheckStatus("cancelled"));
  EXPECT_FALSE(IsFailedCheckStatus("timed_out"));
}

TEST(LogFilters, TailGrepAndExcerpts) {
  EXPECT_EQ(TailLines("a\nb\n", 3), "a\nb\n");
  EXPECT_EQ(TailLines("", 3), "");
  re2::RE2 x("x");
  EXPECT_EQ(GrepLines("a\nx\nb\nc\nd\nx\n", &x, 1), "a\nx\nb\n--\nd\nx\n");
  EXPECT_EQ(GrepLines("a\nx\nb\nc\nd\nx\n", &x, 0), "x\nx\n");
  EXPECT_EQ(GrepLines("a\nb\n", &x, 2), "");
  EXPECT_TRUE(IsCheckFailureMarkerLine("    --- FAIL: TestX"));
  EXPECT_TRUE(IsCheckFailureMarkerLine("ok  --- FAIL: inside"));
  EXPECT_FALSE(IsCheckFailureMarkerLine("FAILED"));

  // A marker far above the end: up to 9 lines from it, stopped by INFO.
  std::string log =
      "start\npanic: boom\n  frame 1\n  frame 2\n2026 INFO next\n";
  // The log now has 45 lines, so the last 30 begin at index 15, well past the panic at index 1.
  for (int i = 0; i < 40; i++) log += "tail " + std::to_string(i) + "\n";
  EXPECT_EQ(ExtractFailureExcerpts(log, 30, 30),
            "panic: boom\n  frame 1\n  frame 2\n");
  // Markers inside the tail: the tail shows them, no excerpts.
  EXPECT_EQ(ExtractFailureExcerpts("a\nFAIL: x\nb\n", 30, 30), "");
}

TEST(DaemonWatch, TellsOncePerOfflinePeriod) {
  auto now = encoding::ParseRFC3339("2026-01-03T12:00:00Z")->ToSystem();
  EXPECT_EQ(LastSeenPhrase("2026-01-03T11:59:30Z", now),
            " (last seen 11:59 UTC)");
  // 59 minutes and 59 seconds: the age is cut down, not rounded up to an hour.
  EXPECT_EQ(LastSeenPhrase("2026-01-03T11:00:01Z", now),
            " (last seen 11:00 UTC, 59m ago)");
  // Exactly 48 hours is where the age turns from hours into days; one minute less, below, still
  // reads 47h.
  EXPECT_EQ(LastSeenPhrase("2026-01-01T12:00:00Z", now),
            " (last seen 2026-01-01 12:00 UTC, 2d ago)");
  EXPECT_EQ(LastSeenPhrase("2026-01-01T12:01:00Z", now),
            " (last seen 2026-01-01 12:01 UTC, 47h ago)");
  EXPECT_EQ(LastSeenPhrase("soon", now), "");

  std::ostringstream out;
  CheckDaemonWatch w(&out, nullptr, nullptr);
  v1::CheckRun r;
  r.set_check_name("lint");
  r.set_status("queued");
  r.set_daemon_id("rn_1");
  r.set_daemon_name("build-1");
  r.set_daemon_last_seen_at("2026-01-03T11:59:30Z");
  std::vector<v1::CheckRun> runs{r};
  w.Note(runs, "lint", now);
  // The second note for the same offline daemon adds no text.
  w.Note(runs, "lint", now);
  EXPECT_EQ(
      out.str(),
      "CI daemon build-1 is offline (last seen 11:59 UTC); \"lint\" starts "
      "when it reconnects (or when the slice names another CI daemon)\n");
  // Seeing the daemon online rearms the notice, so the next offline note prints the second line.
  // The two notes after it are silent: one names another check, and in the other the run is no
  // longer queued.
  runs[0].set_daemon_online(true);
  w.Note(runs, "lint", now);
  runs[0].set_daemon_online(false);
  w.Note(runs, "lint", now);
  w.Note(runs, "other", now);
  runs[0].set_status("running");
  w.Note(runs, "lint", now);
  const std::string text = out.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

}  // namespace
}  // namespace vn::cmd::autocmd
