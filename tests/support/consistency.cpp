/*
 * Walks the linked structures of a simulator and returns the first contradiction as text, or an
 * empty string when no check failed. Run visits the body lists first, then the constraint sets,
 * the stacks and the broadphase. Most links are checked from both ends, for example from a body to
 * its set and from the set to its bodies. Failed checks do not stop the walk, so code that follows
 * a doubtful pointer needs its own guard. The simulator is only read.
 */
#include "support/consistency.h"

#include <sstream>

#include "collision/broadphase.h"
#include "collision/sensors.h"
#include "dynamics/constraint_set.h"
#include "dynamics/joint.h"
#include "dynamics/stacking.h"

namespace halvorn {
namespace testing {

namespace {

// Good for one run: fault_ and nodes_ build up during the walk and are never reset.
class Checker {
 public:
  explicit Checker(const Simulator& sim) : sim_(sim) {}

  std::string Run() {
    BodyList(sim_.rigidBodies, sim_.rigidPool, "rigid");
    BodyList(sim_.rigidParticles, sim_.particlePool, "particle");
    BodyList(sim_.animatedBodies, sim_.animatedPool, "animated");
    Sets();
    // The free-standing stack is checked apart from the active ones and is not counted against
    // stackPool.
    Stacks(sim_.freeStanding);
    int32_t stacks = 0;
    for (const Stack* s = sim_.activeStacks.head; s != nullptr; s = s->next, ++stacks) {
      Expect(s->inUse, "an active stack is not in use");
      Stacks(*s);
    }
    Expect(stacks == sim_.stackPool.usedCount, "stack list and pool disagree");
    // Has to come after the body lists, whose visits raise nodes_. A larger pool count means that
    // some node in use was not reached from a listed body.
    Expect(nodes_ == sim_.stackNodePool.usedCount, "a stack node belongs to no body");
    if (sim_.broadphase != nullptr) Broadphase(*sim_.broadphase);
    return fault_.str();
  }

 private:
  void Expect(bool ok, const char* what, int32_t id = -1) {
    // Keeps the first fault only, since one broken link tends to set off many later checks.
    if (ok || !fault_.str().empty()) return;
    fault_ << what;
    if (id >= 0) fault_ << " (body " << id << ")";
  }

  bool Live(const Body* b) const {
    // The terrain body is accepted by address, before the pool checks, which would not find it.
    if (b == &sim_.terrainBody) return true;
    if (b == nullptr) return false;
    if (b->isRigid) {
      const RigidBody* r = static_cast<const RigidBody*>(b);
      // isRigid is true for particles as well, so either pool may hold the body.
      return r->inUse && (sim_.rigidPool.Holds(r) || sim_.particlePool.Holds(r));
    }
    const AnimatedBody* a = static_cast<const AnimatedBody*>(b);
    return a->inUse && sim_.animatedPool.Holds(a);
  }

  // Compares a list with its pool in both directions: each listed body must be live, and the list
  // must be as long as the pool's used count.
  template <typename T>
  void BodyList(const IntrusiveList<T>& list, const ObjectPool<T>& pool, const char* kind) {
    int32_t n = 0;
    const T* prev = nullptr;
    // The bound on n ends the walk even if the links form a loop; the count check below then
    // fails.
    for (const T* b = list.head; b != nullptr && n <= pool.capacity; b = b->next, ++n) {
      Expect(b->prev == prev, "a body list has a broken back link", b->id);
      Expect(Live(b), "a body list holds a released body", b->id);
      Body(*b);
      prev = b;
    }
    Expect(list.tail == prev, "a body list's tail is not its last body");
    // The message is the bare kind, so a result of "rigid" means that the rigid list's length
    // disagrees with its count or its pool.
    Expect(n == list.count && n == pool.usedCount, kind);
  }

