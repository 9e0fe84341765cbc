// The languages of the corpus check: one Profile per language, each defined in
// its own <language>_profile.cc and listed in profiles.cc.
#ifndef VN_TESTING_MERGECORPUS_PROFILES_H_
#define VN_TESTING_MERGECORPUS_PROFILES_H_

#include <span>
#include <string_view>

#include "testing/mergecorpus/corpus.h"

namespace vn::mergecorpus {

std::span<const Profile* const> Profiles();
// The profile of that name, or null.
const Profile* FindProfile(std::string_view name);

}  // namespace vn::mergecorpus

#endif  // VN_TESTING_MERGECORPUS_PROFILES_H_
