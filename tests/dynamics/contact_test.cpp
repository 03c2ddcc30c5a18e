#include "dynamics/contact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dynamics/solver.h"
#include "dynamics/stacking.h"
#include "support/contact_fixture.h"
#include "support/joint_world.h"
#include "support/shapes.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::ContactAt;
using testing::World;

constexpr float kTight = 1e-4f;
constexpr float kFriction = 0.5f;     // default material
constexpr float kRestitution = 0.4f;  // default material

// A unit cube of mass 1 resting with its bottom face at y = 0 on a ground slab, with the
// derived quantities (world inverse inertia) refreshed.
struct SlabWorld {
  SlabWorld() { world.SetStepLength(); }
  World world;
  AnimatedBody* ground = world.AddGround();
  RigidBody* AddCube(const Vec3& centre, float mass = 1.0f) {
    RigidBody* box = world.AddBox(Vec3(1.0f, 1.0f, 1.0f), centre, mass);
    box->UpdateDerived();
    return box;
  }
  Simulator* sim() { return world.sim; }
};

// A ball dropped onto the slab leaves at the restitution share of its approach speed, but
// only when it approaches faster than kRestitutionThreshold. A slower landing is held by the
// support it records: the contact leaves it to the support rows of this step's solve, which
// stop it (their rule is tested below), and does not answer it twice.
TEST(MakeContact, DropFasterThanTheThresholdLeavesAtRestitutionTimesApproachSpeed) {
  struct Case {
    const char* name;
    float approach;
    float mass;
    bool bounces;
  };
  const Case cases[] = {{"slow: no bounce", 0.3f, 1.0f, false},
                        {"at the threshold: no bounce", kRestitutionThreshold, 1.0f, false},
                        {"just above the threshold", 0.6f, 1.0f, true},
                        {"fast", 6.0f, 1.0f, true},
                        {"heavy", 3.0f, 40.0f, true}};
  for (const Case& c : cases) {
    SlabWorld w;
    RigidBody* ball = w.world.sim->CreateRigidBody();
    TConvex* s = ball->AttachGeometry();
    s->MakeSphere(1.0f);
    ball->RecomputeBounds();
    ball->SetMass(c.mass);
    ball->SetInertiaTensor(Vec3(0.1f, 0.1f, 0.1f) * c.mass);
    ball->SetPosition(Vec3(0.0f, 0.49f, 0.0f, 1.0f));
    ball->UpdateDerived();
    ball->velocity = Vec3(0.0f, -c.approach, 0.0f);
    CollisionResult contact =
        ContactAt(ball, w.ground, Vec3(0.0f, -0.01f, 0.0f), Vec3(0.0f, 1.0f, 0.0f), 0.01f);
    MakeContact(w.sim(), ball, w.ground, contact);
    const float leaving = c.bounces ? kRestitution * c.approach : -c.approach;
    EXPECT_NEAR(ball->velocity.y, leaving, kTight * c.approach) << c.name;
    EXPECT_NE(ball->supportLink, nullptr) << c.name;
    EXPECT_NEAR(ball->velocity.x, 0.0f, kTight) << c.name;
    EXPECT_NEAR(LengthSquared(ball->angularVelocity), 0.0f, kTight) << c.name;
  }
}

