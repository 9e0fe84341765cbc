// The crash test's scenarios of the commands whose records outlive a cut:
// vn create --submit, whose create journal owes the submit from the moment
// the state names the new changeset until the submit is made, so that the
// rerun submits that changeset once instead of finding nothing to create;
// vn submit of the workspace's changeset; and vn up and vn down, the moves
// along a tree whose switch journal the rerun finishes.
#include "testing/crashtest/world.h"

namespace vn::crashtest {

std::vector<Scenario> RecordScenarios() {
  std::vector<Scenario> out;
  out.push_back(
      {"create-submit", [](World& w, const Tree& t) -> Result<Prepared> {
         VN_CHECK_OK(w.Init());
         w.Edit(Pick(t, 40, 1), "local edit\n");
         w.EditKinds(t, 3);
         return Prepared{{"create", "--submit", "-m", "crash", "--json"}};
       }});
  out.push_back({"submit", [](World& w, const Tree& t) -> Result<Prepared> {
                   VN_CHECK_OK(w.Init());
                   w.Edit(Pick(t, 40, 1), "to submit\n");
                   VN_TRY(a, w.Create("to submit"));
                   (void)a;
                   return Prepared{{"submit", "--no-watch"}};
                 }});
  out.push_back({"down", [](World& w, const Tree& t) -> Result<Prepared> {
                   VN_TRY(ids, ThreeChangesets(w, t));
                   (void)ids;
                   return Prepared{{"down"}};
                 }});
  out.push_back({"up", [](World& w, const Tree& t) -> Result<Prepared> {
                   VN_TRY(ids, ThreeChangesets(w, t));
                   VN_TRY(sw, w.Must({"switch", ids[0]}));
                   (void)sw;
                   return Prepared{{"up"}};
                 }});
  return out;
}

}  // namespace vn::crashtest
