// A one-metre box dropped from 3 m onto a ground slab; prints its height as it falls and
// comes to rest. Failures come back as none or false, with a message through the log.
#include <halvorn/halvorn.h>

#include <cstdio>

using namespace halvorn;

static void PrintMessage(const char* text) { std::fputs(text, stderr); }
int main() {
  const Vec3 gravity(0.0f, -9.81f, 0.0f);
  Simulator* sim = Simulator::Create(SimulatorSizeInfo(), nullptr, &gravity);
  if (sim == nullptr) return 1;
  sim->SetLogCallback(PrintMessage);
  sim->SetLogLevel(1);  // deliver messages: at level 0 (the default) none is delivered

  AnimatedBody* ground = sim->CreateAnimatedBody();
  RigidBody* box = sim->CreateRigidBody();
  TConvex* slab = ground != nullptr ? ground->AttachGeometry() : nullptr;
  TConvex* cube = box != nullptr ? box->AttachGeometry() : nullptr;
  if (slab == nullptr || cube == nullptr) return 1;
  slab->MakeBox(20.0f, 1.0f, 20.0f);  // full edge lengths in metres
  ground->RecomputeBounds();          // after shaping: the broadphase works from the bounds
  ground->SetPosition(Vec3(0.0f, -0.5f, 0.0f, 1.0f));  // top face at y = 0
  cube->MakeBox(1.0f, 1.0f, 1.0f);
  box->RecomputeBounds();
  box->SetDensity(500.0f);  // mass 500 kg and the box's inertia, from its shape
  box->SetPosition(Vec3(0.0f, 3.0f, 0.0f, 1.0f));

  for (int step = 1; step <= 500 && !box->AtRest(); ++step) {
    sim->Simulate(0.02f, 1, nullptr);  // one 0.02 s step
    if (step % 5 == 0)
      std::printf("t = %.2f s  height %.3f m\n", 0.02f * step, box->GetPosition().y);
  }
  const bool rested = box->AtRest();
  std::printf("%s at height %.2f m\n", rested ? "at rest" : "still moving", box->GetPosition().y);
  Simulator::Destroy(sim);
  return rested ? 0 : 1;
}
