// The OpenGL side of the front end: the camera's view and SceneStore::Draw, in immediate mode
// with OpenGL 1.1, GLU and GLUT.

#include <GL/freeglut.h>

#include <algorithm>

#include "camera.h"
#include "halvorn.h"
#include "scene_store.h"

namespace halvorn {

namespace {

const GLfloat kTerrainAmbient[4] = {0.3f, 0.5f, 0.3f, 1.0f};
const GLfloat kRigidAmbient[4] = {0.5f, 0.5f, 0.8f, 1.0f};
const GLfloat kAnimatedAmbient[4] = {0.8f, 0.5f, 0.5f, 1.0f};
const GLfloat kSpecular[4] = {0.0f, 0.0f, 0.0f, 0.0f};
constexpr GLfloat kShininess = 0.0f;
const GLfloat kLinkArrowColour[3] = {0.8f, 0.8f, 0.0f};

// Tessellation of spheres, capsule caps and capsule sides.
constexpr GLint kSlices = 8;
constexpr GLint kStacks = 8;

// Arrow length at a link's end, as a fraction of the link's rest length.
constexpr float kArrowScale = 0.2f;

// Multiplies the current matrix by a transform, as a column-major 4x4 matrix with the column
// w values 0 and the last 1.
void MultiplyTransform(Transform t) {
  t.SetHomogeneous();
  static_assert(sizeof(Transform) == 16 * sizeof(GLfloat), "a Transform is a 4x4 matrix");
  glMultMatrixf(reinterpret_cast<const GLfloat*>(&t));
}

// The one quadric used for every capsule side, made on first use.
GLUquadric* CapsuleQuadric() {
  static GLUquadric* quadric = gluNewQuadric();
  return quadric;
}

void DrawBox(const TConvex& geometry, const Vec3& size) {
  glPushMatrix();
  MultiplyTransform(geometry.GetTransform());
  glScalef(size.x, size.y, size.z);
  glutSolidCube(1.0);
  glPopMatrix();
}

void DrawSphere(const TConvex& geometry, float diameter) {
  glPushMatrix();
  MultiplyTransform(geometry.GetTransform());
  glutSolidSphere(diameter * 0.5f, kSlices, kStacks);
  glPopMatrix();
}

// A tube along the geometry's y axis, `height` long, with a sphere at each end.
void DrawCapsule(const TConvex& geometry, float diameter, float height) {
  const float radius = diameter * 0.5f;
  glPushMatrix();
  MultiplyTransform(geometry.GetTransform());
  glRotatef(90.0f, 1.0f, 0.0f, 0.0f);  // the local y axis onto the drawing's z axis
  glTranslatef(0.0f, 0.0f, -height * 0.5f);
  gluCylinder(CapsuleQuadric(), radius, radius, height, kSlices, kStacks);
  glutSolidSphere(radius, kSlices, kStacks);
  glTranslatef(0.0f, 0.0f, height);
  glutSolidSphere(radius, kSlices, kStacks);
  glPopMatrix();
}

// Each shape test that succeeds draws, in this order.
void DrawGeometry(const TConvex& geometry) {
  Vec3 size;
  if (geometry.BoxLengths(size)) {
    DrawBox(geometry, size);
  }
  float diameter = 0.0f;
  if (geometry.SphereDiameter(diameter)) {
    DrawSphere(geometry, diameter);
  }
  float height = 0.0f;
  if (geometry.CylinderSize(diameter, height)) {
    DrawCapsule(geometry, diameter, height);
  }
}

// Draws a body's geometries in its frame.
void DrawBody(Body& body, const Transform& transform) {
  glPushMatrix();
  MultiplyTransform(transform);
  body.RewindGeometry();
  const int32_t count = body.GetGeometryCount();
  for (int32_t i = 0; i < count; ++i) {
    const TConvex* geometry = body.NextGeometry();
    if (geometry != nullptr) {
      DrawGeometry(*geometry);
    }
  }
  glPopMatrix();
}

void SetAmbient(const GLfloat* colour) { glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, colour); }

void DrawTerrainMesh(const SceneStore& store) {
  if (store.meshTriangleCount <= 0 || store.meshVertices == nullptr ||
      store.meshIndices == nullptr) {
    return;
  }
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, store.meshVertices);
  glDrawElements(GL_TRIANGLES, store.meshIndexCount, GL_UNSIGNED_INT, store.meshIndices);
  glDisableClientState(GL_VERTEX_ARRAY);
}