  void Body(const halvorn::Body& b) {
    int32_t joints = 0;
    for (const JointLink* l = b.firstJoint; l != nullptr; l = l->next, ++joints) {
      const Joint* j = l->joint;
      Expect(j != nullptr && j->inUse && sim_.jointPool.Holds(j),
             "a joint link names a "
             "released joint",
             b.id);
      // Expect only records the fault, so the null joint must be left here before the next check
      // reads it.
      if (j == nullptr) return;
      // A joint holds one link for each of its two bodies. The address of the link tells which
      // side it is, and that side must name this body.
      Expect((l == &j->linkA && j->bodyA == &b) || (l == &j->linkB && j->bodyB == &b),
             "a joint link does not lead back to its body", b.id);
    }
    Expect(joints == b.jointCount, "a joint count is wrong", b.id);
    int32_t geometries = 0;
    for (const TConvex* g = b.geometry.firstGeometry; g != nullptr; g = g->next, ++geometries) {
      Expect(g->inUse && sim_.geometryPool.Holds(g), "a geometry is released", b.id);
    }
    Expect(geometries == b.geometry.geometryCount, "a geometry count is wrong", b.id);
    for (const Sensor* s = b.firstSensor; s != nullptr; s = s->next) {
      Expect(s->inUse, "a sensor is released", b.id);
      // A sensor may have no hit body; one that is named must still be live.
      Expect(s->hitBody == nullptr || Live(s->hitBody), "a sensor hit names a released body", b.id);
    }
    if (b.constraintSet != nullptr) {
      Expect(b.constraintSet->inUse, "a body's set is released", b.id);
      // Sets checks the other direction, that each listed member points back to its set.
      Expect(SetHolds(*b.constraintSet, &b), "a body is not in its own set", b.id);
    }
    // These links belong to supports held by the bodies resting on this one, so other must be this
    // body and owner the one resting on it.
    for (const SupportLink* l = b.contacts.head; l != nullptr; l = l->next) {
      Expect(l->slot->InUse() && l->slot->other == &b,
             "a support resting on a body does not "
             "name it",
             b.id);
      Expect(Live(l->slot->owner), "a support resting on a body has a released owner", b.id);
    }
    if (b.isRigid) Rigid(static_cast<const RigidBody&>(b));
  }

  void Rigid(const RigidBody& b) {
    const StackData& data = b.stackData;
    for (int32_t i = 0; i < kSupportSlots; ++i) {
      const SupportSlot* slot = data.Slot(i);
      // Bit i of the mask must agree with slot i, and a slot that does not exist counts as unused.
      const bool marked = (data.inUse >> i) & 1u;
      Expect(marked == (slot != nullptr && slot->InUse()), "a slot's use is not its mark", b.id);
      // Tested at the first slot of each group, so that a group is looked at once rather than once
      // per slot.
      if (i < kGroupedSlots && slot != nullptr && i % kSlotGroupSize == 0) {
        Expect(data.groups[i / kSlotGroupSize]->inUse, "a slot group is released", b.id);
      }
    }
    ForEachSupport(data, [&](const SupportSlot& slot) {
      Expect(slot.owner == &b && data.Slot(slot.index) == &slot,
             "a support's owner or number is not its own", b.id);
      Expect(Live(slot.other), "a support names a released body", b.id);
      // Leaves only the lambda, skipping this support, because the search below reads the other
      // body's contact list.
      if (!Live(slot.other)) return;
      bool linked = false;
      // The link is embedded in the slot, so comparing addresses proves that this very support is
      // listed, not merely one like it.
      for (const SupportLink* l = slot.other->contacts.head; l != nullptr; l = l->next) {
        linked = linked || l == &slot.link;
      }
      Expect(linked, "a support is missing from the supporting body's list", b.id);
    });
    for (const BodyController* c = b.controllers; c != nullptr; c = c->next) {
      Expect(c->inUse && c->body == &b, "a controller is released or not the body's", b.id);
    }
    const StackNode* node = b.supportLink;
    if (node == nullptr) return;
    // Counted before the check for a missing stack, because a node without a stack still takes a
    // place in the node pool.
    ++nodes_;
    Expect(node->inUse && node->body == &b, "a body's stack node is released or not its", b.id);
    if (node->stack == nullptr) return;
    bool member = false;
    for (const StackNode* n = node->stack->firstMember; n != nullptr; n = n->next) {
      member = member || n == node;
    }
    Expect(member, "a body's node is not in its stack", b.id);
  }

