/*
 * Sizes a simulator for a test, fills it with boxes, steps it, and reads back energy, finiteness
 * and log messages. World creates the simulator and destroys it, so the bodies it returns must not
 * be used after that. The log callback takes only the text, so messages reach a LogCapture through
 * one static pointer.
 */
#include "support/world.h"

#include "support/joint_world.h"

namespace halvorn {
namespace testing {

SimulatorSizeInfo RoomFor(int32_t rigid, int32_t animated) {
  SimulatorSizeInfo info;
  info.rigidBodiesCount = rigid;
  info.animatedBodiesCount = animated;
  info.rigidParticleCount = 0;
  const int32_t n = rigid + animated;
  info.geometriesCount = n;
  // An unordered pair counts once: 4 bodies need 4 * 3 / 2 = 6 records.
  info.overlapPairsCount = n * (n - 1) / 2;
  return info;
}

float KineticEnergy(const std::vector<RigidBody*>& bodies) {
  float e = 0.0f;
  for (const RigidBody* b : bodies) {
    e += 0.5f * b->mass * LengthSquared(b->velocity);
    // Half the dot product of angular velocity and angular momentum is the rotational energy, with
    // no need for the inertia tensor.
    e += 0.5f * Dot(b->angularVelocity, b->state.angularMomentum);
  }
  return e;
}

bool AllFinite(const std::vector<RigidBody*>& bodies) {
  for (const RigidBody* b : bodies) {
    if (!BodyIsFinite(b)) return false;
  }
  return true;
}

LogCapture* LogCapture::active_ = nullptr;

LogCapture::LogCapture(Simulator* sim) {
  active_ = this;
  sim->SetLogCallback(&LogCapture::Receive);
  sim->SetLogLevel(1);
}

LogCapture::~LogCapture() {
  // A later capture may have taken over, and clearing the pointer then would cut it off. The
  // callback stays installed; Receive drops text while no capture is active.
  if (active_ == this) active_ = nullptr;
}

void LogCapture::Receive(const char* text) {
  if (active_ != nullptr) active_->messages_.emplace_back(text);
}

World::World(const SimulatorSizeInfo& info, Vec3 gravity)
    : sim(Simulator::Create(info, nullptr, &gravity)) {}

World::~World() { Simulator::Destroy(sim); }

AnimatedBody* World::AddGround(float width, float thickness) {
  AnimatedBody* ground = sim->CreateAnimatedBody();
  TConvex* slab = ground->AttachGeometry();
  slab->MakeBox(width, thickness, width);
  ground->RecomputeBounds();
  ground->SetPosition(Vec3(0.0f, -0.5f * thickness, 0.0f, 1.0f));
  return ground;
}

RigidBody* World::AddBox(const Vec3& size, const Vec3& position, float mass) {
  RigidBody* body = sim->CreateRigidBody();
  TConvex* box = body->AttachGeometry();
  box->MakeBox(size.x, size.y, size.z);
  body->RecomputeBounds();
  body->SetMass(mass);
  body->SetInertiaTensor(BoxInertiaTensor(size, mass));
  body->SetPosition(Vec3(position.x, position.y, position.z, 1.0f));
  return body;
}

void World::SetStepLength(float dt) {
  sim->dt = dt;
  // dt must not be zero, since its inverse is stored with it.
  sim->invDt = 1.0f / dt;
}

void World::Step(int calls, float dt) {
  for (int i = 0; i < calls; ++i) sim->Simulate(dt, 1, nullptr);
}

}  // namespace testing
}  // namespace halvorn
