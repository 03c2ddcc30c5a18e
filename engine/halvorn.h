#pragma once

// The one header applications include: the simulator, its bodies, geometries and joints,
// the records its callbacks receive, world queries, debug drawing and saved states, and the
// math types and helpers of the public operations.

#include "collision/collision_pass.h"
#include "collision/collision_result.h"
#include "collision/geometry.h"
#include "collision/hull.h"
#include "collision/hull_mass.h"
#include "collision/mesh_triangle.h"
#include "collision/query.h"
#include "collision/sensors.h"
#include "collision/terrain.h"
#include "core/allocator.h"
#include "core/animated_body.h"
#include "core/body_controller.h"
#include "core/debug_draw.h"
#include "core/performance_counter.h"
#include "core/phase_timers.h"
#include "core/rigid_body.h"
#include "core/rollback.h"
#include "core/simulator.h"
#include "dynamics/joint.h"
#include "math/basis.h"
#include "math/mat3.h"
#include "math/quat.h"
#include "math/transform.h"
#include "math/vec3.h"
