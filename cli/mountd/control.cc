/*
 * Converts control requests and replies to JSON and back, picks and checks the runtime folder, and
 * carries out one exchange with a mount daemon over its unix socket. A call starts in CallDaemon,
 * which checks the id and builds the socket path, then CallUnixControl checks the folder, dials,
 * checks the peer, writes one line and reads one JSON value for the reply decoder. No state is
 * kept between calls: each opens and closes its own connection. The daemon entry points at the end
 * only return an error.
 */
#include "cli/mountd/control.h"

#include <algorithm>
#include <cstdio>

#include "cli/mountd/errors.h"
#include "core/encoding/json.h"
#include "core/objectid/objectid.h"
#include "core/paths/paths.h"
#include "platform/fs.h"
#include "rpc/wire.h"

namespace vn::mountd {
using encoding::Json;

namespace {

// Writes to out only when the key is present and not null, so a missing field keeps the default
// the caller's record was built with. A value of the wrong type throws a nlohmann exception, which
// the two decoders turn into an error.
template <typename T>
void Get(const nlohmann::json& j, const char* key, T* out) {
  auto it = j.find(key);
  if (it != j.end() && !it->is_null()) *out = it->get<T>();
}

// The capitalised keys are the wire form and must match those in BaseEntryFromJSON letter for
// letter.
Json BaseEntryJSON(const lazyfs::BaseEntry& e) {
  Json j = Json::object();
  j["Path"] = e.path;
  j["Kind"] = static_cast<int>(e.kind);
  j["Mode"] = e.mode;
  j["Size"] = e.size;
  j["ContentHash"] = e.content_hash;
  j["Target"] = e.target;
  return j;
}

lazyfs::BaseEntry BaseEntryFromJSON(const nlohmann::json& j) {
  lazyfs::BaseEntry e;
  Get(j, "Path", &e.path);
  // The kind travels as a plain number, so it is read into an int and then cast; a missing key
  // gives the kind with value 0.
  int kind = 0;
  Get(j, "Kind", &kind);
  e.kind = static_cast<lazyfs::Kind>(kind);
  Get(j, "Mode", &e.mode);
  Get(j, "Size", &e.size);
  Get(j, "ContentHash", &e.content_hash);
  Get(j, "Target", &e.target);
  return e;
}

// Serves both directions: the expected edits of a request and the edits of a reply. Keys it does
// not know are ignored.
lazyfs::Edit EditFromJSON(const nlohmann::json& j) {
  lazyfs::Edit e;
  Get(j, "Op", &e.op);
  Get(j, "Path", &e.path);
  Get(j, "ContentHash", &e.content_hash);
  Get(j, "Mode", &e.mode);
  Get(j, "LocalPath", &e.local_path);
  return e;
}

}  // namespace

// Writes all five keys even when a value is empty, unlike the request and reply records around it,
// which leave out most empty fields.
Json EditJSON(const lazyfs::Edit& e) {
  Json j = Json::object();
  j["Op"] = e.op;
  j["Path"] = e.path;
  j["ContentHash"] = e.content_hash;
  j["Mode"] = e.mode;
  j["LocalPath"] = e.local_path;
  return j;
}

// The values are given by position, so their order must follow the fields of lazyfs::MergeResult.
// The text in ours is not handed on.
lazyfs::MergeResult Resolution::Result() const {
  return lazyfs::MergeResult{keep, theirs, del, conflict, content, mode};
}

// Apart from op, a field is written only when it differs from its default, so a bare status
// request is just {"op":"status"}. This loses nothing, because the decoder starts from the same
// defaults.
Json ControlRequestJSON(const ControlRequest& r) {
  Json j = Json::object();
  j["op"] = r.op;
  if (!r.paths.empty()) j["paths"] = r.paths;
  if (!r.commit.empty()) j["commit"] = r.commit;
  if (!r.resolutions.empty()) {
    Json m = Json::object();
    for (const auto& [p, res] : r.resolutions) {
      Json o = Json::object();
      // Written even when empty, while the flags, the content and the mode appear only when set.
      o["ours"] = res.ours;
      if (res.keep) o["keep"] = true;
      if (res.theirs) o["theirs"] = true;
      if (res.del) o["delete"] = true;
      // The content may hold any bytes, which a JSON string cannot carry, so it goes out as
      // Base64: "hi" becomes "aGk=".
      if (!res.content.empty())
        o["content"] = rpc::wire::Base64Encode(res.content);
      if (res.mode != 0) o["mode"] = res.mode;
      if (res.conflict) o["conflict"] = true;
      m[p] = std::move(o);
    }
    j["resolutions"] = std::move(m);
  }
  if (!r.diff.empty()) {
    Json m = Json::object();
    // A path without an entry is sent as null and not dropped, so the receiver can tell it from a
    // path the diff does not mention.
    for (const auto& [p, e] : r.diff)
      m[p] = e ? BaseEntryJSON(*e) : Json(nullptr);
    j["diff"] = std::move(m);
  }
  if (!r.keep.empty()) j["keep"] = r.keep;
  if (!r.expect.empty()) {
    Json list = Json::array();
    for (const auto& e : r.expect) list.push_back(EditJSON(e));
    j["expect"] = std::move(list);
  }
  if (r.since != 0) j["since"] = r.since;
  if (r.redirect) j["redirect"] = RedirectJSON(*r.redirect);
  return j;
}

// The reverse of ControlRequestJSON. A resolutions, diff, expect or redirect value of another JSON
// kind is passed over as if absent, but a wrong type in a field read through Get fails the whole
// request.
Result<ControlRequest> ControlRequestFromJSON(const nlohmann::json& j) {
  try {
    ControlRequest r;
    Get(j, "op", &r.op);
    Get(j, "paths", &r.paths);
    Get(j, "commit", &r.commit);
    if (auto it = j.find("resolutions"); it != j.end() && it->is_object()) {
      for (auto e = it->begin(); e != it->end(); ++e) {
        Resolution res;
        Get(*e, "ours", &res.ours);
        Get(*e, "keep", &res.keep);
        Get(*e, "theirs", &res.theirs);
        Get(*e, "delete", &res.del);
        std::string content;
        Get(*e, "content", &content);
        res.content = rpc::wire::Base64Decode(content).value_or("");
        Get(*e, "mode", &res.mode);
        Get(*e, "conflict", &res.conflict);
        r.resolutions[e.key()] = std::move(res);
      }
    }
    if (auto it = j.find("diff"); it != j.end() && it->is_object()) {
      for (auto e = it->begin(); e != it->end(); ++e) {
        // A null keeps its key in the map with no entry behind it, matching what the encoder
        // writes for such a path.
        r.diff[e.key()] =
            e->is_null()
                ? std::nullopt
                : std::optional<lazyfs::BaseEntry>(BaseEntryFromJSON(*e));
      }
    }
    Get(j, "keep", &r.keep);
    if (auto it = j.find("expect"); it != j.end() && it->is_array()) {
      for (const auto& e : *it) r.expect.push_back(EditFromJSON(e));
    }
    Get(j, "since", &r.since);
    if (auto it = j.find("redirect"); it != j.end() && it->is_object()) {
      r.redirect = RedirectFromJSON(*it);
    }
    return r;
  } catch (const nlohmann::json::exception& e) {
    // Any field read above may throw. The record is local to the try block, so a failure hands out
    // the message alone and no half-filled request.
    return Fail(std::string("decode control request: ") + e.what());
  }
}

// The pid, the mount time and the access counters are written even at zero; texts, lists, changed,
// current_seq and truncated appear only when they hold something.
Json ControlReplyJSON(const ControlReply& r) {
  Json j = Json::object();
  j["pid"] = r.pid;
  if (!r.backend.empty()) j["backend"] = r.backend;
  j["mounted_at"] = r.mounted_at;
  j["opens"] = r.opens;
  j["fetches"] = r.fetches;
  j["fetched_files"] = r.fetched_files;
  j["fetched_bytes"] = r.fetched_bytes;
  j["errors"] = r.errors;
  if (!r.last_error.empty()) j["last_error"] = r.last_error;
  if (!r.edits.empty()) {
    Json list = Json::array();
    for (const auto& e : r.edits) list.push_back(EditJSON(e));
    j["edits"] = std::move(list);
  }
  if (!r.base_commit.empty()) j["base_commit"] = r.base_commit;
  if (!r.base_files.empty()) {
    Json m = Json::object();
    for (const auto& [k, f] : r.base_files) {
      m[k] = Json{{"path", f.path},
                  {"rel_path", f.rel_path},
                  {"content_hash", f.content_hash},
                  {"mode", f.mode},
                  {"size", f.size}};
    }
    j["base_files"] = std::move(m);
  }
  if (!r.base_files_digest.empty())
    j["base_files_digest"] = r.base_files_digest;
  if (!r.conflicts.empty()) j["conflicts"] = r.conflicts;
  if (r.changed != 0) j["changed"] = r.changed;
  if (r.current_seq != 0) j["current_seq"] = r.current_seq;
  if (r.truncated) j["truncated"] = true;
  if (!r.events.empty()) {
    Json list = Json::array();
    for (const auto& e : r.events) {
      Json o{{"seq", e.seq}, {"time", e.time}, {"op", e.op}, {"path", e.path}};
      if (!e.old_path.empty()) o["old_path"] = e.old_path;
      list.push_back(std::move(o));
    }
    j["events"] = std::move(list);
  }
  if (!r.redirects.empty()) {
    Json list = Json::array();
    for (const auto& s : r.redirects) {
      Json o{{"path", s.path}, {"type", s.type}};
      if (!s.effective_type.empty()) o["effective_type"] = s.effective_type;
      o["target"] = s.target;
      o["state"] = s.state;
      if (!s.error.empty()) o["error"] = s.error;
      list.push_back(std::move(o));
    }
    j["redirects"] = std::move(list);
  }
  if (!r.error.empty()) j["error"] = r.error;
  return j;
}

Result<ControlReply> ControlReplyFromJSON(const nlohmann::json& j) {
  // nlohmann finds no key in an array or a number, so without this check a reply of [1] would
  // decode to an empty record without an error, and CallDaemon would report success.
  if (!j.is_object()) return Fail("decode control reply: not a JSON object");
  try {
    ControlReply r;
    Get(j, "pid", &r.pid);
    Get(j, "backend", &r.backend);
    Get(j, "mounted_at", &r.mounted_at);
    Get(j, "opens", &r.opens);
    Get(j, "fetches", &r.fetches);
    Get(j, "fetched_files", &r.fetched_files);
    Get(j, "fetched_bytes", &r.fetched_bytes);
    Get(j, "errors", &r.errors);
    Get(j, "last_error", &r.last_error);
    if (auto it = j.find("edits"); it != j.end() && it->is_array()) {
      for (const auto& e : *it) r.edits.push_back(EditFromJSON(e));
    }
    Get(j, "base_commit", &r.base_commit);
    if (auto it = j.find("base_files"); it != j.end() && it->is_object()) {
      for (auto e = it->begin(); e != it->end(); ++e) {
        BaseFile f;
        Get(*e, "path", &f.path);
        Get(*e, "rel_path", &f.rel_path);
        Get(*e, "content_hash", &f.content_hash);
        Get(*e, "mode", &f.mode);
        Get(*e, "size", &f.size);
        r.base_files[e.key()] = std::move(f);
      }
    }
    Get(j, "base_files_digest", &r.base_files_digest);
    Get(j, "conflicts", &r.conflicts);
    Get(j, "changed", &r.changed);
    if (auto it = j.find("processes"); it != j.end() && it->is_array()) {
      for (const auto& p : *it) {
        // A fresh record for each element, so a key missing from one entry falls back to its
        // default and not to the value of the entry before. The lists below do the same.
        ProcessAccessStat s;
        Get(p, "pid", &s.pid);
        Get(p, "process", &s.process);
        Get(p, "opens", &s.opens);
        Get(p, "fetches", &s.fetches);
        Get(p, "cache_hits", &s.cache_hits);
        Get(p, "fetched_bytes", &s.fetched_bytes);
        Get(p, "reads", &s.reads);
        Get(p, "writes", &s.writes);
        Get(p, "lookups", &s.lookups);
        Get(p, "errors", &s.errors);
        Get(p, "last_path", &s.last_path);
        Get(p, "last_seen", &s.last_seen);
        r.processes.push_back(std::move(s));
      }
    }
    if (auto it = j.find("in_flight"); it != j.end() && it->is_array()) {
      for (const auto& p : *it) {
        InFlightOp o;
        Get(p, "id", &o.id);
        Get(p, "pid", &o.pid);
        Get(p, "process", &o.process);
        Get(p, "op", &o.op);
        Get(p, "path", &o.path);
        Get(p, "started_at", &o.started_at);
        Get(p, "duration_ms", &o.duration_ms);
        r.in_flight.push_back(std::move(o));
      }
    }
    Get(j, "current_seq", &r.current_seq);
    Get(j, "truncated", &r.truncated);
    if (auto it = j.find("events"); it != j.end() && it->is_array()) {
      for (const auto& p : *it) {
        ControlChangeEvent e;
        Get(p, "seq", &e.seq);
        Get(p, "time", &e.time);
        Get(p, "op", &e.op);
        Get(p, "path", &e.path);
        Get(p, "old_path", &e.old_path);
        r.events.push_back(std::move(e));
      }
    }
    if (auto it = j.find("redirects"); it != j.end() && it->is_array()) {
      for (const auto& p : *it) {
        RedirectStatus s;
        Get(p, "path", &s.path);
        Get(p, "type", &s.type);
        Get(p, "effective_type", &s.effective_type);
        Get(p, "target", &s.target);
        Get(p, "state", &s.state);
        Get(p, "error", &s.error);
        r.redirects.push_back(std::move(s));
      }
    }
    // An error text does not make decoding fail. CallDaemon turns it into an error later, which
    // keeps the other fields of the reply usable.
    Get(j, "error", &r.error);
    return r;
  } catch (const nlohmann::json::exception& e) {
    return Fail(std::string("decode control reply: ") + e.what());
  }
}

// Returns the first folder that fits and neither creates nor inspects it; VerifyRuntimeDir does
// the inspecting at the start of each call.
std::string RuntimeDir(
    const std::string& home_override, const std::string& home,
    const std::map<std::string, std::string>& env,
    const std::function<std::string(const std::string&)>& getenv) {
  // Only an absolute folder counts: a relative one would name a different
  // socket in every working directory.
  if (auto it = env.find("XDG_RUNTIME_DIR");
      it != env.end() && it->second.starts_with('/')) {
    return paths::Clean(it->second);
  }
  // With a home override the process's own value is skipped, so such a run does not share the
  // user's usual runtime folder. The getenv test matters because calling an empty std::function
  // throws.
  if (home_override.empty() && getenv) {
    std::string v = getenv("XDG_RUNTIME_DIR");
    if (v.starts_with('/')) return paths::Clean(v);
  }
  if (!home.empty()) {
    std::string p = platform::Join(home, ".vornwell/run");
    // A unix socket address has little room for its path: 108 bytes on Linux, 104 on macOS.
    // ControlPath adds "/vn-mount-", the id and ".sock", which is 31 bytes for a 16-character id.
    // A folder of 72 bytes thus gives 103, plus the closing zero byte.
    if (p.size() <= 72) return p;
  }
  std::string tmp = "/tmp";
  // A relative TMPDIR in the overrides does not end the search: the process's value is tried next,
  // and /tmp stays when neither is absolute. A home override makes no difference to this step.
  if (auto it = env.find("TMPDIR"); it != env.end() && it->second.starts_with('/')) {
    tmp = it->second;
  } else if (getenv && getenv("TMPDIR").starts_with('/')) {
    tmp = getenv("TMPDIR");
  }
  // The uid keeps users who share one temporary folder apart.
  std::string name = "vornwell-" + std::to_string(platform::CurrentUID());
  if (!home_override.empty()) {
    // Skips the seven characters of the "sha256:" prefix and takes the first eight hex digits, so
    // runs with different home overrides get different folder names and the same override gets the
    // same one again.
    name += "-" + objectid::RawContentHash(home_override).substr(7, 8);
  }
  return platform::Join(tmp, name);
}

Status VerifyRuntimeDir(const std::string& dir) {
  // Lstat does not follow a symbolic link, so a link to a directory fails the next check instead
  // of being judged by its target.
  VN_TRY(st, platform::Lstat(dir));
  if (!st.IsDir()) {
    return Fail("mount runtime directory " + dir + " is not a real directory");
  }
  if (st.Perm() != 0700) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", st.Perm());
    return Fail("mount runtime directory " + dir + " has unsafe mode " + mode +
                " (want 0700)");
  }
  // A private folder of another user would let that user answer our calls.
  if (st.uid != platform::CurrentUID()) {
    return Fail("mount runtime directory " + dir + " is owned by uid " +
                std::to_string(st.uid) + ", not " +
                std::to_string(platform::CurrentUID()));
  }
  return Ok();
}

