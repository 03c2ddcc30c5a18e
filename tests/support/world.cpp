#include "support/world.h"

namespace halvorn {
namespace testing {

LogCapture* LogCapture::active_ = nullptr;

LogCapture::LogCapture(Simulator* sim) {
  active_ = this;
  sim->SetLogCallback(&LogCapture::Receive);
  sim->SetLogLevel(1);
}

LogCapture::~LogCapture() {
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

void World::Step(int calls, float dt) {
  for (int i = 0; i < calls; ++i) sim->Simulate(dt, 1, nullptr);
}

}  // namespace testing
}  // namespace halvorn
