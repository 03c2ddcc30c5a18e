// The user's guide (docs/GUIDE.md), compiled and run the way an application uses the library:
// through <halvorn/halvorn.h> alone. Every code block of the guide is one region below,
// opened by a comment line holding guide:NAME in square brackets and closed by one holding
// /guide. The last tests check that the guide shows each region word for word and every
// region is shown, and that the CMake lines of the guide are those of the example projects.
#include <gtest/gtest.h>
#include <halvorn/halvorn.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace halvorn;

namespace {

std::vector<std::string> g_messages;
void Capture(const char* text) { g_messages.push_back(text); }

// [guide:log-callback]
// Every message is one line of fixed English text ending in a line feed.
void PrintMessage(const char* text) { std::fputs(text, stderr); }
// [/guide]

// [guide:collision-callback]
int g_groundContacts = 0;

// Called during Simulate for every reported contact; the record is valid only during the
// call. Which body is A follows no rule; the normal points from B towards A.
void CountGroundContacts(CollisionInfo* info) {
  if (info->kindA == kKindAnimated || info->kindB == kKindAnimated) ++g_groundContacts;
}
// [/guide]

// [guide:hover]
// Holds its body about 1 m above whatever the sensor below it finds. The controller runs
// inside the step, after the collision pass and before the body moves: the sensor's hit is
// current there (moving the body clears it).
class Hover : public BodyControllerCallback {
 public:
  explicit Hover(Sensor* feeler) : feeler_(feeler) {}
  void Update(BodyControllerCallback*, BodyController* controller, float) override {
    const RigidBody* body = controller->body;
    if (feeler_->hitDepth <= 0.0f) {  // 0: the segment reached nothing
      controller->SetForce(Vec3());
      return;
    }
    clearance = body->GetPosition().y - feeler_->hitPoint.y;  // hitPoint: where it enters
    const float spring = 4000.0f * (1.0f - clearance) - 2000.0f * body->velocity.y;
    controller->SetForce(Vec3(0.0f, body->mass * 9.81f + spring, 0.0f));
  }
  float clearance = -1.0f;