// Accepts only a peer with exactly this process's uid, so an ordinary user's call is refused even
// by a daemon that runs as root.
Status VerifyPeerUID(const platform::UnixConn& conn) {
  VN_TRY(uid, conn.PeerUID());
  const uid_t self = platform::CurrentUID();
  if (uid != self) {
    return Fail("rejected unix socket peer uid " + std::to_string(uid) +
                " (expected " + std::to_string(self) + ")");
  }
  return Ok();
}

// An id that does not pass IsValidID stays out of the path and gives one fixed name, so this
// function needs no error result. CallDaemon reports a bad id before it asks for the path.
std::string ControlPath(const std::string& dir, std::string_view id) {
  return platform::Join(dir, IsValidID(id)
                                 ? "vn-mount-" + std::string(id) + ".sock"
                                 : std::string("vn-mount-_invalid.sock"));
}

Result<ControlReply> CallUnixControl(const std::string& path,
                                     std::chrono::milliseconds limit,
                                     const ControlRequest& req,
                                     ControlReply* partial) {
  // Marks every failure before the request is sent as kErrNoMountDaemon, with the cause in the
  // text. Later failures keep their own kind, so a caller can tell an absent daemon from one that
  // was reached but did not answer properly.
  auto no_daemon = [](const vn::Error& cause) {
    return vn::Error::New(
        kErrNoMountDaemon,
        std::string(kErrNoMountDaemon.name) + ": " + cause.Text());
  };
  if (auto st = VerifyRuntimeDir(platform::Dir(path)); !st)
    return Fail(no_daemon(st.error()));
  auto conn = platform::DialUnix(path, std::chrono::seconds(2));
  if (!conn) return Fail(no_daemon(conn.error()));
  // Comes before the write, so a process of another user does not get to see the request.
  if (auto st = VerifyPeerUID(*conn); !st) {
    (void)conn->Close();
    return Fail(no_daemon(st.error()));
  }
  // One fixed point in time for the write and all reads together; a reply that trickles in does
  // not earn more time. Dialling has its own two seconds before this.
  conn->SetDeadline(std::chrono::steady_clock::now() + limit);
  std::string line = encoding::MarshalJSON(ControlRequestJSON(req)) + "\n";
  if (auto st = conn->WriteAll(line); !st) {
    (void)conn->Close();
    return Fail(st.error());
  }
  // One JSON value: read until the bytes so far parse as a whole value.
  std::string buf;
  char chunk[4096];
  while (true) {
    auto n = conn->Read(chunk, sizeof chunk);
    if (!n) {
      (void)conn->Close();
      return Fail(n.error());
    }
    if (*n > 0) buf.append(chunk, *n);
    // A cut-off object is not valid JSON, so the loop reads on until the closing brace has come,
    // however the bytes are split. A read of 0 means the peer has closed, and whatever arrived
    // goes to the parser, which rejects an empty or partial reply.
    if (nlohmann::json::accept(buf) || *n == 0) break;
  }
  (void)conn->Close();
  auto j = encoding::ParseJSONAs<nlohmann::json>(buf);
  if (!j) return Fail("decode control reply: " + j.error().Text());
  auto reply = ControlReplyFromJSON(*j);
  // Filled only from a reply that decoded; on a failure the caller's record is left as it was.
  if (reply && partial != nullptr) *partial = *reply;
  return reply;
}

