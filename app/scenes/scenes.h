#pragma once

// The two demo scenes. Each program's SceneStore::Build and SceneStore::OnKey forward to its
// own pair, so that tests and the benchmark runner can build either scene in one binary.

namespace halvorn {

struct SceneStore;

// Thirty boxes linked end to end by ball joints, lying on a large ground slab.
void BuildChainScene(SceneStore& store);
// "i" kicks the first box upwards.
void OnChainSceneKey(SceneStore& store, unsigned char key);

// Two hinged plates dropped on a capsule post, and a sphere on a damped ball joint.
void BuildHingeScene(SceneStore& store);
// The hinge scene has no key of its own.
void OnHingeSceneKey(SceneStore& store, unsigned char key);

}  // namespace halvorn
