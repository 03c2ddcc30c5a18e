#pragma once

// A walk over every list of a simulator that reports the first record which is linked
// inconsistently or refers to a record given back to its pool.

#include <string>

#include "core/simulator.h"

namespace halvorn {
namespace testing {

// Empty when every body, joint, constraint set, support, stack and broadphase list is
// consistent; otherwise a description of the first fault found.
std::string FindInconsistency(const Simulator& sim);

}  // namespace testing
}  // namespace halvorn