// A speculative contact (a gap, negative depth) acts only when the gap closes within the step:
// then the point is answered as a landing (a slow one by its support row in the solve);
// otherwise it may go on approaching.
TEST(MakeContact, SpeculativeContactActsOnlyWhenTheGapClosesWithinTheStep) {
  constexpr float kGap = 0.008f;  // closed within 0.02 s from 0.4 m/s on
  struct Case {
    const char* name;
    float approach;
    float leaving;  // normal speed after the contact
  };
  const Case cases[] = {
      {"too slow to close: untouched", 0.3f, -0.3f},
      {"closes, below the threshold: left to its support row", 0.45f, -0.45f},
      {"closes fast: bounces", 2.0f, kRestitution * 2.0f},
      {"leaving: untouched", -1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SlabWorld w;
    RigidBody* box = w.AddCube(Vec3(0.0f, 0.5f + kGap, 0.0f));
    box->velocity = Vec3(0.0f, -c.approach, 0.0f);
    CollisionResult contact =
        ContactAt(box, w.ground, Vec3(0.0f, kGap, 0.0f), Vec3(0.0f, 1.0f, 0.0f), -kGap);
    MakeContact(w.sim(), box, w.ground, contact);
    EXPECT_NEAR(box->velocity.y, c.leaving, kTight) << c.name;
    EXPECT_NE(box->supportLink, nullptr) << c.name << ": the gap is still a support";
  }
}

TEST(MakeContact, SeparatingOrTangentialContactGivesNoImpulse) {
  struct Case {
    const char* name;
    Vec3 velocity;
  };
  const Case cases[] = {{"at rest", Vec3()},
                        {"sliding level", Vec3(2.0f, 0.0f, 0.0f)},
                        {"leaving", Vec3(0.0f, 0.5f, 0.0f)},
                        {"leaving fast sideways", Vec3(-3.0f, 2.0f, 1.0f)}};
  for (const Case& c : cases) {
    SlabWorld w;
    RigidBody* box = w.AddCube(Vec3(0.0f, 0.49f, 0.0f));
    box->velocity = c.velocity;
    CollisionResult contact =
        ContactAt(box, w.ground, Vec3(0.5f, -0.01f, 0.5f), Vec3(0.0f, 1.0f, 0.0f), 0.01f);
    MakeContact(w.sim(), box, w.ground, contact);
    EXPECT_NEAR(box->velocity.x, c.velocity.x, kTight) << c.name;
    EXPECT_NEAR(box->velocity.y, c.velocity.y, kTight) << c.name;
    EXPECT_NEAR(box->velocity.z, c.velocity.z, kTight) << c.name;
    EXPECT_NEAR(LengthSquared(box->state.angularMomentum), 0.0f, kTight) << c.name;
  }
}

TEST(MakeContact, SlidingImpulseLiesOnTheFrictionCone) {
  struct Case {
    const char* name;
    Vec3 velocity;
    bool slides;
  };
  const Case cases[] = {{"fast slide", Vec3(4.0f, -1.0f, 0.0f), true},
                        {"diagonal slide", Vec3(2.0f, -0.8f, -2.0f), true},
                        {"slow drift sticks", Vec3(0.05f, -2.0f, 0.0f), false}};
  for (const Case& c : cases) {
    SlabWorld w;
    RigidBody* box = w.AddCube(Vec3(0.0f, 0.49f, 0.0f));
    box->velocity = c.velocity;
    const Vec3 point(0.0f, -0.01f, 0.0f);  // under the centre: no lever arm across the normal
    CollisionResult contact = ContactAt(box, w.ground, point, Vec3(0.0f, 1.0f, 0.0f), 0.01f);
    MakeContact(w.sim(), box, w.ground, contact);
    const Vec3 impulse = (box->velocity - c.velocity) * box->mass;
    const float normalPart = impulse.y;
    const float tangentialPart = std::sqrt(impulse.x * impulse.x + impulse.z * impulse.z);
    ASSERT_GT(normalPart, 0.0f) << c.name;
    if (c.slides) {
      EXPECT_NEAR(tangentialPart, kFriction * normalPart, 1e-3f * normalPart) << c.name;
      // Friction opposes the sliding direction.
      EXPECT_LT(Dot(impulse, Vec3(c.velocity.x, 0.0f, c.velocity.z)), 0.0f) << c.name;
    } else {
      EXPECT_LT(tangentialPart, kFriction * normalPart) << c.name;
      const Vec3 after = testing::PointVelocityOf(box, point);
      EXPECT_NEAR(after.x, 0.0f, 1e-3f) << c.name << ": the contact point sticks";
    }
  }
}

TEST(MakeContact, BodiesSharingAJointNeverTouch) {
  struct Case {
    const char* name;
    int32_t collideInSet;
    int32_t collideJointed;
    bool touches;
  };
  const Case cases[] = {{"plain", 0, 0, false},
                        {"collideInSet is a different flag", 1, 0, false},
                        {"both collideJointed", 0, 1, true}};
  for (const Case& c : cases) {
    SlabWorld w;
    RigidBody* lower = w.AddCube(Vec3(0.0f, 0.5f, 0.0f));
    RigidBody* upper = w.AddCube(Vec3(0.0f, 1.49f, 0.0f));
    ASSERT_NE(testing::AddJoint(w.sim(), upper, lower, JointType::Ball,
                                testing::FrameAt(Vec3(0.0f, 1.0f, 0.0f))),
              nullptr);
    for (RigidBody* b : {lower, upper}) {
      b->SetCollideInSet(c.collideInSet);
      b->collideJointed = c.collideJointed;
    }
    upper->velocity = Vec3(0.0f, -2.0f, 0.0f);
    CollisionResult contact =
        ContactAt(upper, lower, Vec3(0.0f, 0.99f, 0.0f), Vec3(0.0f, 1.0f, 0.0f), 0.01f);
    MakeContact(w.sim(), upper, lower, contact);
    EXPECT_EQ(upper->velocity.y > -2.0f + kTight, c.touches) << c.name;
    EXPECT_EQ(upper->supportLink != nullptr, c.touches) << c.name;
  }
}

// A particle is pushed out by the full depth after the impulse; a particle within the margin
// (negative depth) is not moved.
TEST(MakeContact, RigidParticleIsPushedOutByTheFullDepth) {
  struct Case {
    const char* name;
    float depth;
    float pushed;
  };
  const Case cases[] = {{"sunk 0.08", 0.08f, 0.08f}, {"a gap of 0.005", -0.005f, 0.0f}};
  for (const Case& c : cases) {
    SlabWorld w;
    RigidBody* box = w.AddCube(Vec3(0.0f, 0.5f, 0.0f));
    RigidBody* grain = w.sim()->CreateRigidBody(true);
    ASSERT_NE(grain, nullptr);
    const float y = 1.03f - c.depth;
    grain->SetPosition(Vec3(0.0f, y, 0.0f, 1.0f));
    grain->UpdateDerived();
    grain->velocity = Vec3(0.0f, -1.0f, 0.0f);
    // The particle (B) sinks into the top of the box (A): the normal points down to A.
    CollisionResult contact =
        ContactAt(box, grain, Vec3(0.0f, 1.0f, 0.0f), Vec3(0.0f, -1.0f, 0.0f), c.depth);
    MakeContact(w.sim(), box, grain, contact);
    EXPECT_NEAR(grain->state.pos.y, y + c.pushed, kTight) << c.name;
    EXPECT_GT(grain->velocity.y, -1.0f) << c.name << ": the impulse came first";
    EXPECT_EQ(grain->supportLink, nullptr) << c.name << ": a particle contact records no support";
  }
}

// A rigid body pressed up into an animated one (which cannot move) is projected out of it
// and bounces down; one within the margin below it is not moved.
TEST(MakeContact, RigidBodyUnderAnAnimatedBodyIsProjectedOut) {
  struct Case {
    const char* name;
    float depth;
    float rising;   // upward speed of the box
    float leaving;  // its vertical speed after the contact
  };
  // Projected fully out of the lid, the box needs no further correction: rising slowly it
  // just stops.
  const Case cases[] = {{"sunk 0.03, rising fast: bounces", 0.03f, 1.0f, -kRestitution * 1.0f},
                        {"sunk 0.03, rising slowly: stops", 0.03f, 0.1f, 0.0f},
                        {"a gap of 0.005, rising slowly", -0.005f, 0.1f, 0.1f}};
  for (const Case& c : cases) {
    SlabWorld w;
    AnimatedBody* lid = w.world.sim->CreateAnimatedBody();
    lid->SetPosition(Vec3(0.0f, 2.0f, 0.0f, 1.0f));
    RigidBody* box = w.AddCube(Vec3(0.0f, 1.0f + c.depth, 0.0f));
    box->velocity = Vec3(0.0f, c.rising, 0.0f);
    // The lid (A) is above the box (B); the normal points up from B to A.
    CollisionResult contact =
        ContactAt(lid, box, Vec3(0.0f, 1.5f, 0.0f), Vec3(0.0f, 1.0f, 0.0f), c.depth);
    MakeContact(w.sim(), lid, box, contact);
    const bool sunk = c.depth > 0.0f;
    EXPECT_NEAR(box->state.pos.y, sunk ? 1.0f : 1.0f + c.depth, kTight) << c.name;
    EXPECT_EQ(box->projected, sunk ? 1 : 0) << c.name;
    EXPECT_NEAR(box->velocity.y, c.leaving, kTight) << c.name;
    EXPECT_EQ(box->supportLink, nullptr) << c.name;
  }
}

// A support row of the cube on the slab, prepared, with its normal speed measured.
ConstraintRow SupportRow(SlabWorld& w, RigidBody* box, float depth, float normalSpeed) {
  ConstraintRow row =
      ContactAt(box, w.ground, Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f), depth);
  row.type = RowType::Contact;
  PrepareRow(row, false, false);
  box->velocity = Vec3(0.0f, normalSpeed, 0.0f);
  row.relativeVelocity = box->velocity;
  row.rowVelocity = row.contactFrame * row.relativeVelocity;
  return row;
}