// Clears *reply first, so after a bad id or a failed exchange the caller finds an empty record and
// not the answer to an earlier call. The pointer must not be null.
Status CallDaemon(const std::string& dir, std::string_view id,
                  const ControlRequest& req, ControlReply* reply) {
  *reply = ControlReply{};
  VN_CHECK_OK(ValidateID(id));
  auto r = CallUnixControl(ControlPath(dir, id), std::chrono::seconds(300), req,
                           reply);
  if (!r) return Fail(r.error());
  *reply = *r;
  // By now *reply is filled, so the pid and counters sent along with an error still reach the
  // caller.
  if (!r->error.empty()) return Fail(r->error);
  return Ok();
}

// Reduces a mode to one of three values. The link test must come first, since a link's 0120777
// also has execute bits. After that one execute bit is enough: 0100700 becomes 0100755, while
// 0100664 becomes 0100644.
uint32_t NormalizeSnapshotMode(uint32_t mode) {
  if ((mode & 0170000) == 0120000) return 0120000;
  if ((mode & 0111) != 0) return 0100755;
  return 0100644;
}

// A deletion is known by its op alone, whatever hash or mode the edit carries. Other edits give
// "hash:mode" with the reduced mode, so going from 0644 to 0664 keeps "h:100644", while an added
// execute bit changes it to "h:100755".
std::string EditFingerprint(const lazyfs::Edit& e) {
  if (e.op == "delete") return "delete";
  char oct[16];
  std::snprintf(oct, sizeof oct, "%o", NormalizeSnapshotMode(e.mode));
  return e.content_hash + ":" + oct;
}