 private:
  Sensor* feeler_;
};
// [/guide]

// [guide:debug-renderer]
// Receives what Simulator::DebugDraw draws; a real one hands it to its graphics library.
class CountingRenderer : public DebugRenderer {
 public:
  void DrawBox(const Transform&, const Vec3&, DebugColour) override { ++shapes; }
  void DrawSphere(const Vec3&, float, DebugColour) override { ++shapes; }
  void DrawCapsule(const Transform&, float, float, DebugColour) override { ++shapes; }
  void DrawTriangle(const Vec3&, const Vec3&, const Vec3&, DebugColour) override { ++shapes; }
  void DrawLine(const Vec3&, const Vec3&, DebugColour) override { ++lines; }
  void DrawPoint(const Vec3&, DebugColour) override { ++points; }
  int shapes = 0, lines = 0, points = 0;
};
// [/guide]

// A simulator with a log that the tests read, a 40 m ground slab with its top face at y = 0,
// and a 1 x 0.5 x 2 m crate, as the guide builds them.
struct GuideWorld {
  GuideWorld() {
    const Vec3 gravity(0.0f, -9.81f, 0.0f);
    sim = Simulator::Create(SimulatorSizeInfo(), nullptr, &gravity);
    g_messages.clear();
    sim->SetLogCallback(Capture);
    sim->SetLogLevel(1);
    // [guide:ground]
    AnimatedBody* ground = sim->CreateAnimatedBody();
    TConvex* slab = ground->AttachGeometry();
    slab->MakeBox(40.0f, 1.0f, 40.0f);                   // full edge lengths: 40 m x 1 m x 40 m
    ground->RecomputeBounds();                           // after every change to its primitives
    ground->SetPosition(Vec3(0.0f, -0.5f, 0.0f, 1.0f));  // top face at y = 0
    // [/guide]
    this->ground = ground;
  }
  ~GuideWorld() { Simulator::Destroy(sim); }
  void Step(int calls) {
    for (int i = 0; i < calls; ++i) sim->Simulate(0.02f, 1, nullptr);
  }
  RigidBody* AddCrate() {
    // [guide:crate]
    RigidBody* crate = sim->CreateRigidBody();
    TConvex* shape = crate->AttachGeometry();
    shape->MakeBox(1.0f, 0.5f, 2.0f);  // x, y, z edge lengths in metres
    crate->RecomputeBounds();
    crate->SetDensity(400.0f);  // 1 m^3 of 400 kg/m^3: 400 kg, and the box's inertia
    crate->SetPosition(Vec3(0.0f, 2.0f, 0.0f, 1.0f));
    // [/guide]
    return crate;
  }
  Simulator* sim;
  AnimatedBody* ground;
};

TEST(Guide, CreatesASimulatorWithItsCapacitiesAndDestroysIt) {
  // [guide:create]
  SimulatorSizeInfo size;                // every capacity starts at its default
  size.rigidBodiesCount = 20;            // dynamic bodies
  size.animatedBodiesCount = 5;          // bodies the application places: ground, walls, anchors
  size.geometriesCount = 40;             // primitives of all bodies together
  size.overlapPairsCount = 25 * 24 / 2;  // room for every pair of the 25 bodies
  const Vec3 gravity(0.0f, -9.81f, 0.0f);
  Simulator* sim = Simulator::Create(size, nullptr, &gravity);  // none: default allocator
  if (sim == nullptr) return;  // the simulator object itself could not be allocated
  sim->SetLogCallback(PrintMessage);
  sim->SetLogLevel(1);  // deliver messages; at 0, the default, none is delivered
  // [/guide]
  EXPECT_FLOAT_EQ(sim->gravityMagnitude, 9.81f);
  sim->SetLogCallback(Capture);
  g_messages.clear();
  for (int i = 0; i < 20; ++i) ASSERT_NE(sim->CreateRigidBody(), nullptr);
  EXPECT_EQ(sim->CreateRigidBody(), nullptr) << "the 21st rigid body";
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], "Run out of RigidBodies. Increase 'rigidBodiesCount'.\n");
  // [guide:destroy]
  Simulator::Destroy(sim);  // releases every body, primitive and joint in it
  // [/guide]
}

// The step snippet's renderer: counts the matrices it is handed.
int g_drawn = 0;
void DrawCrate(const float* matrix) { g_drawn += matrix[15] == 1.0f ? 1 : 0; }

TEST(Guide, TheCrateFallsAndComesToRestOnTheGround) {
  GuideWorld w;
  Simulator* sim = w.sim;
  RigidBody* crate = w.AddCrate();
  EXPECT_FLOAT_EQ(crate->mass, 400.0f);
  EXPECT_NEAR(crate->inertia.At(1, 1), 400.0f / 12.0f * (1.0f + 4.0f), 1e-3f);
  // [guide:step]
  for (int frame = 0; frame < 300; ++frame) {
    sim->Simulate(0.02f, 1, nullptr);  // 0.02 s in one sub-step
    const Transform pose = crate->GetTransform();
    const float* matrix = &pose.rot.col[0].x;  // 16 floats, column-major, as OpenGL takes them
    DrawCrate(matrix);                         // the application's renderer
  }
  // [/guide]
  EXPECT_EQ(g_drawn, 300);
  EXPECT_TRUE(crate->AtRest());
  EXPECT_NEAR(crate->GetPosition().y, 0.25f, 0.03f) << "lying on its 1 x 2 face";
  EXPECT_TRUE(g_messages.empty());
}