// The row's target normal speed: a speculative row (a gap) lets the gap close within the
// step, the second pass removes kContactCorrection of the penetration beyond the slop per
// step (the depth capped first), anything else holds still; the normal impulse never pulls.
TEST(ContactRowRule, DepthIsCappedAndTheSlopIsNotCorrected) {
  struct Case {
    const char* name;
    float depth;
    int32_t pass;
    float speed;  // normal speed of the cube before the visit
    float storedDepth;
    float after;  // normal speed after the visit
  };
  const float invDt = 50.0f;
  const float beyond = kContactCorrection * invDt;  // correction speed per metre beyond the slop
  const Case cases[] = {
      {"deep is capped", 0.2f, 1, 0.0f, 0.05f, (0.05f - kPenetrationSlop) * beyond},
      {"within the slop", 0.0015f, 1, 0.0f, 0.0015f, 0.0f},
      {"exactly the slop", kPenetrationSlop, 1, 0.0f, kPenetrationSlop, 0.0f},
      {"just beyond the slop", 0.005f, 1, 0.0f, 0.005f, 0.003f * beyond},
      {"moderate", 0.03f, 1, 0.0f, 0.03f, 0.028f * beyond},
      {"first pass never corrects", 0.03f, 0, 0.0f, 0.03f, 0.0f},
      {"penetrated, approaching: stopped", 0.001f, 0, -1.0f, 0.001f, 0.0f},
      {"gap, approaching slower than it closes", -0.01f, 1, -0.3f, -0.01f, -0.3f},
      {"gap, approaching faster: closes it in the step", -0.01f, 1, -2.0f, -0.01f, -0.01f * invDt},
      {"gap, at rest: never pulled", -0.01f, 0, 0.0f, -0.01f, 0.0f},
  };
  for (const Case& c : cases) {
    SlabWorld w;
    w.world.Step(1);  // dt 0.02
    RigidBody* box = w.AddCube(Vec3(0.0f, 0.5f, 0.0f));
    ConstraintRow row = SupportRow(w, box, c.depth, c.speed);
    w.sim()->passIndex = c.pass;
    const float result = ContactRowRule(w.sim(), row);
    EXPECT_FLOAT_EQ(row.depth, c.storedDepth) << c.name;
    // The visit returns how much it changed the row's impulse (frictionless here).
    EXPECT_NEAR(result, std::fabs(c.after - c.speed), 1e-4f) << c.name;
    // With unit mass and no lever arm, the normal impulse is the speed it adds.
    EXPECT_NEAR(box->velocity.y, c.after, 1e-4f) << c.name;
    EXPECT_NEAR(row.impulse.z, c.after - c.speed, 1e-4f) << c.name << ": accumulated";
  }
}

