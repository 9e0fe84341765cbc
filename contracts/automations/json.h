// The JSON forms of the automation records: keys in declared order, map keys
// sorted, durations as integer nanoseconds, and empty values left out except
// for the keys every record always writes (an automation's on, concurrency,
// timeout and action; an action's kind; a step's id and action; ...). The file
// record and a problem report have no key names of their own and are written
// with their field names.
#ifndef VN_CONTRACTS_AUTOMATIONS_JSON_H_
#define VN_CONTRACTS_AUTOMATIONS_JSON_H_

#include "contracts/automations/model.h"
#include "core/encoding/json.h"

namespace vn::automations {

void to_json(encoding::Json& j, const BashCacheSpec& c);
void to_json(encoding::Json& j, const InputSpec& in);
void to_json(encoding::Json& j, const ManualPolicy& m);
void to_json(encoding::Json& j, const BashAction& b);
void to_json(encoding::Json& j, const HTTPAction& h);
void to_json(encoding::Json& j, const UsesAction& u);
void to_json(encoding::Json& j, const Action& a);
void to_json(encoding::Json& j, const StepSpec& s);
void to_json(encoding::Json& j, const Automation& a);
void to_json(encoding::Json& j, const Defaults& d);
void to_json(encoding::Json& j, const File& f);
void to_json(encoding::Json& j, const AutomationProblem& p);

}  // namespace vn::automations

#endif  // VN_CONTRACTS_AUTOMATIONS_JSON_H_
