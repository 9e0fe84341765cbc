/*
 * Writes checked builds and services as JSON objects with fixed keys, giving durations as bare
 * tick counts in Duration's own unit.
 */
#include "contracts/checks/json.h"

namespace vn::checks {
namespace {

using encoding::Json;

template <typename T>
Json OrNull(const T& v) {
  if (v.empty()) return nullptr;
  return Json(v);
}

}  // namespace

void to_json(Json& j, const Build& b) {
  // Replaces whatever j held, so no earlier key survives.
  j = Json::object();
  j["Context"] = b.context;
  j["Dockerfile"] = b.dockerfile;
  j["Inputs"] = OrNull(b.inputs);
  j["Timeout"] = b.timeout.count();
}

void to_json(Json& j, const Service& s) {
  j = Json::object();
  j["Image"] = s.image;
  j["Env"] = OrNull(s.env);
  j["Ready"] = s.ready;
  j["ReadyTimeout"] = s.ready_timeout.count();
  j["Memory"] = s.memory;
}

}  // namespace vn::checks