  static bool SetHolds(const ConstraintSet& set, const halvorn::Body* body) {
    for (const halvorn::Body* b = set.firstBody; b != nullptr; b = b->setNode.next) {
      if (b == body) return true;
    }
    return false;
  }

  void Sets() {
    int32_t sets = 0;
    for (const ConstraintSet* set = sim_.constraintSets.head; set != nullptr; set = set->next) {
      ++sets;
      Expect(set->inUse, "an active set is released");
      int32_t n = 0;
      const halvorn::Body* prev = nullptr;
      // The fixed limit ends the walk if the member links form a loop; the count is then compared
      // with bodyCount below.
      for (const halvorn::Body* b = set->firstBody; b != nullptr && n <= 100000;
           b = b->setNode.next, ++n) {
        Expect(Live(b), "a set holds a released body", b->id);
        Expect(b->constraintSet == set, "a set member points at another set", b->id);
        Expect(b->setNode.prev == prev, "a set's body list has a broken back link", b->id);
        prev = b;
      }
      Expect(n == set->bodyCount && set->lastBody == prev, "a set's body count or tail is wrong");
      for (const Joint* j = set->firstJoint; j != nullptr; j = j->next) {
        Expect(j->inUse && j->attached, "a set holds a released or unattached joint");
        // inUse is tested first, so bodyA of a released joint is not followed.
        Expect(j->inUse && j->bodyA->constraintSet == set, "a set's joint has its body elsewhere");
      }
    }
    Expect(sets == sim_.constraintSetPool.usedCount, "set list and pool disagree");
  }

  // Serves the free-standing stack and the active ones alike: members must point back to this
  // stack, and their number must match memberCount.
  void Stacks(const Stack& stack) {
    int32_t n = 0;
    for (const StackNode* node = stack.firstMember; node != nullptr; node = node->next, ++n) {
      Expect(node->inUse && node->stack == &stack, "a stack member is released or elsewhere");
      Expect(Live(node->body), "a stack member's body is released");
      // A null body has already been reported by the check above; letting it pass here avoids
      // reading through it.
      Expect(node->body == nullptr || node->body->supportLink == node,
             "a stack member's body has another node");
    }
    Expect(n == stack.memberCount, "a stack's member count is wrong");
  }

  void Broadphase(const halvorn::Broadphase& bp) {
    for (const BroadphaseEntry* e = bp.firstRegistered; e != nullptr; e = e->next) {
      // Live comes first in the condition, so the entry is read only from a live body.
      Expect(Live(e->body) && e->body->broadphaseEntry == e, "a registered entry is stale");
    }
    for (const OverlapPair* p = bp.firstPair; p != nullptr; p = p->next) {
      Expect(Live(p->bodyA) && Live(p->bodyB), "an overlap pair names a released body");
    }
    for (const AxisList& list : bp.axes) {
      for (const Endpoint* e = list.head; e != nullptr; e = e->next) {
        Expect(Live(e->body), "an end point belongs to a released body");
        // The body must hold this same end point in the slot for its axis and side, which exposes
        // records left behind by an earlier insertion.
        Expect(
            Live(e->body) && e->body->endpoints[EndpointSlot(list.axisIndex, e->isMax != 0)] == e,
            "an end point is not its body's");
      }
    }
  }

  const Simulator& sim_;
  std::ostringstream fault_;
  // Stack nodes reached from the rigid bodies and particles, compared with the node pool at the
  // end of the stack checks.
  int32_t nodes_ = 0;
};

}  // namespace

std::string FindInconsistency(const Simulator& sim) { return Checker(sim).Run(); }

}  // namespace testing
}  // namespace halvorn
