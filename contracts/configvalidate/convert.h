// Parsed configuration records as messages of vornwell.config.v1. Pure copies:
// no defaults beyond the record's own values, lists and maps copied.
#ifndef VN_CONTRACTS_CONFIGVALIDATE_CONVERT_H_
#define VN_CONTRACTS_CONFIGVALIDATE_CONVERT_H_

#include "contracts/agentconfig/agentconfig.h"
#include "contracts/automations/model.h"
#include "contracts/hooks/hooks.h"
#include "contracts/mergerules/mergerules.h"
#include "contracts/owners/owners.h"
#include "contracts/slicemanifest/slicemanifest.h"
#include "proto/config/v1/agent.pb.h"
#include "proto/config/v1/automations.pb.h"
#include "proto/config/v1/hooks.pb.h"
#include "proto/config/v1/merge.pb.h"
#include "proto/config/v1/owners.pb.h"
#include "proto/config/v1/slice.pb.h"

namespace vn::configvalidate {

namespace cfgpb = ::vornwell::config::v1;

// Each converter takes its parsed record by const reference and returns a newly built message by
// value, so the caller owns the result and the record is not modified. The return type is the bare
// message and not a Result, so a caller gets no error to check.
cfgpb::AutomationsFile AutomationsToProto(const automations::File& f);
// Takes one automation, where the other converters declared here take a whole parsed File.
cfgpb::Automation AutomationToProto(const automations::Automation& a);
cfgpb::OwnersFile OwnersToProto(const owners::File& f);
cfgpb::MergeFile MergeToProto(const mergerules::File& f);
cfgpb::HooksFile HooksToProto(const hooks::File& f);
cfgpb::AgentFile AgentToProto(const agentconfig::File& f);
cfgpb::SliceManifestFile SliceManifestToProto(const slicemanifest::File& f);

}  // namespace vn::configvalidate

#endif  // VN_CONTRACTS_CONFIGVALIDATE_CONVERT_H_
