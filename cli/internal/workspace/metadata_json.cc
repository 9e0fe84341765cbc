// The JSON forms of the workspace's records (its configuration, state and
// conflict records): keys written in declared order, read back with each
// key's type checked.
#include <fmt/format.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cli/internal/workspace/metadata.h"

namespace vn::workspace {
namespace {

using nlohmann::json;

// Gives the same error kind as a failed parse, so ReadJSONFile can wrap both alike; the file's
// path is added there, not here.
Error TypeError(const char* key, const char* want) {
  return Error::New(
      kErrInvalidArgument,
      std::string("json: cannot decode field \"") + key + "\": want " + want);
}

// A missing key leaves *out as it was, while null clears it. Reading into an already filled record
// therefore keeps old values for absent keys, so callers wanting just the stored content pass a
// fresh one.
Status Get(const json& j, const char* key, std::string* out) {
  auto it = j.find(key);
  if (it == j.end()) return Ok();
  if (it->is_null()) {
    out->clear();
  } else if (it->is_string()) {
    *out = it->get<std::string>();
  } else {
    return Fail(TypeError(key, "string"));
  }
  return Ok();
}

Status Get(const json& j, const char* key, int64_t* out) {
  auto it = j.find(key);
  // Null and a missing key both leave *out alone here; a fresh ConflictHunk keeps its 0.
  if (it == j.end() || it->is_null()) return Ok();
  // JsonInt also returns nothing for a non-integer, so testing the type first lets 1.5 and an
  // out-of-range number get different messages.
  if (!it->is_number_integer()) return Fail(TypeError(key, "integer"));
  auto v = JsonInt(*it, std::numeric_limits<int64_t>::min(),
                   std::numeric_limits<int64_t>::max());
  // For example 9223372036854775808, one above the int64 maximum, parses as an unsigned integer
  // and is refused here.
  if (!v) return Fail(TypeError(key, "integer in the int64 range"));
  *out = *v;
  return Ok();
}

Status Get(const json& j, const char* key, std::optional<bool>* out) {
  auto it = j.find(key);
  if (it == j.end()) return Ok();
  // Null means unset, which is kept apart from a stored false.
  if (it->is_null()) {
    out->reset();
  } else if (it->is_boolean()) {
    *out = it->get<bool>();
  } else {
    return Fail(TypeError(key, "boolean"));
  }
  return Ok();
}

Status Get(const json& j, const char* key, std::vector<std::string>* out) {
  auto it = j.find(key);
  if (it == j.end()) return Ok();
  // Clearing first makes the stored list replace the old one instead of adding to it. It happens
  // before the type checks, so after an error the old list is gone: ["a", 3] leaves just "a"
  // behind.
  out->clear();
  if (it->is_null()) return Ok();
  if (!it->is_array()) return Fail(TypeError(key, "list of strings"));
  for (const auto& e : *it) {
    if (!e.is_string()) return Fail(TypeError(key, "list of strings"));
    out->push_back(e.get<std::string>());
  }
  return Ok();
}

Status Get(const json& j, const char* key,
           std::map<std::string, std::string>* out) {
  auto it = j.find(key);
  if (it == j.end()) return Ok();
  out->clear();
  if (it->is_null()) return Ok();
  if (!it->is_object()) return Fail(TypeError(key, "map of strings"));
  for (const auto& [k, v] : it->items()) {
    // One value of another type refuses the whole map; entries copied before it stay in *out.
    if (!v.is_string()) return Fail(TypeError(key, "map of strings"));
    (*out)[k] = v.get<std::string>();
  }
  return Ok();
}

template <typename T>
Status GetList(const json& j, const char* key, std::vector<T>* out) {
  auto it = j.find(key);
  if (it == j.end()) return Ok();
  out->clear();
  if (it->is_null()) return Ok();
  if (!it->is_array()) return Fail(TypeError(key, "list"));
  for (const auto& e : *it) {
    // A new element is made each time round, because FromJson leaves absent fields alone and a
    // reused one would carry values over from its predecessor. A null element is accepted and
    // becomes a default record.
    T v;
    // The error is passed on as it is, so it names the inner field but neither this list nor the
    // element's position.
    VN_CHECK_OK(FromJson(e, &v));
    out->push_back(std::move(v));
  }
  return Ok();
}

// Null passes, so each FromJson tests for it again and returns early, leaving the record
// unchanged.
Status RequireObject(const json& j) {
  if (!j.is_object() && !j.is_null()) {
    return Fail(Error::New(kErrInvalidArgument,
                           "json: cannot decode a non-object into a record"));
  }
  return Ok();
}

// Leaving the key out loses nothing on the way back: a fresh record's string stays empty when the
// key is missing.
void PutIf(encoding::Json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}

encoding::Json StringList(const std::vector<std::string>& v) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  encoding::Json a = encoding::Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

}  // namespace

// Keys appear in the file in the order they are assigned here, so a new key belongs at the place
// its member has in the struct.
encoding::Json ToJson(const UserConfig& v) {
  encoding::Json j = encoding::Json::object();
  j["server_addr"] = v.server_addr;
  j["token"] = v.token;
  j["subject_id"] = v.subject_id;
  if (!v.aliases.empty()) {
    encoding::Json m = encoding::Json::object();
    for (const auto& [k, e] : v.aliases) m[k] = e;
    j["aliases"] = std::move(m);
  }
  PutIf(j, "active_account", v.active_account);
  // The test is whether a value is set, not whether it is true, so an explicit false is written
  // and survives a round trip.
  if (v.attach_conversation) j["attach_conversation"] = *v.attach_conversation;
  PutIf(j, "conversation_mode", v.conversation_mode);
  return j;
}

encoding::Json ToJson(const Config& v) {
  encoding::Json j = encoding::Json::object();
  j["account"] = v.account;
  j["slice"] = v.slice;
  j["slice_id"] = v.slice_id;
  j["definition_hash"] = v.definition_hash;
  // Written even when empty, unlike conversation_id below.
  j["included_paths"] = StringList(v.included_paths);
  j["base_commit_id"] = v.base_commit_id;
  PutIf(j, "conversation_id", v.conversation_id);
  return j;
}

// The first three keys are written even when their values are empty, so a saved state passes
// CheckStoredRecord, which looks for keys and not for values.
encoding::Json ToJson(const State& v) {
  encoding::Json j = encoding::Json::object();
  j["current_changeset_id"] = v.current_changeset_id;
  j["current_patchset_id"] = v.current_patchset_id;
  j["base_commit_id"] = v.base_commit_id;
  PutIf(j, "active_stack_id", v.active_stack_id);
  return j;
}

// The line numbers are written even when 0. An empty side is left out, so on reading it cannot be
// told from one that was never recorded.
encoding::Json ToJson(const ConflictHunk& v) {
  encoding::Json j = encoding::Json::object();
  j["start_line"] = v.start_line;
  j["end_line"] = v.end_line;
  PutIf(j, "base", v.base);
  PutIf(j, "ours", v.ours);
  PutIf(j, "theirs", v.theirs);
  PutIf(j, "symbol", v.symbol);
  return j;
}

encoding::Json ToJson(const Conflict& v) {
  encoding::Json j = encoding::Json::object();
  j["path"] = v.path;
  j["conflict_class"] = v.conflict_class;
  j["old_base_commit_id"] = v.old_base_commit_id;
  j["new_base_commit_id"] = v.new_base_commit_id;
  PutIf(j, "base_fingerprint", v.base_fingerprint);
  PutIf(j, "local_fingerprint", v.local_fingerprint);
  PutIf(j, "remote_fingerprint", v.remote_fingerprint);
  PutIf(j, "base_content_hash", v.base_content_hash);
  PutIf(j, "local_content_hash", v.local_content_hash);
  PutIf(j, "remote_content_hash", v.remote_content_hash);
  // An empty hunk list leaves the key out, and GetList then keeps a fresh record's list empty.
  if (!v.hunks.empty()) {
    encoding::Json a = encoding::Json::array();
    for (const auto& h : v.hunks) a.push_back(ToJson(h));
    j["hunks"] = std::move(a);
  }
  return j;
}

encoding::Json ToJson(const ConflictState& v) {
  encoding::Json j = encoding::Json::object();
  j["old_base_commit_id"] = v.old_base_commit_id;
  j["new_base_commit_id"] = v.new_base_commit_id;
  PutIf(j, "changeset_id", v.changeset_id);
  PutIf(j, "patchset_id", v.patchset_id);
  // Unlike hunks, this list is written even when empty, so a record without conflicts shows
  // "conflicts": [].
  encoding::Json a = encoding::Json::array();
  for (const auto& c : v.conflicts) a.push_back(ToJson(c));
  j["conflicts"] = std::move(a);
  return j;
}

// Fields are filled one after another and the first failure returns, so after an error the record
// may be half filled. No key is required: {} is accepted and changes nothing.
Status FromJson(const json& j, UserConfig* v) {
  VN_CHECK_OK(RequireObject(j));
  if (j.is_null()) return Ok();
  VN_CHECK_OK(Get(j, "server_addr", &v->server_addr));
  VN_CHECK_OK(Get(j, "token", &v->token));
  VN_CHECK_OK(Get(j, "subject_id", &v->subject_id));
  VN_CHECK_OK(Get(j, "aliases", &v->aliases));
  VN_CHECK_OK(Get(j, "active_account", &v->active_account));
  VN_CHECK_OK(Get(j, "attach_conversation", &v->attach_conversation));
  return Get(j, "conversation_mode", &v->conversation_mode);
}

Status FromJson(const json& j, Config* v) {
  VN_CHECK_OK(RequireObject(j));
  if (j.is_null()) return Ok();
  VN_CHECK_OK(Get(j, "account", &v->account));
  VN_CHECK_OK(Get(j, "slice", &v->slice));
  VN_CHECK_OK(Get(j, "slice_id", &v->slice_id));
  VN_CHECK_OK(Get(j, "definition_hash", &v->definition_hash));
  // A binding without this key reads with an empty list in a fresh record, and RelPath then
  // accepts no path.
  VN_CHECK_OK(Get(j, "included_paths", &v->included_paths));
  VN_CHECK_OK(Get(j, "base_commit_id", &v->base_commit_id));
  return Get(j, "conversation_id", &v->conversation_id);
}

// Null succeeds here without touching the record; for a stored file it is CheckStoredRecord that
// refuses it afterwards.
Status FromJson(const json& j, State* v) {
  VN_CHECK_OK(RequireObject(j));
  if (j.is_null()) return Ok();
  VN_CHECK_OK(Get(j, "current_changeset_id", &v->current_changeset_id));
  VN_CHECK_OK(Get(j, "current_patchset_id", &v->current_patchset_id));
  VN_CHECK_OK(Get(j, "base_commit_id", &v->base_commit_id));
  return Get(j, "active_stack_id", &v->active_stack_id);
}

Status FromJson(const json& j, ConflictHunk* v) {
  VN_CHECK_OK(RequireObject(j));
  if (j.is_null()) return Ok();
  VN_CHECK_OK(Get(j, "start_line", &v->start_line));
  VN_CHECK_OK(Get(j, "end_line", &v->end_line));
  VN_CHECK_OK(Get(j, "base", &v->base));
  VN_CHECK_OK(Get(j, "ours", &v->ours));
  VN_CHECK_OK(Get(j, "theirs", &v->theirs));
  return Get(j, "symbol", &v->symbol);
}

Status FromJson(const json& j, Conflict* v) {
  VN_CHECK_OK(RequireObject(j));
  if (j.is_null()) return Ok();
  VN_CHECK_OK(Get(j, "path", &v->path));
  // Taken as free text: an unknown class is kept, not refused.
  VN_CHECK_OK(Get(j, "conflict_class", &v->conflict_class));
  VN_CHECK_OK(Get(j, "old_base_commit_id", &v->old_base_commit_id));
  VN_CHECK_OK(Get(j, "new_base_commit_id", &v->new_base_commit_id));
  VN_CHECK_OK(Get(j, "base_fingerprint", &v->base_fingerprint));
  VN_CHECK_OK(Get(j, "local_fingerprint", &v->local_fingerprint));
  VN_CHECK_OK(Get(j, "remote_fingerprint", &v->remote_fingerprint));
  VN_CHECK_OK(Get(j, "base_content_hash", &v->base_content_hash));
  VN_CHECK_OK(Get(j, "local_content_hash", &v->local_content_hash));
  VN_CHECK_OK(Get(j, "remote_content_hash", &v->remote_content_hash));
  // One hunk that fails to decode fails the conflict, and through the GetList call for "conflicts"
  // the whole ConflictState.
  return GetList(j, "hunks", &v->hunks);
}

// Reads the lists two levels deep: each conflict goes through its own FromJson, which in turn
// reads its hunks.
Status FromJson(const json& j, ConflictState* v) {
  VN_CHECK_OK(RequireObject(j));
  if (j.is_null()) return Ok();
  VN_CHECK_OK(Get(j, "old_base_commit_id", &v->old_base_commit_id));
  VN_CHECK_OK(Get(j, "new_base_commit_id", &v->new_base_commit_id));
  VN_CHECK_OK(Get(j, "changeset_id", &v->changeset_id));
  VN_CHECK_OK(Get(j, "patchset_id", &v->patchset_id));
  return GetList(j, "conflicts", &v->conflicts);
}

namespace {

// Ok when j, an object or null, names at least one of the keys.
Status NamesOneOf(const json& j, std::initializer_list<const char*> keys,
                  const char* what) {
  if (j.is_object()) {
    // Presence of the key is enough, whatever its value: {"base_commit_id": null} passes. Null
    // itself has no keys and falls through to the error.
    for (const char* k : keys)
      if (j.contains(k)) return Ok();
  }
  return Fail(Error::New(
      kErrInvalidArgument,
      fmt::format("json: the record names none of the keys of {}", what)));
}

}  // namespace

// The unnamed pointer just selects the overload and is never read. As a non-template it wins over
// the template in the header that accepts everything. A key newly read by FromJson belongs in this
// list too, or a record holding that key alone would be refused.
Status CheckStoredRecord(const json& j, const State*) {
  return NamesOneOf(j,
                    {"current_changeset_id", "current_patchset_id",
                     "base_commit_id", "active_stack_id"},
                    "a workspace state");
}

// One key suffices: {"slice": "web"} passes, and the other fields of a fresh record stay empty.
Status CheckStoredRecord(const json& j, const Config*) {
  return NamesOneOf(j,
                    {"account", "slice", "slice_id", "definition_hash",
                     "included_paths", "base_commit_id", "conversation_id"},
                    "a slice binding");
}

// An empty list still counts as naming its key, so {"conflicts": []} is accepted.
Status CheckStoredRecord(const json& j, const ConflictState*) {
  return NamesOneOf(j,
                    {"old_base_commit_id", "new_base_commit_id", "conflicts"},
                    "a conflict record");
}

}  // namespace vn::workspace
