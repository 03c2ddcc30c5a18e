#include "dynamics/contact.h"

namespace halvorn {

void MakeContact(Simulator* sim, Body* a, Body* b, CollisionResult& contact) {
  (void)sim;
  (void)a;
  (void)b;
  (void)contact;
}

float ContactRowRule(Simulator* sim, ConstraintRow& row) {
  (void)sim;
  (void)row;
  return 0.0f;
}

}  // namespace halvorn