// A contact row acts on both its bodies in every sweep, the last one included.
TEST(ContactRowRule, EverySweepChangesBothBodies) {
  struct Case {
    const char* name;
    uint8_t lastSweep;
  };
  const Case cases[] = {{"ordinary sweep", 0}, {"last sweep", 1}};
  for (const Case& c : cases) {
    SlabWorld w;
    w.world.Step(1);
    RigidBody* lower = w.AddCube(Vec3(0.0f, 0.5f, 0.0f));
    RigidBody* upper = w.AddCube(Vec3(0.0f, 1.5f, 0.0f));
    upper->velocity = Vec3(0.0f, -1.0f, 0.0f);
    ConstraintRow row =
        ContactAt(upper, lower, Vec3(0.0f, 0.99f, 0.0f), Vec3(0.0f, 1.0f, 0.0f), 0.01f);
    row.type = RowType::Contact;
    PrepareRow(row, false, false);
    w.sim()->passIndex = 1;
    w.sim()->lastSweep = c.lastSweep;
    SolveRow(w.sim(), row);
    EXPECT_GT(upper->velocity.y, -1.0f + kTight) << c.name;
    EXPECT_LT(lower->velocity.y, -kTight) << c.name;
    // Equal masses: the lower cube takes exactly what the upper one gives up.
    EXPECT_NEAR(upper->velocity.y + lower->velocity.y, -1.0f, kTight) << c.name;
  }
}