TEST(Guide, SubStepsAndExplicitMassGiveTheSameRest) {
  GuideWorld w;
  Simulator* sim = w.sim;
  RigidBody* crate = w.AddCrate();
  // [guide:explicit-mass]
  crate->SetMass(400.0f);  // kg; SetMass alone keeps the default inertia
  crate->SetInertiaTensor(BoxInertiaTensor(1.0f, 0.5f, 2.0f, 400.0f));  // edge lengths, mass
  // [/guide]
  // [guide:sub-steps]
  sim->Simulate(0.02f, 2, nullptr);  // 0.02 s as two sub-steps of 0.01 s
  // [/guide]
  w.Step(300);
  EXPECT_TRUE(crate->AtRest());
  EXPECT_NEAR(crate->GetPosition().y, 0.25f, 0.03f);
}

TEST(Guide, ACompoundBodyTakesItsMassFromItsShapes) {
  GuideWorld w;
  Simulator* sim = w.sim;
  // [guide:compound]
  RigidBody* dumbbell = sim->CreateRigidBody();
  TConvex* bar = dumbbell->AttachGeometry();
  bar->MakeCylinder(0.05f, 0.4f);  // capsule: 5 cm across, its 40 cm segment along local y
  const Mat3 yOntoX(Vec3(0.0f, -1.0f, 0.0f), Vec3(1.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, 1.0f));
  bar->SetTransform(Transform(yOntoX, Vec3(0.0f, 0.0f, 0.0f, 1.0f)));  // lie along x
  for (float side : {-0.25f, 0.25f}) {
    TConvex* weight = dumbbell->AttachGeometry();
    weight->MakeSphere(0.15f);  // diameter
    weight->SetTransform(Transform(Mat3::Identity(), Vec3(side, 0.0f, 0.0f, 1.0f)));
  }
  dumbbell->RecomputeBounds();
  dumbbell->SetMassFromShapes(5.0f);  // 5 kg shared out by volume, inertia to match
  dumbbell->SetPosition(Vec3(0.0f, 1.0f, 0.0f, 1.0f));
  // [/guide]
  EXPECT_FLOAT_EQ(dumbbell->mass, 5.0f);
  EXPECT_LT(dumbbell->inertia.At(0, 0), dumbbell->inertia.At(1, 1) / 5.0f)
      << "turning about its own bar is easy";
  EXPECT_NEAR(dumbbell->geometry.bound.HalfExtents().x, 0.325f, 1e-5f);
  w.Step(300);
  EXPECT_NEAR(dumbbell->GetPosition().y, 0.075f, 0.02f) << "resting on its two weights";
  EXPECT_TRUE(g_messages.empty());
}

TEST(Guide, AMotorisedHingeSwingsTheDoorToItsLimit) {
  GuideWorld w;
  Simulator* sim = w.sim;
  // [guide:hinge]
  AnimatedBody* post = sim->CreateAnimatedBody();  // an anchor needs no primitive
  RigidBody* door = sim->CreateRigidBody();
  door->AttachGeometry()->MakeBox(1.0f, 2.0f, 0.1f);
  door->RecomputeBounds();
  door->SetDensity(30.0f);
  door->SetPosition(Vec3(0.5f, 1.5f, 0.0f, 1.0f));  // its left edge on the line x = z = 0

  Joint* hinge = sim->CreateJoint(door, post);
  hinge->SetType(JointType::Hinge);
  // The joint axis is the frame's y column: here world y through (0, 1.5, 0).
  hinge->SetWorldFrame(Transform(Mat3::Identity(), Vec3(0.0f, 1.5f, 0.0f, 1.0f)));
  hinge->SetLength(2.0f);       // the hinge's two anchors, 2 m apart along the axis
  hinge->SetLowerLimit(-1.5f);  // radians from the pose at SetWorldFrame
  hinge->SetUpperLimit(1.5f);
  hinge->EnableLimit(true);
  hinge->EnableMotor(true);
  hinge->SetMotorSpeed(0.5f);     // rad/s about the axis
  hinge->SetMotorMaximum(50.0f);  // the largest torque the motor applies, N m
  hinge->Enable(true);            // last: the first enabling fixes the anchors
  // [/guide]
  w.Step(100);
  EXPECT_GT(hinge->signedAngle, 0.5f) << "0.5 rad/s for 2 s, the angle growing";
  w.Step(400);
  EXPECT_NEAR(hinge->signedAngle, 1.5f, 0.1f) << "held at the upper limit";
  const Vec3 centre = door->GetPosition();
  EXPECT_NEAR(std::sqrt(centre.x * centre.x + centre.z * centre.z), 0.5f, 0.05f)
      << "the door's centre stays half its width from the axis";
  EXPECT_NEAR(centre.y, 1.5f, 0.05f) << "the hinge carries it";
}

