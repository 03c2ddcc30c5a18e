#pragma once

#include "math/vec3.h"

namespace halvorn {

// Two unit vectors perpendicular to n and to each other: t1 from the largest component
// of n, t2 = n x t1.
void BasisFromNormal(const Vec3& n, Vec3& t1, Vec3& t2);

// Diagonal of a box's inertia tensor: two thirds of mass times the square of the
// longest edge on every axis, whatever the other two lengths are.
Vec3 BoxInertiaTensor(const Vec3& size, float mass);
Vec3 BoxInertiaTensor(float x, float y, float z, float mass);

}  // namespace halvorn