// A row stops the approach of its point without restitution in either pass, never pulls,
// and applies friction whenever it holds a normal impulse.
TEST(ContactRowRule, ApproachIsStoppedWithoutBounceAndFrictionActsWithinTheCone) {
  struct Case {
    const char* name;
    Vec3 velocity;  // of the cube, whose contact point lies straight below its centre
    int32_t pass;
    Vec3 pointVelocity;  // of the contact point after the visit
  };
  const Case cases[] = {
      {"first pass stops, no bounce", Vec3(0.0f, -1.0f, 0.0f), 0, Vec3()},
      {"second pass stops", Vec3(0.0f, -1.0f, 0.0f), 1, Vec3()},
      {"slow slide sticks", Vec3(0.1f, -1.0f, 0.0f), 1, Vec3()},
      {"no normal impulse, no friction", Vec3(1.0f, 0.0f, 0.0f), 1, Vec3(1.0f, 0.0f, 0.0f)},
      {"separating slides on", Vec3(1.0f, 0.1f, 0.0f), 0, Vec3(1.0f, 0.1f, 0.0f)},
  };
  for (const Case& c : cases) {
    SlabWorld w;
    w.world.Step(1);
    RigidBody* box = w.AddCube(Vec3(0.0f, 0.5f, 0.0f));
    ConstraintRow row = SupportRow(w, box, 0.0f, 0.0f);
    box->velocity = c.velocity;
    row.rowVelocity = row.contactFrame * box->velocity;
    w.sim()->passIndex = c.pass;
    ContactRowRule(w.sim(), row);
    const Vec3 v = testing::PointVelocityOf(box, Vec3(0.0f, 0.0f, 0.0f));
    EXPECT_NEAR(v.x, c.pointVelocity.x, kTight) << c.name;
    EXPECT_NEAR(v.y, c.pointVelocity.y, kTight) << c.name;
    EXPECT_NEAR(v.z, c.pointVelocity.z, kTight) << c.name;
    EXPECT_GE(row.impulse.z, 0.0f) << c.name;
  }
}

// Friction draws on the normal impulse the row has accumulated, even when its point no
// longer approaches: a row holding a large normal impulse stops a slide, one holding a small
// one brakes it by at most mu times that impulse.
TEST(ContactRowRule, FrictionIsLimitedByTheAccumulatedNormalImpulse) {
  struct Case {
    const char* name;
    float accumulated;  // normal impulse of earlier visits
    bool sticks;
  };
  const Case cases[] = {{"large load: sticks", 10.0f, true}, {"small load: slides", 0.2f, false}};
  for (const Case& c : cases) {
    SlabWorld w;
    w.world.Step(1);
    RigidBody* box = w.AddCube(Vec3(0.0f, 0.5f, 0.0f));
    ConstraintRow row = SupportRow(w, box, 0.0f, 0.0f);
    box->velocity = Vec3(1.0f, 0.0f, 0.0f);
    row.rowVelocity = row.contactFrame * box->velocity;
    row.impulse = Vec3(0.0f, 0.0f, c.accumulated);
    w.sim()->passIndex = 1;
    ContactRowRule(w.sim(), row);
    EXPECT_NEAR(row.impulse.z, c.accumulated, kTight) << c.name << ": no approach, no change";
    const float tangential =
        std::sqrt(row.impulse.x * row.impulse.x + row.impulse.y * row.impulse.y);
    const Vec3 v = testing::PointVelocityOf(box, Vec3(0.0f, 0.0f, 0.0f));
    if (c.sticks) {
      EXPECT_LT(tangential, kFriction * c.accumulated) << c.name;
      EXPECT_NEAR(v.x, 0.0f, kTight) << c.name;
    } else {
      EXPECT_NEAR(tangential, kFriction * c.accumulated, kTight) << c.name;
      EXPECT_NEAR(box->velocity.x, 1.0f - kFriction * c.accumulated, kTight) << c.name;
      EXPECT_GT(v.x, 0.0f) << c.name;
    }
  }
}

