#pragma once

#include <cstdint>

namespace halvorn {

struct RigidBody;

// 1 when the body has barely moved since its rest reference (at least 60 steps old); a
// body that fails one of the motion tests takes a new reference.
int32_t RestReferenceTest(RigidBody& body);

// 1 when the body has its own stack node, two or three supports in use by the last support
// rows, and each still coincides with the body under it; a support that came apart is
// released.
int32_t SupportsInPlace(RigidBody& body);

// Support class of a body under its summed force: 3 three supports around the force line
// (or no net force), 2 two supports with the force line through them, 1 one support under
// the force line, 0 unsupported.
int32_t SupportStable(const RigidBody& body);

}  // namespace halvorn