// Position and rotation of the body at one end of a link.
struct LinkEnd {
  Vec3 position;
  Mat3 rotation;
};

LinkEnd EndOfFirst(const Link& link) {
  return {link.first->GetPosition(), link.first->GetRotation()};
}

LinkEnd EndOfSecond(const Link& link) {
  if (link.secondIsAnimated != 0) {
    const AnimatedBody* body = static_cast<const AnimatedBody*>(link.second);
    return {body->GetPosition(), body->GetRotation()};
  }
  const RigidBody* body = static_cast<const RigidBody*>(link.second);
  return {body->GetPosition(), body->GetRotation()};
}

Vec3 ToVec3(const float v[3]) { return Vec3(v[0], v[1], v[2]); }

void Vertex(const Vec3& p) { glVertex3f(p.x, p.y, p.z); }

void DrawArrow(const Vec3& from, const LinkEnd& end, const float direction[3], float length) {
  const Vec3 to = from + end.rotation * ToVec3(direction) * length;
  glColor3fv(kLinkArrowColour);
  glBegin(GL_LINE_STRIP);
  Vertex(from);
  Vertex(to);
  glEnd();
}

// A line between the two ends: blue when relaxed, red when stretched by its rest length.
void DrawLink(const Link& link) {
  if (link.first == nullptr || link.second == nullptr) {
    return;
  }
  const LinkEnd first = EndOfFirst(link);
  const LinkEnd second = EndOfSecond(link);
  const Vec3 a = first.position + first.rotation * ToVec3(link.firstPoint);
  const Vec3 b = second.position + second.rotation * ToVec3(link.secondPoint);

  const float stretch = link.currentLength / link.restLength - 1.0f;
  glDisable(GL_LIGHTING);
  glColor3f(std::clamp(stretch, 0.0f, 1.0f), 0.0f, std::clamp(1.0f - stretch, 0.0f, 1.0f));
  glBegin(GL_LINE_STRIP);
  Vertex(a);
  Vertex(b);
  glEnd();

  if (link.arrows == nullptr) {
    return;
  }
  const float arrowLength = link.restLength * kArrowScale;
  if (link.arrows->showFirst != 0) {
    DrawArrow(a, first, link.arrows->firstDirection, arrowLength);
  }
  if (link.arrows->showSecond != 0) {
    DrawArrow(b, second, link.arrows->secondDirection, arrowLength);
  }
}

}  // namespace

void Camera::Look() const {
  const CameraVec centre = position + forward;
  gluLookAt(position.x, position.y, position.z, centre.x, centre.y, centre.z, up.x, up.y, up.z);
}

void SceneStore::Draw() {
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, kSpecular);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, kShininess);
  glPushMatrix();

  // The terrain mesh as wireframe without lighting, then filled and lit; the modes are set in
  // every frame, mesh or not.
  glDisable(GL_LIGHTING);
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  SetAmbient(kTerrainAmbient);
  DrawTerrainMesh(*this);
  glEnable(GL_LIGHTING);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  DrawTerrainMesh(*this);

  SetAmbient(kRigidAmbient);
  for (int32_t i = 0; i < DrawnRigidSlots(); ++i) {
    if (rigidBodies[i] != nullptr) {
      DrawBody(*rigidBodies[i], rigidBodies[i]->GetTransform());
    }
  }

  SetAmbient(kAnimatedAmbient);
  for (int32_t i = 0; i < DrawnAnimatedSlots(); ++i) {
    if (animatedBodies[i] != nullptr) {
      DrawBody(*animatedBodies[i], animatedBodies[i]->GetTransform());
    }
  }

  for (int32_t i = 0; i < linkCount; ++i) {
    if (links[i] != nullptr) {
      DrawLink(*links[i]);
    }
  }
  glPopMatrix();
}

}  // namespace halvorn