// A support row starts from the impulse its support kept from the last solve, expressed in
// the row's frame: only a pushing impulse is taken, its friction part limited to mu times
// its normal part, and it is applied to the bodies at once.
TEST(WarmStartContactRow, StartsFromTheStoredImpulseProjectedIntoTheCone) {
  struct Case {
    const char* name;
    Vec3 stored;   // world impulse on the cube
    Vec3 applied;  // world impulse the warm start applies
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {"straight up", Vec3(0.0f, 2.0f, 0.0f), Vec3(0.0f, 2.0f, 0.0f)},
      {"sideways within the cone", Vec3(0.5f, 2.0f, -0.5f), Vec3(0.5f, 2.0f, -0.5f)},
      {"sideways beyond the cone", Vec3(3.0f, 2.0f, 0.0f), Vec3(kFriction * 2.0f, 2.0f, 0.0f)},
      {"pulling", Vec3(0.5f, -1.0f, 0.0f), Vec3()},
      {"no normal part", Vec3(1.0f, 0.0f, 0.0f), Vec3()},
      {"not finite", Vec3(nan, 2.0f, 0.0f), Vec3()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlabWorld w;
    RigidBody* box = w.AddCube(Vec3(0.0f, 0.5f, 0.0f));
    ConstraintRow row = SupportRow(w, box, 0.0f, 0.0f);
    row.impulse = Vec3(7.0f, 7.0f, 7.0f);  // whatever an earlier use of the row left
    WarmStartContactRow(row, c.stored);
    const Vec3 world =
        row.tangent1 * row.impulse.x + row.tangent2 * row.impulse.y + row.normal * row.impulse.z;
    EXPECT_TRUE(testing::Near(world, c.applied, 1e-5f)) << "accumulated in the row";
    // Unit mass: the cube's velocity change is the impulse.
    EXPECT_TRUE(testing::Near(box->velocity, c.applied, 1e-5f)) << "applied to the cube";
  }
}

TEST(StoreContactImpulse, HandsTheAccumulatedImpulseBackAsAWorldVector) {
  SlabWorld w;
  RigidBody* box = w.AddCube(Vec3(0.0f, 0.5f, 0.0f));
  ConstraintRow row = SupportRow(w, box, 0.0f, 0.0f);
  SupportSlot slot;
  row.support = &slot;
  row.impulse = Vec3(0.3f, -0.2f, 1.5f);
  StoreContactImpulse(row);
  const Vec3 expected = row.tangent1 * 0.3f + row.tangent2 * -0.2f + row.normal * 1.5f;
  EXPECT_TRUE(testing::Near(slot.impulse, expected, 1e-6f));
  // The next solve starts where this one ended.
  ConstraintRow next = SupportRow(w, box, 0.0f, 0.0f);
  box->velocity = Vec3();
  WarmStartContactRow(next, slot.impulse);
  EXPECT_TRUE(testing::Near(next.impulse, row.impulse, 1e-5f));

  row.impulse = Vec3(0.0f, 0.0f, std::numeric_limits<float>::infinity());
  StoreContactImpulse(row);
  EXPECT_TRUE(testing::Near(slot.impulse, Vec3(), 0.0f)) << "a non-finite impulse is not kept";
  ConstraintRow fresh = SupportRow(w, box, 0.0f, 0.0f);
  StoreContactImpulse(fresh);  // a row without a support stores nothing
}

TEST(ContactImpulseRule, SlidingImpulseIsScaledOntoTheCone) {
  SlabWorld w;
  RigidBody* box = w.AddCube(Vec3(0.0f, 0.5f, 0.0f));
  // The immediate rule answers fresh contacts: the row is prepared as one.
  ConstraintRow row = SupportRow(w, box, 0.0f, 0.0f);
  row.type = RowType::ContactImpulse;
  PrepareRow(row, false, false);
  struct Case {
    const char* name;
    Vec3 rowVelocity;  // tangent1, tangent2, normal
    bool restitutionOff;
  };
  const Case cases[] = {{"slide along t1", Vec3(3.0f, 0.0f, -1.0f), false},
                        {"slide along both", Vec3(-2.0f, 2.0f, -0.5f), false},
                        {"slide, no bounce", Vec3(1.0f, 1.0f, -1.0f), true}};
  for (const Case& c : cases) {
    row.rowVelocity = c.rowVelocity;
    const Vec3 p = ContactImpulseRule(w.sim(), row, c.restitutionOff);
    const float tangential = std::sqrt(p.x * p.x + p.y * p.y);
    EXPECT_NEAR(tangential, kFriction * p.z, 1e-4f) << c.name;
    const float e = c.restitutionOff ? 0.0f : kRestitution;
    // Unit mass, no lever arm: the normal impulse is (1 + e) times the approach speed.
    EXPECT_NEAR(p.z, (1.0f + e) * -c.rowVelocity.z, 1e-4f) << c.name;
  }
}

TEST(ApplyImmediateImpulse, RecordsTheChangeInTheCurrentRingSlot) {
  SlabWorld w;
  w.world.Step(3);
  RigidBody* box = w.AddCube(Vec3(0.0f, 3.0f, 0.0f), 2.0f);
  const int slot = w.sim()->RingSlot();
  ApplyImmediateImpulse(box, Vec3(2.0f, 0.0f, 0.0f), Vec3(0.0f, -0.5f, 0.0f));
  EXPECT_NEAR(box->velocity.x, 1.0f, kTight);
  EXPECT_NEAR(box->velocityChanges[slot].x, 1.0f, kTight);
  // r x J = (0, -0.5, 0) x (2, 0, 0) = (0, 0, 1).
  EXPECT_NEAR(box->state.angularMomentum.z, 1.0f, kTight);
  const Vec3 omega = box->worldInvInertia * Vec3(0.0f, 0.0f, 1.0f);
  EXPECT_NEAR(box->angularVelocity.z, omega.z, kTight);
  EXPECT_NEAR(box->angularVelocityChanges[slot].z, omega.z, kTight);
  EXPECT_GT(std::fabs(box->orientationRate.z), 0.0f);
}

// Breakage: a two-box body whose second box takes at most `threshold` across its break
// direction (up).
struct BreakWorld {
  SlabWorld w;
  RigidBody* body = nullptr;
  TConvex* piece = nullptr;
  static int calls;
  static RigidBody* made;
  static void OnBreak(Body*, int32_t, TConvex*, RigidBody* n) {
    ++calls;
    made = n;
  }
  BreakWorld(int32_t mode, float threshold, float fraction) {
    calls = 0;
    made = nullptr;
    body = w.AddCube(Vec3(0.0f, 0.49f, 0.0f));
    piece = body->AttachGeometry();
    piece->MakeBox(1.0f, 1.0f, 1.0f);
    piece->localTransform.pos = Vec3(1.0f, 0.0f, 0.0f, 1.0f);
    body->RecomputeBounds();
    piece->breakMode = mode;
    piece->breakDirection = Vec3(0.0f, 1.0f, 0.0f);
    piece->breakThreshold = threshold;
    piece->breakFraction = fraction;
    piece->breakMass = 0.5f;
    piece->breakInertia = Vec3(0.1f, 0.1f, 0.1f);
    w.sim()->breakCallback = &BreakWorld::OnBreak;
  }
};
int BreakWorld::calls = 0;
RigidBody* BreakWorld::made = nullptr;

TEST(Breakage, CrossImpulseIsLimitedAndABreakingPieceSplitsOff) {
  struct Case {
    const char* name;
    int32_t mode;
    float threshold;
    bool limited;
    bool splits;
  };
  // Unlimited, this contact passes a cross (friction) impulse of about 0.33.
  const Case cases[] = {{"below threshold", 1, 100.0f, false, false},
                        {"limit only", 2, 0.1f, true, false},
                        {"breaks off", 1, 0.1f, true, true},
                        {"breaks off, mode 4", 4, 0.1f, true, true}};
  for (const Case& c : cases) {
    BreakWorld b(c.mode, c.threshold, 0.25f);
    b.body->velocity = Vec3(4.0f, -1.0f, 0.0f);
    CollisionResult contact =
        ContactAt(b.body, b.w.ground, Vec3(1.0f, -0.01f, 0.0f), Vec3(0.0f, 1.0f, 0.0f), 0.01f);
    contact.geometryA = b.piece;
    contact.geometryB = b.w.ground->geometry.firstGeometry;
    const float mass = b.body->mass;
    MakeContact(b.w.sim(), b.body, b.w.ground, contact);
    const Vec3 impulse = (b.body->velocity - Vec3(4.0f, -1.0f, 0.0f)) * mass;
    const float across = std::fabs(impulse.x);
    if (c.limited) {
      EXPECT_NEAR(across, 0.75f * c.threshold, 1e-4f) << c.name;
    } else {
      EXPECT_GT(across, 0.3f) << c.name << ": friction passes unlimited";
    }
    EXPECT_EQ(BreakWorld::calls, c.splits ? 1 : 0) << c.name;
    EXPECT_EQ(b.body->GetGeometryCount(), c.splits ? 1 : 2) << c.name;
    if (c.splits) {
      ASSERT_NE(BreakWorld::made, nullptr);
      EXPECT_EQ(b.piece->breakMode, 0) << c.name << ": a piece breaks off once";
      // The new body takes the share: a quarter of the limited cross impulse, mass 0.5.
      EXPECT_NEAR(std::fabs(BreakWorld::made->velocity.x), 0.25f * c.threshold / 0.5f, 1e-4f)
          << c.name;
    }
  }
}

// With one body counting, the primitive of the body that does not count limits the impulse
// first and the counting body's primitive then sees what is left; the order shows when the
// first rule leaves less than the second one's threshold.
TEST(Breakage, TheNonCountingPrimitiveLimitsFirst) {
  struct Case {
    const char* name;
    bool cubeIsA;
  };
  const Case cases[] = {{"only A counts", true}, {"only B counts", false}};
  for (const Case& c : cases) {
    SlabWorld w;
    RigidBody* cube = w.AddCube(Vec3(0.0f, 0.49f, 0.0f));
    TConvex* cubeBox = cube->geometry.firstGeometry;
    TConvex* slabBox = w.ground->geometry.firstGeometry;
    // Both limit the impulse across the vertical (the friction): the slab to 0.2 kept in
    // full, the cube to 0.3 of which half goes to a broken-off piece, so 0.15 is kept.
    slabBox->SetBreakage(2, Vec3(0.0f, 1.0f, 0.0f), 0.2f, 0.0f);
    cubeBox->SetBreakage(2, Vec3(0.0f, 1.0f, 0.0f), 0.3f, 0.5f);
    w.sim()->breakCallback = &BreakWorld::OnBreak;
    const Vec3 start(4.0f, -1.0f, 0.0f);
    cube->velocity = start;
    CollisionResult contact =
        c.cubeIsA ? ContactAt(cube, w.ground, Vec3(0.0f, -0.01f, 0.0f), Vec3(0, 1, 0), 0.01f)
                  : ContactAt(w.ground, cube, Vec3(0.0f, 0.0f, 0.0f), Vec3(0, -1, 0), 0.01f);
    contact.geometryA = c.cubeIsA ? cubeBox : slabBox;
    contact.geometryB = c.cubeIsA ? slabBox : cubeBox;
    MakeContact(w.sim(), contact.bodyA, contact.bodyB, contact);
    // Unlimited, the sliding friction impulse is 0.5 x 1.4; the slab's rule cuts it to 0.2,
    // under the cube's threshold. In the other order it would end at 0.15.
    EXPECT_NEAR(std::fabs((cube->velocity.x - start.x) * cube->mass), 0.2f, 1e-4f) << c.name;
  }
}

}  // namespace
}  // namespace halvorn