TEST(Guide, ADampedBallJointKeepsThePendulumOnItsArm) {
  GuideWorld w;
  Simulator* sim = w.sim;
  // [guide:ball]
  AnimatedBody* hook = sim->CreateAnimatedBody();
  hook->SetPosition(Vec3(0.0f, 5.0f, 0.0f, 1.0f));
  RigidBody* bob = sim->CreateRigidBody();
  bob->AttachGeometry()->MakeSphere(0.4f);
  bob->RecomputeBounds();
  bob->SetDensity(1000.0f);
  bob->SetPosition(Vec3(2.0f, 5.0f, 0.0f, 1.0f));  // 2 m out, level with the hook

  Joint* arm = sim->CreateJoint(bob, hook);                              // ball is the default type
  arm->SetWorldFrame(Transform(Mat3::Identity(), hook->GetPosition()));  // pivot at the hook
  arm->SetDamping(0.5f);  // angular damping of the swing
  arm->Enable(true);
  // [/guide]
  float lowest = 5.0f;
  for (int i = 0; i < 200; ++i) {
    w.Step(1);
    lowest = std::fmin(lowest, bob->GetPosition().y);
    EXPECT_NEAR(Length(bob->GetPosition() - hook->GetPosition()), 2.0f, 0.05f);
  }
  EXPECT_LT(lowest, 3.1f) << "it swung through the bottom";
}

TEST(Guide, RestingBodiesWakeWhenPushed) {
  GuideWorld w;
  RigidBody* crate = w.AddCrate();
  w.Step(300);
  ASSERT_TRUE(crate->AtRest());
  // [guide:wake]
  if (crate->AtRest()) {
    crate->SetVelocity(Vec3(0.0f, 3.0f, 0.0f));  // wakes it, and every body of its joints
  }
  // [/guide]
  EXPECT_FALSE(crate->AtRest());
  w.Step(1);
  EXPECT_GT(crate->GetPosition().y, 0.27f) << "rising from 0.25";
}

TEST(Guide, ReportedContactsReachTheCollisionCallback) {
  GuideWorld w;
  Simulator* sim = w.sim;
  w.AddCrate();
  g_groundContacts = 0;
  // [guide:report]
  sim->SetCollisionCallback(CountGroundContacts);
  // Class 0 (every body's class) against class 0: make contacts and report them.
  sim->SetCollisionResponse(0, 0, kResponseContact | kResponseReport);
  // [/guide]
  w.Step(100);
  EXPECT_GT(g_groundContacts, 0);
}

TEST(Guide, ResponseClassesLetDebrisPassThroughDebris) {
  GuideWorld w;
  Simulator* sim = w.sim;
  RigidBody* pieces[2];
  for (int i = 0; i < 2; ++i) {
    pieces[i] = sim->CreateRigidBody();
    pieces[i]->AttachGeometry()->MakeBox(0.5f, 0.5f, 0.5f);
    pieces[i]->RecomputeBounds();
    pieces[i]->SetDensity(100.0f);
    pieces[i]->SetPosition(Vec3(0.0f, 1.0f + 0.3f * i, 0.0f, 1.0f));  // overlapping
  }
  // [guide:filter]
  constexpr int32_t kDebris = 1;  // a response class: a row and column of the table, 0..63
  for (RigidBody* piece : pieces) piece->SetResponseClass(kDebris);
  sim->SetCollisionResponse(kDebris, kDebris, 0);           // debris passes through debris...
  sim->SetCollisionResponse(kDebris, 0, kResponseContact);  // ...and lands on the rest
  // [/guide]
  w.Step(200);
  for (RigidBody* piece : pieces) {
    EXPECT_NEAR(piece->GetPosition().y, 0.25f, 0.03f) << "both lie on the ground, one in the other";
  }
}

