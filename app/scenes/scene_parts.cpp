/*
 * Places a box-shaped animated body in the store, returning null if none is available; without a
 * geometry the body is still positioned.
 */
#include "scenes/scene_parts.h"

#include "halvorn.h"
#include "scene_store.h"

namespace halvorn {

AnimatedBody* AddFixedBox(SceneStore& store, const Vec3& size, const Vec3& position) {
  AnimatedBody* body = store.AddAnimatedBody();
  if (body == nullptr) {
    return nullptr;
  }
  if (TConvex* geometry = body->AttachGeometry()) {
    geometry->MakeBox(size.x, size.y, size.z);
  }
  body->RecomputeBounds();
  body->SetPosition(position);
  return body;
}

}  // namespace halvorn
