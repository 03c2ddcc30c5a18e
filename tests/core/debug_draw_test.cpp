/*
 * Checks the debug drawing of a simulator by recording draw calls instead of rendering them. A
 * Recorder stands in for the renderer and turns each callback into a Call, which the tests then
 * count by kind or pick out to compare with the simulator's own state. Both tests build the same
 * Scene, whose constructor steps the world until the box rests, so contacts and the resting colour
 * exist before anything is drawn. The first test checks how many items each flag yields, the
 * second where they sit and how large they are.
 */
#include "core/debug_draw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "collision/mesh_triangle.h"
#include "support/joint_world.h"
#include "support/world.h"

namespace halvorn {
namespace testing {
namespace {

// The order matters: Counts indexes by these values and the expected lists follow it. kKinds stays
// last so that it equals the number of kinds.
enum Kind { kBox, kSphere, kCapsule, kTriangle, kLine, kPoint, kKinds };

// One draw call flattened into a common form. Fields a kind does not use hold defaults, so read a,
// b and radius only after checking kind.
struct Call {
  Kind kind;
  Transform pose;
  Vec3 a, b;  // extents, centre or end points, by kind
  float radius;
  DebugColour colour;
};

class Recorder : public DebugRenderer {
 public:
  void DrawBox(const Transform& pose, const Vec3& half, DebugColour c) override {
    calls.push_back({kBox, pose, half, Vec3(), 0.0f, c});
  }
  void DrawSphere(const Vec3& centre, float radius, DebugColour c) override {
    calls.push_back({kSphere, Transform(), centre, Vec3(), radius, c});
  }
  // The half height travels in a.y, which is where the capsule check reads it.
  void DrawCapsule(const Transform& pose, float radius, float halfHeight, DebugColour c) override {
    calls.push_back({kCapsule, pose, Vec3(0.0f, halfHeight, 0.0f), Vec3(), radius, c});
  }
  // The third corner is dropped, since triangles are only counted here.
  void DrawTriangle(const Vec3& a, const Vec3& b, const Vec3&, DebugColour c) override {
    calls.push_back({kTriangle, Transform(), a, b, 0.0f, c});
  }
  void DrawLine(const Vec3& from, const Vec3& to, DebugColour c) override {
    calls.push_back({kLine, Transform(), from, to, 0.0f, c});
  }
  void DrawPoint(const Vec3& at, DebugColour c) override {
    calls.push_back({kPoint, Transform(), at, Vec3(), 0.0f, c});
  }

  // Returns one entry per kind, zeros included, so the result compares directly with a full
  // expected list.
  std::vector<int> Counts() const {
    std::vector<int> n(kKinds, 0);
    for (const Call& c : calls) ++n[c.kind];
    return n;
  }
  std::vector<Call> Of(Kind kind) const {
    std::vector<Call> out;
    for (const Call& c : calls) {
      if (c.kind == kind) out.push_back(c);
    }
    return out;
  }

