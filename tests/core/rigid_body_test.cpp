/*
 * Checks what a rigid body holds when fresh, how its setters accept or refuse values, and how
 * geometries are attached, walked and split off. Most tests build a small World, act on a body
 * through its methods and then read its fields directly. The setter tests follow one rule: a
 * refused value leaves one log message, no changed state and a resting body still at rest, while
 * accepted positions and velocities wake the body and renew its rest reference. The split tests
 * move a geometry record from one body to another and check the links on both sides.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "dynamics/constraint_set.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::LogCapture;
using testing::World;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Compares exactly, without tolerance, so it suits matrices that were assigned rather than
// computed.
void ExpectIdentity(const Mat3& m) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(m.At(r, c), r == c ? 1.0f : 0.0f);
  }
}

TEST(RigidBody, FreshBodyDefaults) {
  World world;
  RigidBody* b = world.sim->CreateRigidBody();
  const Vec3 p = b->GetPosition();
  EXPECT_EQ(p.x, 0.0f);
  EXPECT_EQ(p.y, 0.0f);
  EXPECT_EQ(p.z, 0.0f);
  EXPECT_EQ(p.w, 1.0f);
  ExpectIdentity(b->GetRotation());
  ExpectIdentity(b->invInertia);
  EXPECT_EQ(b->mass, 1.0f);
  EXPECT_EQ(b->invMass, 1.0f);
  // A fresh body has a zero tensor beside an identity inverse, so the two are not inverses of each
  // other until SetInertiaTensor accepts a value. The tensor test relies on this pair for its
  // refused rows.
  EXPECT_EQ(b->inertia.At(0, 0), 0.0f);
  EXPECT_EQ(b->GetGeometryCount(), 0);
  b->RewindGeometry();
  EXPECT_EQ(b->NextGeometry(), nullptr);
  EXPECT_EQ(b->restState, kActive);
  EXPECT_EQ(b->gravityEnabled, 1);
  EXPECT_EQ(b->collidable, 1);
  EXPECT_EQ(b->collideInSet, 0);
  EXPECT_EQ(b->restDisplacementThreshold, 0.2f);
  EXPECT_EQ(b->state.orientation.w, 1.0f);
  EXPECT_EQ(b->geometry.bound.HalfExtents().x, 0.5f) << "unit-cube bound";
  EXPECT_EQ(b->constraintSet, nullptr);
  EXPECT_EQ(b->broadphaseEntry, nullptr);
}

TEST(RigidBody, GeometriesIterateInOrderOfAddition) {
  World world;
  // The casts give the braced list a single element type, so the same checks run on a rigid and an
  // animated body.
  for (Body* b : {static_cast<Body*>(world.sim->CreateRigidBody()),
                  static_cast<Body*>(world.sim->CreateAnimatedBody())}) {
    TConvex* g[3];
    for (TConvex*& x : g) x = b->AttachGeometry();
    EXPECT_EQ(b->GetGeometryCount(), 3);
    b->RewindGeometry();
    for (TConvex* x : g) EXPECT_EQ(b->NextGeometry(), x);
    EXPECT_EQ(b->NextGeometry(), nullptr);
    EXPECT_EQ(b->NextGeometry(), nullptr) << "past the end stays none";
    EXPECT_EQ(g[0]->inUse, 1);
  }
}

TEST(RigidBody, AttachGeometryResetsAReusedRecordAndLeavesBoundsAlone) {
  SimulatorSizeInfo info;
  // A single geometry in the whole pool makes the second attach fail, and later forces the next
  // body to receive the very same record.
  info.geometriesCount = 1;
  World world(info);
  LogCapture log(world.sim);
  RigidBody* b = world.sim->CreateRigidBody();
  TConvex* g = b->AttachGeometry();
  // The sphere shape and the material index are marks that must not survive when the record is
  // handed out again.
  g->MakeSphere(3.0f);
  g->materialIndex = 7;
  EXPECT_EQ(b->geometry.bound.HalfExtents().x, 0.5f) << "bounds wait for RecomputeBounds";
  EXPECT_EQ(b->AttachGeometry(), nullptr);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0], "Run out of Geometries. Increase 'geometriesCount'.\n");
  EXPECT_EQ(b->GetGeometryCount(), 1) << "the body is unchanged";

  world.sim->DestroyRigidBody(b);
  RigidBody* c = world.sim->CreateRigidBody();
  TConvex* again = c->AttachGeometry();
  ASSERT_EQ(again, g);
  EXPECT_EQ(again->type, Box);
  EXPECT_EQ(again->HalfExtents().x, 0.5f);
  EXPECT_EQ(again->materialIndex, 0);
}

TEST(RigidBody, GetTransformIsAColumnMajorMatrix) {
  World world;
  RigidBody* b = world.sim->CreateRigidBody();
  // The w of 9 is a stray value too: the matrix and the body must both end up with 1 there.
  b->SetPosition(Vec3(1, 2, 3, 9));
  b->state.rot.col[1].w = 5.0f;  // stray w values are forced in the body
  const Transform t = b->GetTransform();
  float m[16];
  // Copying into 16 floats relies on Transform being laid out as four columns of four, with the
  // position last. Element 7 is thus the w of column 1, which was set to 5 above, and elements 12
  // to 14 are the position.
  std::memcpy(m, &t, sizeof(m));
  EXPECT_EQ(m[3], 0.0f);
  EXPECT_EQ(m[7], 0.0f);
  EXPECT_EQ(m[11], 0.0f);
  EXPECT_EQ(m[12], 1.0f);
  EXPECT_EQ(m[13], 2.0f);
  EXPECT_EQ(m[14], 3.0f);
  EXPECT_EQ(m[15], 1.0f);
  EXPECT_EQ(m[0], 1.0f);
  EXPECT_EQ(m[5], 1.0f);
  EXPECT_EQ(m[10], 1.0f);
  EXPECT_EQ(b->state.pos.w, 1.0f);
  EXPECT_EQ(b->state.rot.col[1].w, 0.0f);
}

// A moment outside the moment range (0 among them) is refused whole: tensor and inverse stay.
TEST(RigidBody, SetInertiaTensorKeepsBothWhenAMomentIsOutOfRange) {
  struct Case {
    const char* name;
    Vec3 moments;
    bool accepted;
    Vec3 tensor;
    Vec3 inverse;
  };
  // Refused rows expect the fresh body's values, zero tensor and identity inverse. In accepted
  // rows each inverse moment is the reciprocal, so (2, 4, 0.5) gives (0.5, 0.25, 2). The denormal
  // row holds a value that is positive and finite but still too small to accept.
  const Case cases[] = {
      {"zero moment keeps the fresh record", Vec3(0, 1, 1), false, Vec3(0, 0, 0), Vec3(1, 1, 1)},
      {"diagonal", Vec3(2, 4, 0.5f), true, Vec3(2, 4, 0.5f), Vec3(0.5f, 0.25f, 2.0f)},
      // Whole-matrix inversion overflows here (determinant 1e45) or calls it singular (1e-36).
      {"heaviest moments", Vec3(1e15f, 1e15f, 1e15f), true, Vec3(1e15f, 1e15f, 1e15f),
       Vec3(1e-15f, 1e-15f, 1e-15f)},
      {"lightest moments", Vec3(1e-12f, 1e-12f, 1e-12f), true, Vec3(1e-12f, 1e-12f, 1e-12f),
       Vec3(1e12f, 1e12f, 1e12f)},
      {"1e20", Vec3(1e20f, 1, 1), false, Vec3(0, 0, 0), Vec3(1, 1, 1)},
      {"denormal", Vec3(1e-40f, 1, 1), false, Vec3(0, 0, 0), Vec3(1, 1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    LogCapture log(world.sim);
    RigidBody* b = world.sim->CreateRigidBody();
    EXPECT_EQ(b->SetInertiaTensor(c.moments), c.accepted);
    EXPECT_EQ(log.messages().size(), c.accepted ? 0u : 1u);
    for (int i = 0; i < 3; ++i) {
      // The tensor is stored as given and compares exactly; the inverse is the result of a
      // division, so it is allowed rounding error.
      EXPECT_EQ(b->inertia.At(i, i), c.tensor[i]);
      EXPECT_FLOAT_EQ(b->invInertia.At(i, i), c.inverse[i]);
    }
  }
}

TEST(RigidBody, BadInputIsRefusedWithAMessageAndNoChange) {
  struct Case {
    const char* name;
    bool (*apply)(RigidBody*);
    const char* message;
  };
  // The rows mix values outside the range with NaN and infinity. NaN compares false with
  // everything, so a check written as "below minimum or above maximum" would let it through.
  const Case cases[] = {
      {"mass 0", [](RigidBody* b) { return b->SetMass(0.0f); },
       "RigidBody::SetMass - error: mass must be finite and within 0.001..1e+07\n"},
      {"negative mass", [](RigidBody* b) { return b->SetMass(-2.0f); },
       "RigidBody::SetMass - error: mass must be finite and within 0.001..1e+07\n"},
      {"infinite mass", [](RigidBody* b) { return b->SetMass(kInf); },
       "RigidBody::SetMass - error: mass must be finite and within 0.001..1e+07\n"},
      {"NaN mass", [](RigidBody* b) { return b->SetMass(kNaN); },
       "RigidBody::SetMass - error: mass must be finite and within 0.001..1e+07\n"},
      {"NaN position", [](RigidBody* b) { return b->SetPosition(Vec3(0, kNaN, 0)); },
       "RigidBody::SetPosition - error: each coordinate must be finite and within -1e+06..1e+06\n"},
      {"infinite position", [](RigidBody* b) { return b->SetPosition(Vec3(kInf, 0, 0)); },
       "RigidBody::SetPosition - error: each coordinate must be finite and within -1e+06..1e+06\n"},
      {"NaN velocity", [](RigidBody* b) { return b->SetVelocity(Vec3(0, 0, kNaN)); },
       "RigidBody::SetVelocity - error: each component must be finite and within -10000..10000\n"},
      {"infinite force", [](RigidBody* b) { return b->SetAppliedForce(Vec3(0, -kInf, 0)); },
       "RigidBody::SetAppliedForce - error: each component must be finite and within "
       "-1e+09..1e+09\n"},
      {"NaN torque", [](RigidBody* b) { return b->SetAppliedTorque(Vec3(kNaN, 0, 0)); },
       "RigidBody::SetAppliedTorque - error: each component must be finite and within "
       "-1e+09..1e+09\n"},
      {"NaN damping", [](RigidBody* b) { return b->SetLinearDamping(kNaN); },
       "RigidBody::SetLinearDamping - error: damping must be finite and within 0..1\n"},
      {"infinite angular damping", [](RigidBody* b) { return b->SetAngularDamping(kInf); },
       "RigidBody::SetAngularDamping - error: damping must be finite and within 0..1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    LogCapture log(world.sim);
    RigidBody* b = world.sim->CreateRigidBody();
    ASSERT_TRUE(b->SetMass(2.0f));
    ASSERT_TRUE(b->SetPosition(Vec3(1, 2, 3, 1)));
    ASSERT_TRUE(b->SetVelocity(Vec3(0, 1, 0)));
    // Comes after the setters because SetPosition and SetVelocity wake a body. It also clears the
    // velocity, which is why y is expected to be 0 below although 1 was set.
    b->PutToRest();
    EXPECT_FALSE(c.apply(b));
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], c.message);
    EXPECT_EQ(b->mass, 2.0f);
    EXPECT_EQ(b->invMass, 0.5f);
    EXPECT_EQ(b->state.pos.y, 2.0f);
    EXPECT_EQ(b->velocity.y, 0.0f);
    EXPECT_TRUE(IsFinite(b->appliedForce));
    EXPECT_TRUE(IsFinite(b->appliedTorque));
    EXPECT_EQ(b->linearDamping, 0.0f);
    EXPECT_EQ(b->angularDamping, 0.0f);
    EXPECT_TRUE(b->AtRest()) << "a refused setter does not wake the body";
    // Stepping after the refusal would spread a NaN or infinity into the position, had one been
    // stored anywhere the integration reads.
    world.Step(3);
    EXPECT_TRUE(IsFinite(b->state.pos));
  }
}

TEST(RigidBody, SetPositionAndSetVelocityWakeAndTakeAReference) {
  World world;
  RigidBody* b = world.sim->CreateRigidBody();
  b->PutToRest();
  // Nonzero values are planted by hand so that the reset to 0 can be seen.
  b->restCounter = 7;
  b->stepsSinceReference = 30;
  b->SetPosition(Vec3(4, 5, 6, 1));
  EXPECT_FALSE(b->AtRest());
  EXPECT_EQ(b->restCounter, 0);
  EXPECT_EQ(b->stepsSinceReference, 0);
  // The rest reference must move with the body, or later rest checks would measure displacement
  // from the old place.
  EXPECT_EQ(b->restReference.pos.y, 5.0f);
  b->PutToRest();
  b->SetVelocity(Vec3(0, 0, 2));
  EXPECT_FALSE(b->AtRest());
  EXPECT_EQ(b->velocity.z, 2.0f);
  EXPECT_EQ(b->restReference.velocity.z, 2.0f);
}

TEST(RigidBody, SetVelocityWakesEveryRigidBodyOfItsSet) {
  World world;
  RigidBody* bodies[3];
  // The set is filled by hand, with no joints, so membership alone has to carry the wake-up from
  // one body to the others.
  ConstraintSet* set = TakeConstraintSet(world.sim);
  ASSERT_NE(set, nullptr);
  for (RigidBody*& b : bodies) {
    b = world.sim->CreateRigidBody();
    AddBodyToSet(set, b);
    b->PutToRest();
  }
  // An animated member checks that waking the set copes with a body that is not rigid.
  AnimatedBody* anchor = world.sim->CreateAnimatedBody();
  AddBodyToSet(set, anchor);
  RigidBody* outsider = world.sim->CreateRigidBody();
  outsider->PutToRest();

  bodies[2]->SetVelocity(Vec3(1, 0, 0));
  for (RigidBody* b : bodies) EXPECT_FALSE(b->AtRest());
  EXPECT_TRUE(outsider->AtRest());
  EXPECT_EQ(bodies[0]->velocity.x, 0.0f) << "only the body itself gets the velocity";
}

TEST(RigidBody, SetAngularMomentumDerivesVelocityAndRate) {
  World world;
  RigidBody* b = world.sim->CreateRigidBody();
  b->SetInertiaTensor(Vec3(2, 2, 2));
  b->UpdateDerived();
  // With a moment of 2 on each axis, momentum 4 gives an angular velocity of 4 / 2 = 2. The
  // orientation rate is half of that times the identity quaternion, so y is 1 and w is 0.
  b->SetAngularMomentum(Vec3(0, 4, 0));
  EXPECT_FLOAT_EQ(b->angularVelocity.y, 2.0f);
  EXPECT_FLOAT_EQ(b->orientationRate.y, 1.0f) << "half of omega times the identity";
  EXPECT_FLOAT_EQ(b->orientationRate.w, 0.0f);
}

TEST(RigidBody, SplitGeometryMakesABodyFromTheBreakOffData) {
  World world;
  RigidBody* b = world.sim->CreateRigidBody();
  b->SetPosition(Vec3(10, 0, 0, 1));
  // Written straight into the state, past any setter, so UpdateDerived has to run before anything
  // uses values that depend on the orientation.
  b->state.orientation = Quat(0, 0, std::sqrt(0.5f), std::sqrt(0.5f));  // 90 degrees about z
  b->UpdateDerived();
  TConvex* g[3];
  // Three geometries are attached so that the one split off has a neighbour on each side, and both
  // links need mending.
  for (TConvex*& x : g) x = b->AttachGeometry();
  g[1]->MakeBox(2, 2, 2);
  // The offset puts the box at local (1, 0, 0). The quarter turn about z carries that to (0, 1,
  // 0), and adding the body's position gives (10, 1, 0) for the new body.
  g[1]->SetTransform(Transform(Mat3::Identity(), Vec3(1, 0, 0, 1)));
  g[1]->breakMass = 4.0f;
  // The new body takes these as its moments, and the inverse follows from them: 0.5 on the third
  // axis becomes 2.
  g[1]->breakInertia = Vec3(1, 2, 0.5f);
  g[1]->breakMode = 1;

  RigidBody* n = world.sim->SplitGeometry(g[1], b);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->mass, 4.0f);
  EXPECT_EQ(n->invMass, 0.25f);
  EXPECT_EQ(n->inertia.At(1, 1), 2.0f);
  EXPECT_FLOAT_EQ(n->invInertia.At(2, 2), 2.0f);
  EXPECT_EQ(g[1]->breakMode, 0);
  EXPECT_NEAR(n->state.pos.x, 10.0f, 1e-5f);
  EXPECT_NEAR(n->state.pos.y, 1.0f, 1e-5f) << "local x turned onto world y";
  EXPECT_NEAR(n->state.orientation.z, std::sqrt(0.5f), 1e-5f);
  EXPECT_NEAR(n->state.orientation.w, std::sqrt(0.5f), 1e-5f);
  EXPECT_EQ(n->GetGeometryCount(), 1);
  // The same record moves over to the new body rather than being copied. Its local offset becomes
  // 0, because the new body's own position now carries it.
  EXPECT_EQ(n->geometry.firstGeometry, g[1]);
  EXPECT_EQ(g[1]->localTransform.pos.x, 0.0f);
  // The split recomputes the bound, which attaching does not do: a box of side 2 gives a half
  // extent of 1 instead of the default 0.5.
  EXPECT_FLOAT_EQ(n->geometry.bound.HalfExtents().x, 1.0f);

  // The middle geometry left the list with both neighbours mended.
  EXPECT_EQ(b->GetGeometryCount(), 2);
  b->RewindGeometry();
  EXPECT_EQ(b->NextGeometry(), g[0]);
  EXPECT_EQ(b->NextGeometry(), g[2]);
  EXPECT_EQ(b->NextGeometry(), nullptr);
  // The walk above follows only the forward links, so the backward one is checked by itself.
  EXPECT_EQ(g[2]->prev, g[0]);
}

TEST(RigidBody, SplitGeometryRefusesForeignOrOnlyGeometry) {
  World world;
  RigidBody* single = world.sim->CreateRigidBody();
  TConvex* only = single->AttachGeometry();
  RigidBody* other = world.sim->CreateRigidBody();
  TConvex* foreign = other->AttachGeometry();
  // The second geometry means that the foreign one is not the only geometry of its own body.
  other->AttachGeometry();
  // Taken before both calls, so a refused split that had already claimed a body record would show
  // up as a higher count.
  const int32_t used = world.sim->rigidPool.usedCount;
  EXPECT_EQ(world.sim->SplitGeometry(only, single), nullptr);
  EXPECT_EQ(world.sim->SplitGeometry(foreign, single), nullptr);
  EXPECT_EQ(world.sim->rigidPool.usedCount, used);
  EXPECT_EQ(single->GetGeometryCount(), 1);
  EXPECT_EQ(single->geometry.firstGeometry, only);
}

}  // namespace
}  // namespace halvorn
