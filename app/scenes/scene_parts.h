#pragma once

// Bodies that both demo scenes build the same way.

#include "math/vec3.h"

namespace halvorn {

struct AnimatedBody;
struct SceneStore;

// A fixed box of full edge lengths `size` centred at `position`; none when the store is full.
AnimatedBody* AddFixedBox(SceneStore& store, const Vec3& size, const Vec3& position);

}  // namespace halvorn