  std::vector<Call> calls;
};

// Exact comparison suits colours that are passed through as constants, never computed.
bool Same(DebugColour a, DebugColour b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// A box come to rest on a ground slab, a sphere and a capsule placed in the air, two floor
// triangles and a hinge with limits from a body to an animated post.
struct Scene {
  World world{RoomFor(6, 6)};
  RigidBody* resting = nullptr;
  RigidBody* hinged = nullptr;
  Joint* hinge = nullptr;
  Vec3 vertices[4] = {Vec3(20, 0, 20), Vec3(30, 0, 20), Vec3(30, 0, 30), Vec3(20, 0, 30)};
  MeshTriangle triangles[2] = {{0, 1, 2, 0, 0, 0}, {0, 2, 3, 0, 0, 0}};
  int32_t indices[2] = {0, 1};

  // Bounds are recomputed after each shape is made, since shaping alone does not update them. The
  // hinged body stands at x = 1 and the post at x = 0, with the joint frame halfway at x = 0.5.
  Scene() {
    world.AddGround();
    resting = world.AddBox(Vec3(1, 1, 1), Vec3(0, 0.5f, 0));
    AnimatedBody* ball = world.sim->CreateAnimatedBody();
    ball->AttachGeometry()->MakeSphere(1.0f);
    ball->RecomputeBounds();
    ball->SetPosition(Vec3(5, 5, 0, 1));
    AnimatedBody* capsule = world.sim->CreateAnimatedBody();
    capsule->AttachGeometry()->MakeCylinder(0.5f, 2.0f);
    capsule->RecomputeBounds();
    capsule->SetPosition(Vec3(-5, 5, 0, 1));
    AnimatedBody* floor = world.sim->CreateAnimatedBody();
    floor->AttachGeometry()->SetTriangleList(indices, 2, triangles, vertices);
    floor->RecomputeBounds();
    AnimatedBody* post = world.sim->CreateAnimatedBody();
    post->SetPosition(Vec3(0, 10, 5, 1));
    hinged = AddBody(world.sim, Vec3(1, 10, 5));
    // Without gravity the hinged body stays near its starting place while the box settles, so the
    // anchor positions can be checked against fixed numbers.
    hinged->EnableGravity(0);
    hinge =
        AddJoint(world.sim, hinged, post, JointType::Hinge, FrameAt(Vec3(0.5f, 10, 5, 1)), 1.0f);
    hinge->SetLowerLimit(-0.5f);
    hinge->SetUpperLimit(0.5f);
    hinge->EnableLimit(1);
    // Gives the box up to 400 steps to fall asleep; the first test asserts that it did.
    world.StepUntil([&] { return resting->AtRest(); }, 400);
  }
};

TEST(DebugDraw, EachFlagDrawsItsItems) {
  Scene scene;
  ASSERT_TRUE(scene.resting->AtRest());
  // The contact count depends on how the box settled, so it is read from the body and not written
  // as a constant.
  const int contacts = scene.resting->stackData.SlotsInUse();
  ASSERT_GT(contacts, 0);
  // World boxes are expected only for bodies that have a broadphase entry, so those are counted
  // over both rigid bodies and the whole animated list.
  int registered = 0;
  for (Body* b : std::vector<Body*>{scene.resting, scene.hinged})
    registered += b->broadphaseEntry != nullptr;
  for (AnimatedBody* b = scene.world.sim->animatedBodies.head; b != nullptr; b = b->next) {
    registered += b->broadphaseEntry != nullptr;
  }

  struct Case {
    const char* name;
    uint32_t flags;
    std::vector<int> counts;  // box, sphere, capsule, triangle, line, point
  };
  // The two boxes are the slab and the resting box. Sleep state gives a point for each of the two
  // rigid bodies. The joint's five lines are two for the anchor pairs, one for the axis and two
  // for the limits, and its four points are the two pairs.
  const Case cases[] = {
      {"nothing", 0, {0, 0, 0, 0, 0, 0}},
      {"shapes", kDrawShapes, {2, 1, 1, 2, 0, 0}},
      {"sleep state", kDrawSleepState, {0, 0, 0, 0, 0, 2}},
      {"contacts", kDrawContacts, {0, 0, 0, 0, contacts, contacts}},
      {"joints: two anchor pairs, their lines, the axis, two limits",
       kDrawJoints,
       {0, 0, 0, 0, 5, 4}},
      {"world boxes", kDrawWorldBoxes, {registered, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Recorder r;
    scene.world.sim->DebugDraw(r, c.flags);
    EXPECT_EQ(r.Counts(), c.counts) << c.name;
  }
}

TEST(DebugDraw, ItemsSitWhereTheWorldHasThem) {
  Scene scene;
  Simulator* sim = scene.world.sim;
  Recorder shapes;
  // Drawing the sleep state along with the shapes lets the resting box be found by its colour.
  sim->DebugDraw(shapes, kDrawShapes | kDrawSleepState);
  bool foundResting = false;
  for (const Call& c : shapes.Of(kBox)) {
    if (!Same(c.colour, kDebugResting)) continue;
    foundResting = true;
    // Exact equality holds because the pose should be the body's own, not a recomputed one.
    EXPECT_EQ(c.pose.pos.x, scene.resting->GetPosition().x);
    EXPECT_EQ(c.pose.pos.y, scene.resting->GetPosition().y);
    EXPECT_EQ(c.a.x, 0.5f);
  }
  EXPECT_TRUE(foundResting) << "the resting box is drawn in the resting colour";
  ASSERT_EQ(shapes.Of(kSphere).size(), 1u);
  EXPECT_EQ(shapes.Of(kSphere)[0].a.y, 5.0f);
  EXPECT_EQ(shapes.Of(kSphere)[0].radius, 0.5f);
  ASSERT_EQ(shapes.Of(kCapsule).size(), 1u);
  // MakeCylinder(0.5, 2.0) takes a diameter and a full height, hence radius 0.25 and half height
  // 1.
  EXPECT_EQ(shapes.Of(kCapsule)[0].a.y, 1.0f) << "half height";
  EXPECT_EQ(shapes.Of(kCapsule)[0].radius, 0.25f);

  Recorder contacts;
  sim->DebugDraw(contacts, kDrawContacts);
  for (const Call& c : contacts.Of(kPoint)) EXPECT_NEAR(c.a.y, 0.0f, 0.02f) << "on the ground";
  for (const Call& c : contacts.Of(kLine)) {
    EXPECT_NEAR(c.b.y - c.a.y, kDebugNormalLength, 1e-3f) << "normal up, out of the ground";
  }

  Recorder joints;
  sim->DebugDraw(joints, kDrawJoints);
  const std::vector<Call> anchors = joints.Of(kPoint);
  ASSERT_EQ(anchors.size(), 4u);
  for (const Call& c : anchors) {
    EXPECT_NEAR(c.a.x, 0.5f, 0.05f);
    // The joint length is 1 along the vertical axis, so the anchors lie at y = 9.5 and y = 10.5.
    EXPECT_NEAR(std::fabs(c.a.y - 10.0f), 0.5f, 0.05f) << "half the length along the axis";
  }
  int limitLines = 0;
  for (const Call& c : joints.Of(kLine)) {
    if (!Same(c.colour, kDebugLimit)) continue;
    ++limitLines;
    EXPECT_NEAR(Length(c.b - c.a), kDebugJointLength, 1e-4f);
    EXPECT_NEAR(c.b.y - c.a.y, 0.0f, 1e-4f) << "limits lie across the axis";
  }
  EXPECT_EQ(limitLines, 2);

  Recorder boxes;
  sim->DebugDraw(boxes, kDrawWorldBoxes);
  bool matched = false;
  for (const Call& c : boxes.Of(kBox)) {
    // Centre less half extents gives the lower corner, which is comparable with the body's
    // worldMin.
    const Vec3 lo = c.pose.pos - c.a;
    matched = matched || (std::fabs(lo.y - scene.resting->worldMin.y) < 1e-5f &&
                          std::fabs(lo.x - scene.resting->worldMin.x) < 1e-5f);
  }
  EXPECT_TRUE(matched) << "the resting box's world box is drawn";
}

}  // namespace
}  // namespace testing
}  // namespace halvorn
