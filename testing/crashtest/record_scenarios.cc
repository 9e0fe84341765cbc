// The crash test's scenarios of the commands whose records outlive a cut:
// vn create --submit, whose create journal owes the submit from the moment
// the state names the new changeset until the submit is made, so that the
// rerun submits that changeset once instead of finding nothing to create.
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
  return out;
}

}  // namespace vn::crashtest
