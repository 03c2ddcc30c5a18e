#pragma once

namespace halvorn {

struct Body;
struct Simulator;

// Gives a body's own records back: geometries, sensors and controllers to their pools, out of
// the broadphase and its constraint set, off its list and back to its pool. References from
// other records (joints, supports, sensor hits) are the caller's to clear first.
void ReleaseBodyRecords(Simulator& sim, Body& body);

}  // namespace halvorn
