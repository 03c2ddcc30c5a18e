// chaindemo's scene: the chain of boxes and its kick key.

#include "scene_store.h"
#include "scenes/scenes.h"

namespace halvorn {

void SceneStore::Build() { BuildChainScene(*this); }

void SceneStore::OnKey(unsigned char key) { OnChainSceneKey(*this, key); }

}  // namespace halvorn