TEST(Guide, ASensorKeepsAHoveringCrateOffTheGround) {
  GuideWorld w;
  RigidBody* crate = w.AddCrate();
  // [guide:sensor]
  // A 3 m feeler straight down from the crate's centre, in the crate's frame.
  Sensor* feeler = crate->AttachSensor(Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, -3.0f, 0.0f));
  Hover hover(feeler);  // must live as long as the simulator
  if (feeler == nullptr || crate->AddController(&hover, 0) == nullptr) return;  // pools full
  // [/guide]
  w.Step(400);
  EXPECT_NEAR(hover.clearance, 1.0f, 0.1f);
  EXPECT_NEAR(crate->GetPosition().y, 1.0f, 0.1f) << "hovering, not lying at 0.25";
}

TEST(Guide, FailuresComeBackAsNoneOrFalseWithAMessage) {
  SimulatorSizeInfo size;
  size.rigidBodiesCount = 1;
  Simulator* sim = Simulator::Create(size, nullptr, nullptr);
  sim->SetLogCallback(Capture);
  sim->SetLogLevel(1);
  g_messages.clear();
  RigidBody* crate = sim->CreateRigidBody();
  // [guide:failures]
  RigidBody* extra = sim->CreateRigidBody();
  if (extra == nullptr) {
    // the log received "Run out of RigidBodies. Increase 'rigidBodiesCount'.\n"
  }
  if (!crate->SetMass(-1.0f)) {
    // refused, kept: "RigidBody::SetMass - error: mass must be finite and within 0.001..1e+07\n"
  }
  // [/guide]
  EXPECT_EQ(extra, nullptr);
  ASSERT_EQ(g_messages.size(), 2u);
  EXPECT_EQ(g_messages[0], "Run out of RigidBodies. Increase 'rigidBodiesCount'.\n");
  EXPECT_EQ(g_messages[1],
            "RigidBody::SetMass - error: mass must be finite and within 0.001..1e+07\n");
  EXPECT_EQ(crate->mass, 1.0f);
  Simulator::Destroy(sim);
}

TEST(Guide, AForgottenRecomputeBoundsIsReported) {
  GuideWorld w;
  Simulator* sim = w.sim;
  // [guide:forgotten-bounds]
  RigidBody* slab = sim->CreateRigidBody();
  slab->AttachGeometry()->MakeBox(4.0f, 0.2f, 4.0f);
  slab->SetPosition(Vec3(0.0f, 1.0f, 0.0f, 1.0f));  // RecomputeBounds forgotten
  sim->Simulate(0.02f, 1, nullptr);  // reports "Body <id> - error: geometry reaches ..."
  // [/guide]
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], "Body " + std::to_string(slab->id) +
                               " - error: geometry reaches outside its bounds; call "
                               "RecomputeBounds after shaping it\n");
}

TEST(Guide, DestroyingACrateWakesTheCrateOnIt) {
  GuideWorld w;
  Simulator* sim = w.sim;
  RigidBody* crate = w.AddCrate();
  crate->SetPosition(Vec3(0.0f, 0.25f, 0.0f, 1.0f));
  RigidBody* top = w.AddCrate();
  top->SetPosition(Vec3(0.0f, 0.75f, 0.0f, 1.0f));
  w.Step(200);
  ASSERT_TRUE(top->AtRest());
  // [guide:remove]
  // Between steps. The crate goes with its joints; crates resting on it wake and fall.
  if (!sim->DestroyRigidBody(crate)) {
    // refused with a message: none, another simulator's body, or one destroyed already
  }
  // [/guide]
  EXPECT_FALSE(top->AtRest());
  g_messages.clear();
  EXPECT_FALSE(sim->DestroyRigidBody(crate));
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0],
            "Simulator::DestroyRigidBody - error: the object was already destroyed\n");
  w.Step(100);
  EXPECT_NEAR(top->GetPosition().y, 0.25f, 0.05f) << "on the ground now";
}