// Puts the largest counters first. A key other than "bytes" or "opens", the empty one included,
// ranks by fetches.
void SortProcessStats(std::vector<ProcessAccessStat>& stats,
                      std::string_view key) {
  auto primary = [key](const ProcessAccessStat& s) {
    if (key == "bytes") return s.fetched_bytes;
    if (key == "opens") return s.opens;
    return s.fetches;
  };
  std::sort(stats.begin(), stats.end(),
            [&](const ProcessAccessStat& a, const ProcessAccessStat& b) {
              // Tuples compare from left to right, so the later counters matter only on a tie. The
              // chosen counter appears a second time further on, which cannot change the order.
              auto ka = std::make_tuple(primary(a), a.fetches, a.fetched_bytes,
                                        a.opens, a.cache_hits);
              auto kb = std::make_tuple(primary(b), b.fetches, b.fetched_bytes,
                                        b.opens, b.cache_hits);
              if (ka != kb) return ka > kb;
              // The lower pid wins when all counters are equal. std::sort does not keep the order
              // of equal elements, so without this the listing could vary.
              return a.pid < b.pid;
            });
}

Status ServeMount() { return Fail(MountUnsupported()); }
Status RunSupervisor() { return Fail(MountUnsupported()); }
Status RunSupervisorWithTakeover() { return Fail(MountUnsupported()); }
Status AttachViaSupervisor() { return Fail(MountUnsupported()); }
Status RestartSupervisor() { return Fail(MountUnsupported()); }

}  // namespace vn::mountd
