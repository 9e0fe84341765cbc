// `vn mount top` (the processes that use a mount and its fetches in flight),
// `vn mount changes` (the recent changes of its local layer) and
// `vn mount restart`; all three need the mount daemon.
#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <sstream>

#include "cli/internal/cmd/mount/internal.h"
#include "cli/mountd/errors.h"
#include "core/encoding/time.h"
#include "core/strings/strings.h"

namespace vn::cmd::mount {

namespace {

using Json = encoding::Json;

// The keys are what scripts read from the JSON output. It carries more than the text table, which
// leaves out reads, writes, lookups and the time last seen.
Json ProcessJSON(const mountd::ProcessAccessStat& p) {
  return Json{{"pid", p.pid},
              {"process", p.process},
              {"opens", p.opens},
              {"fetches", p.fetches},
              {"cache_hits", p.cache_hits},
              {"fetched_bytes", p.fetched_bytes},
              {"reads", p.reads},
              {"writes", p.writes},
              {"lookups", p.lookups},
              {"errors", p.errors},
              {"last_path", p.last_path},
              {"last_seen", p.last_seen}};
}

Json InFlightJSON(const mountd::InFlightOp& o) {
  return Json{{"id", o.id},         {"pid", o.pid},
              {"process", o.process}, {"op", o.op},
              {"path", o.path},     {"started_at", o.started_at},
              {"duration_ms", o.duration_ms}};
}

Json EventJSON(const mountd::ControlChangeEvent& e) {
  Json j{{"seq", e.seq}};
  auto t = encoding::ParseRFC3339(e.time);
  // Brings a valid time into one form and passes an unreadable one through as it came, so an odd
  // timestamp does not cost the event.
  j["time"] = t ? encoding::FormatRFC3339Nano(*t) : e.time;
  j["op"] = e.op;
  j["path"] = e.path;
  // Left out when empty, so its presence tells a reader that the event has an earlier path.
  if (!e.old_path.empty()) j["old_path"] = e.old_path;
  return j;
}

template <typename T, typename F>
Json ListJSON(const std::vector<T>& items, F f) {
  // Starts as an array, because a default Json value is null and an empty list would then not
  // print as [].
  Json a = Json::array();
  for (const auto& i : items) a.push_back(f(i));
  return a;
}

// Stands in for the daemon client's error when no daemon answers, so the user reads about the
// workspace and what still works on it rather than about a connection.
vn::Error NotMounted(const mountd::Record& rec) {
  return UserErr("not_mounted", rec.mount_path + " is not mounted",
                 std::string(mountd::kNotServedHere) +
                     ", so it is never mounted; vn mount status " +
                     rec.mount_path + " shows its record, and vn status in it "
                     "lists its local edits.");
}

// Keeps an empty value visible as a cell of its own in the tables.
std::string Dash(const std::string& s) { return s.empty() ? "-" : s; }

void WriteTopText(std::ostream& w, const TopOutput& out,
                  std::string_view sort) {
  w << fmt::format("{} ({}) daemon pid {}  sorted by {}\n", out.ref,
                   out.mount_path, out.pid, sort);
  if (out.processes.empty()) {
    w << "no process activity recorded yet\n";
  } else {
    std::vector<std::vector<std::string>> rows{{"PID", "PROCESS", "OPENS",
                                                "FETCHES", "HITS", "BYTES",
                                                "ERRORS", "LAST PATH"}};
    for (const auto& p : out.processes) {
      rows.push_back({std::to_string(p.pid), Dash(p.process),
                      std::to_string(p.opens), std::to_string(p.fetches),
                      std::to_string(p.cache_hits),
                      HumanBytes(p.fetched_bytes), std::to_string(p.errors),
                      Dash(p.last_path)});
    }
    WriteTable(w, rows);
  }
  // The section is dropped entirely when nothing is in flight, while an empty process list gets a
  // line of its own above.
  if (out.in_flight.empty()) return;
  w << fmt::format("\nIn-flight ({}):\n", out.in_flight.size());
  std::vector<std::vector<std::string>> rows{
      {"PID", "PROCESS", "OP", "DURATION", "PATH"}};
  for (const auto& o : out.in_flight) {
    rows.push_back({std::to_string(o.pid), Dash(o.process), o.op,
                    std::to_string(o.duration_ms) + "ms", o.path});
  }
  WriteTable(w, rows);
}

// Takes one snapshot from the daemon. The sort key must already be checked and in lower case, as
// RunMountTop does.
Result<TopOutput> TopSnapshot(clibase::App& app, const Deps& deps,
                              const mountd::Record& rec,
                              std::string_view sort) {
  mountd::ControlRequest req;
  req.op = "top";
  mountd::ControlReply reply;
  if (auto st = CallDaemon(app, deps, rec.id, req, &reply); !st) {
    // Only a missing daemon is reworded; any other failure, such as one the daemon itself reports,
    // goes on unchanged.
    if (st.error().Is(mountd::kErrNoMountDaemon)) {
      return Fail(NotMounted(rec));
    }
    return Fail(st.error());
  }
  TopOutput out;
  out.id = rec.id;
  out.ref = RefLabel(rec);
  out.mount_path = rec.mount_path;
  out.pid = reply.pid;
  out.processes = reply.processes;
  // Ordered here rather than by the daemon: the request does not carry the sort key.
  mountd::SortProcessStats(out.processes, sort);
  out.in_flight = reply.in_flight;
  return out;
}

}  // namespace

const clibase::FieldTable<TopOutput>& TopOutput::JSONFields() {
  using F = clibase::FieldTable<TopOutput>;
  using O = TopOutput;
  // Built once on the first call and shared afterwards. The two lists go through Custom because
  // their elements are converted by the helpers above.
  static const F table{
      F::Always("id", &O::id),
      F::Always("ref", &O::ref),
      F::Always("mount_path", &O::mount_path),
      F::Always("pid", &O::pid),
      F::Custom("processes",
                [](const O& o) { return ListJSON(o.processes, ProcessJSON); }),
      F::Custom("in_flight",
                [](const O& o) { return ListJSON(o.in_flight, InFlightJSON); })};
  return table;
}

const clibase::FieldTable<ChangesOutput>& ChangesOutput::JSONFields() {
  using F = clibase::FieldTable<ChangesOutput>;
  using O = ChangesOutput;
  static const F table{
      F::Always("id", &O::id),
      F::Always("ref", &O::ref),
      F::Always("mount_path", &O::mount_path),
      F::Always("current_seq", &O::current_seq),
      F::Always("truncated", &O::truncated),
      F::Custom("events",
                [](const O& o) { return ListJSON(o.events, EventJSON); })};
  return table;
}

const clibase::FieldTable<RestartOutput>& RestartOutput::JSONFields() {
  using F = clibase::FieldTable<RestartOutput>;
  using O = RestartOutput;
  // Only restarted is present in every output; the other fields disappear when they are empty.
  static const F table{F::Always("restarted", &O::restarted),
                       F::OmitEmpty("old_pid", &O::old_pid),
                       F::OmitEmpty("new_pid", &O::new_pid),
                       F::OmitEmpty("workspaces", &O::workspaces),
                       F::OmitEmpty("message", &O::message)};
  return table;
}

Status RunMountTop(AppPtr app, const Context& ctx, std::string_view target,
                   std::chrono::nanoseconds interval, std::string_view sort,
                   const Deps& deps, const clibase::Options& opts) {
  // Zero is allowed and means a single snapshot. A negative interval would move each deadline into
  // the past, and the loop below would run without a pause.
  if (interval.count() < 0) {
    return Fail(UserErr("invalid_args", "interval must not be negative",
                        "Pass a positive duration such as --interval 1s, or "
                        "omit it for a single snapshot."));
  }
  // Case and surrounding spaces are forgiven: " Bytes " is read as bytes, and a blank value falls
  // back to fetches.
  std::string key = strings::TrimLower(sort);
  if (key.empty()) key = "fetches";
  if (key != "fetches" && key != "bytes" && key != "opens") {
    return Fail(UserErr("invalid_args", "unsupported --sort value " + key,
                        "Use --sort fetches, --sort bytes, or --sort opens."));
  }
  // Looked up once, so a running display stays with this record even if another workspace would
  // match the target later.
  VN_TRY(rec, FindRecord(*app, deps, target));
  if (interval.count() == 0) {
    VN_TRY(out, TopSnapshot(*app, deps, rec, key));
    return clibase::WriteSchemaOutput(app->Stdout(), opts, out, [&]() -> Status {
      WriteTopText(app->Stdout(), out, key);
      return Ok();
    });
  }
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // Declared after the mutex, condition variable and flag its callback refers to, so it is
  // destroyed before them. The callback sets the flag under the lock; otherwise the signal could
  // slip in between the loop's test of the flag and its wait.
  auto reg = ctx.OnDone([&] {
    std::lock_guard g(mu);
    done = true;
    cv.notify_all();
  });
  bool first = true;
  auto next = std::chrono::steady_clock::now();
  while (true) {
    // A failed snapshot ends the display with that error, so a daemon that stops is reported as
    // not mounted.
    VN_TRY(out, TopSnapshot(*app, deps, rec, key));
    // Each snapshot is a complete JSON value followed by a newline. Quiet suppresses the text form
    // only.
    if (opts.JSONOutput()) {
      VN_TRY(j, clibase::ToJSON(out));
      app->Stdout() << encoding::MarshalJSON(j) << "\n" << std::flush;
    } else if (!opts.quiet) {
      if (!first) app->Stdout() << "\n";
      WriteTopText(app->Stdout(), out, key);
      app->Stdout() << std::flush;
    }
    first = false;
    // The deadline advances from the previous deadline, not from the end of the work, so the
    // display does not drift. With an interval of 1s and a snapshot taking 300ms, the wait is
    // about 700ms; after a slow snapshot the wait is shorter or none until the schedule is caught
    // up.
    next += interval;
    std::unique_lock g(mu);
    // True means the context ended, which is the normal way out and no error; a timeout gives
    // false and starts the next round. The daemon call does not receive the context, so a
    // cancellation during a snapshot takes effect only here.
    if (cv.wait_until(g, next, [&] { return done; })) return Ok();
  }
}

Status RunMountChanges(AppPtr app, const Context&, std::string_view target,
                       uint64_t since, const Deps& deps,
                       const clibase::Options& opts) {
  VN_TRY(rec, FindRecord(*app, deps, target));
  mountd::ControlRequest req;
  req.op = "changes";
  // The daemon selects the events after this point; nothing is filtered on this side.
  req.since = since;
  mountd::ControlReply reply;
  // Same rewording as in TopSnapshot: a workspace without a daemon is reported as not mounted.
  if (auto st = CallDaemon(*app, deps, rec.id, req, &reply); !st) {
    if (st.error().Is(mountd::kErrNoMountDaemon)) {
      return Fail(NotMounted(rec));
    }
    return st;
  }
  ChangesOutput out;
  out.id = rec.id;
  out.ref = RefLabel(rec);
  out.mount_path = rec.mount_path;
  out.current_seq = reply.current_seq;
  out.truncated = reply.truncated;
  out.events = reply.events;
  return clibase::WriteSchemaOutput(app->Stdout(), opts, out, [&]() -> Status {
    std::ostream& w = app->Stdout();
    // Printed ahead of the events, and also when there are none, so that an incomplete or empty
    // list is not taken for the full history.
    if (out.truncated) {
      w << fmt::format(
          "note: change journal wrapped since sequence {}; older events were "
          "evicted\n",
          since);
    }
    if (out.events.empty()) {
      w << fmt::format("no changes since sequence {} (current sequence: {})\n",
                       since, out.current_seq);
      return Ok();
    }
    std::vector<std::vector<std::string>> rows{{"SEQ", "TIME", "OP", "PATH"}};
    for (const auto& e : out.events) {
      auto t = encoding::ParseRFC3339(e.time);
      // A zero or unreadable time shows as a dash here, whereas the JSON form keeps the unreadable
      // text.
      std::string time = t && !t->IsZero() ? encoding::FormatRFC3339(*t) : "-";
      // An event with an earlier path shows both in one cell, for example a.txt -> b.txt.
      std::string path =
          e.old_path.empty() ? e.path : e.old_path + " -> " + e.path;
      rows.push_back({std::to_string(e.seq), time, e.op, path});
    }
    WriteTable(w, rows);
    // Gives the user the number to pass as since next time, to continue from this point.
    w << fmt::format("current sequence: {}\n", out.current_seq);
    return Ok();
  });
}

Status RunMountRestart(AppPtr, const Context&, const Deps&,
                       const clibase::Options&) {
  return Fail(mountd::MountUnsupported());
}

}  // namespace vn::cmd::mount