TEST(Guide, RaysAndBoxesFindTheCrate) {
  GuideWorld w;
  Simulator* sim = w.sim;
  RigidBody* crate = w.AddCrate();
  int near = 0;
  // [guide:ray]
  QueryFilter everything;  // every response class, and the terrain
  RayHit hit;
  if (sim->RayCast(Vec3(0.0f, 10.0f, 0.0f), Vec3(0.0f, -1.0f, 0.0f), 100.0f, everything, hit)) {
    // hit.body, hit.primitive (none for the terrain), hit.point, hit.normal, hit.distance
  }
  // [/guide]
  EXPECT_EQ(hit.body, crate);
  EXPECT_FLOAT_EQ(hit.distance, 7.75f);
  // [guide:overlap]
  // Every body with a primitive whose box overlaps; the callback returns false to stop.
  auto count = [](Body*, void* user) {
    ++*static_cast<int*>(user);
    return true;
  };
  sim->OverlapBox(Vec3(-1.0f, -1.0f, -1.0f), Vec3(1.0f, 1.0f, 1.0f), everything, count, &near);
  // [/guide]
  EXPECT_EQ(near, 1) << "the ground; the crate is above the box";
}

TEST(Guide, ARestoredStateRepeatsTheSteps) {
  GuideWorld w;
  Simulator* sim = w.sim;
  RigidBody* crate = w.AddCrate();
  crate->SetVelocity(Vec3(1.0f, 0.0f, 0.0f));
  w.Step(10);
  // [guide:rollback]
  std::vector<unsigned char> saved(sim->StateSize());
  sim->SaveState(saved.data(), saved.size());
  // ... steps, perhaps with input that later turns out wrong ...
  sim->RestoreState(saved.data(), saved.size());  // back to the saved moment
  // [/guide]
  w.Step(40);
  const Vec3 first = crate->GetPosition();
  ASSERT_TRUE(sim->RestoreState(saved.data(), saved.size()));
  w.Step(40);
  EXPECT_EQ(crate->GetPosition().x, first.x);
  EXPECT_EQ(crate->GetPosition().y, first.y);
  EXPECT_EQ(crate->GetPosition().z, first.z);
}

TEST(Guide, DebugDrawingHandsTheWorldToARenderer) {
  GuideWorld w;
  Simulator* sim = w.sim;
  w.AddCrate();
  w.Step(100);
  // [guide:debug-draw]
  CountingRenderer renderer;
  sim->DebugDraw(renderer, kDrawShapes | kDrawContacts | kDrawSleepState);
  // [/guide]
  EXPECT_EQ(renderer.shapes, 2) << "the slab and the crate";
  EXPECT_GT(renderer.lines, 0) << "the crate's contact normals";
  EXPECT_EQ(renderer.points, renderer.lines + 1) << "contact points and the crate's rest point";
}

// The same calls with the same values give the same world, bit for bit.
TEST(Guide, TwoRunsOfTheSameCallsAgree) {
  Vec3 final[2][2];
  for (auto& run : final) {
    GuideWorld w;
    RigidBody* crates[2] = {w.AddCrate(), w.AddCrate()};
    crates[1]->SetPosition(Vec3(0.3f, 3.0f, 0.2f, 1.0f));
    crates[1]->SetVelocity(Vec3(0.0f, 0.0f, 1.0f));
    w.Step(150);
    for (int i = 0; i < 2; ++i) run[i] = crates[i]->GetPosition();
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(final[0][i].x, final[1][i].x);
    EXPECT_EQ(final[0][i].y, final[1][i].y);
    EXPECT_EQ(final[0][i].z, final[1][i].z);
  }
}

