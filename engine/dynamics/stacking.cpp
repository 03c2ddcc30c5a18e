#include "dynamics/stacking.h"

namespace halvorn {

int32_t AddSupport(Simulator* sim, RigidBody* upper, const SupportData& data) {
  (void)sim;
  (void)upper;
  (void)data;
  return 0;
}

void JoinStackToSolve(Simulator* sim, RigidBody* body) {
  (void)sim;
  (void)body;
}

void MarkStack(Simulator* sim, Stack* stack) {
  (void)sim;
  (void)stack;
}

void UpdateStacks(Simulator* sim) { (void)sim; }

void SolveStacks(Simulator* sim) { (void)sim; }

}  // namespace halvorn
