// hingedemo's scene: the hinged plates on the post and the damped pendulum.

#include "scene_store.h"
#include "scenes/scenes.h"

namespace halvorn {

void SceneStore::Build() { BuildHingeScene(*this); }

void SceneStore::OnKey(unsigned char key) { OnHingeSceneKey(*this, key); }

}  // namespace halvorn