// --- The guide shows the regions above, and the example's CMake lines. ---

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines with their common indentation removed, joined again.
std::string Dedented(const std::vector<std::string>& lines) {
  size_t indent = std::string::npos;
  for (const std::string& l : lines) {
    const size_t first = l.find_first_not_of(' ');
    if (first != std::string::npos && first < indent) indent = first;
  }
  std::string out;
  for (const std::string& l : lines) out += (l.size() > indent ? l.substr(indent) : "") + "\n";
  return out;
}

std::map<std::string, std::string> SourceRegions() {
  std::map<std::string, std::string> regions;
  const std::vector<std::string> lines = Lines(ReadFile(__FILE__));
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t at = lines[i].find("// [guide:");
    if (at == std::string::npos || lines[i].find(']', at) == std::string::npos) continue;
    const std::string name = lines[i].substr(at + 10, lines[i].find(']', at) - at - 10);
    std::vector<std::string> body;
    for (++i; i < lines.size() && lines[i].find("// [/guide]") == std::string::npos; ++i) {
      body.push_back(lines[i]);
    }
    regions[name] = Dedented(body);
  }
  return regions;
}

// Fenced blocks of the guide in order, each with the name given in the HTML comment line
// just above it ("<!-- guide:NAME -->" or "<!-- file:PATH -->"), or none.
struct Block {
  std::string label;
  std::string language;
  std::vector<std::string> lines;
};

std::vector<Block> GuideBlocks() {
  std::vector<Block> blocks;
  const std::vector<std::string> lines = Lines(ReadFile(HALVORN_GUIDE));
  std::string label;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.rfind("<!-- ", 0) == 0 && l.size() > 9 && l.compare(l.size() - 4, 4, " -->") == 0) {
      label = l.substr(5, l.size() - 9);
      continue;
    }
    if (l.rfind("```", 0) != 0) {
      if (!l.empty()) label.clear();
      continue;
    }
    Block b{label, l.substr(3), {}};
    for (++i; i < lines.size() && lines[i].rfind("```", 0) != 0; ++i) b.lines.push_back(lines[i]);
    blocks.push_back(b);
    label.clear();
  }
  return blocks;
}

TEST(Guide, ShowsEveryRegionWordForWord) {
  const std::map<std::string, std::string> regions = SourceRegions();
  ASSERT_GT(regions.size(), 10u);
  std::map<std::string, int> shown;
  for (const Block& b : GuideBlocks()) {
    if (b.language != "cpp") continue;
    ASSERT_EQ(b.label.rfind("guide:", 0), 0u)
        << "a C++ block of the guide without its <!-- guide:NAME --> line:\n"
        << Dedented(b.lines);
    const std::string name = b.label.substr(6);
    const auto region = regions.find(name);
    ASSERT_NE(region, regions.end()) << "no region named " << name;
    EXPECT_EQ(Dedented(b.lines), region->second) << "the guide's block " << name;
    ++shown[name];
  }
  for (const auto& r : regions) EXPECT_EQ(shown[r.first], 1) << "region " << r.first;
}

TEST(Guide, ItsCMakeLinesAreThoseOfTheExampleProjects) {
  int checked = 0;
  for (const Block& b : GuideBlocks()) {
    if (b.label.rfind("file:", 0) != 0) continue;
    const std::string text = ReadFile(std::string(HALVORN_SOURCE_ROOT) + "/" + b.label.substr(5));
    ASSERT_FALSE(text.empty()) << b.label;
    for (const std::string& line : b.lines) {
      if (line.empty() || line[0] == '#') continue;
      EXPECT_NE(text.find(line + "\n"), std::string::npos) << b.label << ": " << line;
    }
    ++checked;
  }
  EXPECT_GE(checked, 2);
}

}  // namespace
