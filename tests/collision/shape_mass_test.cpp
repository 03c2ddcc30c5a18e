// Volume and inertia of the solid primitives, checked against a brute-force sum over a fine
// grid of points inside each shape, and the RigidBody calls built on them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "collision/shape_mass.h"
#include "halvorn.h"
#include "support/shapes.h"
#include "support/world.h"

namespace halvorn {
namespace {

using testing::Pose;

// Grid sums approximate the integrals to well under a percent at this resolution.
constexpr int kCells = 160;
// Relative: volumes are scaled by the grid's volume and tensor entries by the sum of its diagonal.
constexpr float kGridTolerance = 0.01f;

// Kept in double because about four million small terms are added up, where float sums would lose
// digits.
struct Integral {
  double volume = 0.0;
  double inertia[3][3] = {};
};

// Sums unit-density volume and inertia about the origin over the cells of the cube
// |x_i| <= reach whose centres lie inside the shape (body frame).
Integral GridIntegral(const TConvex& shape, float reach) {
  // Samples the centre of each cell, 160 per axis. With reach 1.6 a cell is 0.02 wide, so the
  // faces of the 1 x 2 x 3 box at 0.5, 1 and 1.5 fall on cell edges and its volume is met exactly:
  // 50 * 100 * 150 cells of 8e-6 make 6.
  Integral out;
  const double cell = 2.0 * reach / kCells;
  const double dv = cell * cell * cell;
  const Transform& t = shape.localTransform;
  for (int i = 0; i < kCells; ++i) {
    for (int j = 0; j < kCells; ++j) {
      for (int k = 0; k < kCells; ++k) {
        const double p[3] = {-reach + (i + 0.5) * cell, -reach + (j + 0.5) * cell,
                             -reach + (k + 0.5) * cell};
        // Undoes the placement, first the offset and then the rotation, so that the tests below
        // can use the shape's own axes.
        const Vec3 local = TransposeMul(
            t.rot,
            Vec3(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])) -
                t.pos);
        bool inside = false;
        switch (shape.type) {
          case Box: {
            const Vec3 h = shape.HalfExtents();
            inside =
                std::fabs(local.x) <= h.x && std::fabs(local.y) <= h.y && std::fabs(local.z) <= h.z;
            break;
          }
          case Sphere:
            inside = LengthSquared(local) <= shape.RadiusSquared();
            break;
          case Cylinder: {
            // Cylinder has rounded ends: within the half height the axial distance counts as 0,
            // beyond it as the distance from the cap's centre. For radius 0.5 and half height 1,
            // the axis point at y = 1.3 is inside (0.09 <= 0.25) and the one at y = 1.6 is outside
            // (0.36).
            const float y = std::fmax(std::fabs(local.y) - shape.HalfHeight(), 0.0f);
            inside = local.x * local.x + y * y + local.z * local.z <= shape.RadiusSquared();
            break;
          }
          // Other types contribute no points and come out with volume 0.
          default:
            break;
        }
        if (!inside) continue;
        out.volume += dv;
        const double r2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
        for (int a = 0; a < 3; ++a) {
          // The entry is r^2 on the diagonal less the product of the coordinates, so off-diagonal
          // entries carry a minus sign. It uses p and not local, which brings the shape's offset
          // from the body's origin into the sum.
          for (int b = 0; b < 3; ++b) out.inertia[a][b] += dv * ((a == b ? r2 : 0.0) - p[a] * p[b]);
        }
      }
    }
  }
  return out;
}

TEST(ShapeMass, MatchesAGridSumForEveryKindPlacedAndTurned) {
  struct Case {
    const char* name;
    TConvex shape;
    Transform pose;
    float reach;  // half size of a cube enclosing the placed shape; a box's axis-aligned
                  // faces fall on cell boundaries
  };
  const Vec3 tilted(1.0f, 1.0f, 0.0f);
  const Case cases[] = {
      {"box 1 x 2 x 3 at the origin", testing::BoxShape(0.5f, 1.0f, 1.5f), Pose(Vec3()), 1.6f},
      {"box turned about x and moved", testing::BoxShape(0.5f, 1.0f, 1.5f),
       Pose(Vec3(1.0f, 0.5f, 0.0f), Vec3(1.0f, 0.0f, 0.0f), 0.6f), 2.5f},
      {"sphere off the origin", testing::SphereShape(0.8f), Pose(Vec3(0.0f, 1.0f, 0.5f)), 2.0f},
      {"capsule along y", testing::CapsuleShape(0.5f, 1.0f), Pose(Vec3()), 1.6f},
      {"capsule tilted and moved", testing::CapsuleShape(0.4f, 0.7f),
       Pose(Vec3(0.5f, 0.0f, -0.5f), tilted, 0.9f), 2.2f},
      {"capsule of no length is a sphere", testing::CapsuleShape(0.6f, 0.0f), Pose(Vec3()), 0.7f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TConvex shape = c.shape;
    // Replaces the shape's own placement. UnitDensityMass must take it into account, since the
    // grid sum is taken about the body's origin.
    shape.localTransform = c.pose;
    const ShapeMass m = UnitDensityMass(shape);
    ASSERT_TRUE(m.valid);
    const Integral grid = GridIntegral(shape, c.reach);
    EXPECT_NEAR(m.volume, grid.volume, kGridTolerance * grid.volume);
    // Entries that should be 0 have no size of their own to be relative to, so the sum of the
    // diagonal serves as the scale for the whole tensor.
    const double scale = grid.inertia[0][0] + grid.inertia[1][1] + grid.inertia[2][2];
    for (int a = 0; a < 3; ++a) {
      // Goes through all nine entries, so a wrong sign or a lost symmetry off the diagonal shows
      // as well.
      for (int b = 0; b < 3; ++b) {
        EXPECT_NEAR(m.inertia.At(a, b), grid.inertia[a][b], kGridTolerance * scale)
            << "entry " << a << "," << b;
      }
    }
  }
}

// A shape that encloses nothing must be reported through valid, which callers have to check before
// they use volume or inertia.
TEST(ShapeMass, ShapesWithoutAVolumeAreNotValid) {
  struct Case {
    const char* name;
    TConvex shape;
  };
  TConvex list;
  list.SetTriangleList(nullptr, 0, nullptr, nullptr);
  // The shape setters refuse such sizes; written into the shape words directly, the mass
  // rule must still see through them.
  auto reshaped = [](TConvex g, int word, float value) {
    g.dimensions.f[word] = value;
    return g;
  };
  const Case cases[] = {
      {"triangle list", list},
      {"box of zero height", reshaped(testing::BoxShape(0.5f, 0.5f, 0.5f), 1, 0.0f)},
      {"sphere of negative radius", reshaped(testing::SphereShape(1.0f), 0, -1.0f)},
      {"capsule of zero radius", reshaped(testing::CapsuleShape(0.5f, 1.0f), 0, 0.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(UnitDensityMass(c.shape).valid);
  }
}

// A 1 x 2 x 3 box at density 2 weighs 12 kg with moments m/12 (b^2 + c^2): 13, 10, 5.
TEST(RigidBodyMass, DensityAndTotalMassGiveMassAndInertiaOfTheShapes) {
  testing::World world;
  RigidBody* b = world.sim->CreateRigidBody();
  b->AttachGeometry()->MakeBox(1.0f, 2.0f, 3.0f);
  ASSERT_TRUE(b->SetDensity(2.0f));
  // Volume 6 times density 2. With mass 12 the factor m/12 is 1, so each moment is simply the sum
  // of two squared edges, such as 4 + 9 = 13.
  EXPECT_FLOAT_EQ(b->mass, 12.0f);
  EXPECT_FLOAT_EQ(b->invMass, 1.0f / 12.0f);
  const float moments[3] = {13.0f, 10.0f, 5.0f};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(b->inertia.At(i, i), moments[i], 1e-4f);
    // The body stores the inverse tensor beside the tensor, and both must be updated together.
    EXPECT_NEAR(b->invInertia.At(i, i), 1.0f / moments[i], 1e-6f);
  }

  // Two equal boxes side by side at x = +-1: each adds m (1^2) to the y and z moments.
  RigidBody* pair = world.sim->CreateRigidBody();
  for (float x : {-1.0f, 1.0f}) {
    TConvex* g = pair->AttachGeometry();
    g->MakeBox(1.0f, 1.0f, 1.0f);
    g->SetTransform(Pose(Vec3(x, 0.0f, 0.0f)));
  }
  // The total is shared out by volume, so each box gets 3. A unit cube of mass 3 has a moment of
  // 3/6 = 0.5 about its own centre, and the two together give the 6/6 below.
  ASSERT_TRUE(pair->SetMassFromShapes(6.0f));
  EXPECT_FLOAT_EQ(pair->mass, 6.0f);
  // Both centres lie on the x axis, so the offsets add nothing to this moment; about y and z they
  // add 2 * 3 * 1^2 = 6.
  EXPECT_NEAR(pair->inertia.At(0, 0), 6.0f / 6.0f, 1e-5f);
  EXPECT_NEAR(pair->inertia.At(1, 1), 6.0f / 6.0f + 6.0f, 1e-5f);
  EXPECT_NEAR(pair->inertia.At(2, 2), 6.0f / 6.0f + 6.0f, 1e-5f);
}

// Refusal must come before anything is written: the checks at the end find mass, inertia and their
// inverses at the values of a new body.
TEST(RigidBodyMass, RefusalsLeaveTheBodyAsItWasWithOneMessage) {
  struct Case {
    const char* name;
    // Runs with the log already being captured, so preparing the shapes must not log. Writing a
    // size directly avoids the setter's own message.
    std::function<void(RigidBody*)> shape;
    std::function<bool(RigidBody*)> call;
    const char* message;
  };
  const float nan = std::nanf("");
  // In the overflow case the volume is 1e12, still finite; times 1e30 it gives 1e42, beyond the
  // largest float of about 3.4e38. The density itself passes the first check, so the result has to
  // be checked too.
  const Case cases[] = {
      {"density 0", [](RigidBody* b) { b->AttachGeometry(); },
       [](RigidBody* b) { return b->SetDensity(0.0f); },
       "RigidBody::SetDensity - error: density must be finite and above 0\n"},
      {"mass NaN", [](RigidBody* b) { b->AttachGeometry(); },
       [nan](RigidBody* b) { return b->SetMassFromShapes(nan); },
       "RigidBody::SetMassFromShapes - error: mass must be finite and above 0\n"},
      {"no shapes", [](RigidBody*) {}, [](RigidBody* b) { return b->SetDensity(1.0f); },
       "RigidBody::SetDensity - error: the body has no shapes\n"},
      // MakeBox refuses a zero edge; written directly, the mass rule still refuses it.
      {"a flat box", [](RigidBody* b) { b->AttachGeometry()->dimensions.f[1] = 0.0f; },
       [](RigidBody* b) { return b->SetMassFromShapes(1.0f); },
       "RigidBody::SetMassFromShapes - error: only boxes, spheres and capsules of sizes above 0 "
       "have a mass\n"},
      {"a triangle list beside a box",
       [](RigidBody* b) {
         b->AttachGeometry();
         // The box beside the list has a proper volume, so one shape without a mass must refuse
         // the whole body and not just be skipped.
         b->AttachGeometry()->SetTriangleList(nullptr, 0, nullptr, nullptr);
       },
       [](RigidBody* b) { return b->SetDensity(1.0f); },
       "RigidBody::SetDensity - error: only boxes, spheres and capsules of sizes above 0 have a "
       "mass\n"},
      {"a density that overflows the mass",
       [](RigidBody* b) { b->AttachGeometry()->MakeBox(1e4f, 1e4f, 1e4f); },
       [](RigidBody* b) { return b->SetDensity(1e30f); },
       "RigidBody::SetDensity - error: the mass or inertia of the shapes is not finite\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::World world;
    testing::LogCapture log(world.sim);
    RigidBody* b = world.sim->CreateRigidBody();
    c.shape(b);
    EXPECT_FALSE(c.call(b));
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], c.message);
    EXPECT_EQ(b->mass, 1.0f);
    EXPECT_EQ(b->invMass, 1.0f);
    EXPECT_EQ(b->inertia.At(0, 0), 0.0f) << "the default tensor is kept";
    // A new body's inverse tensor is 1 on the diagonal while its tensor is 0, so the two are not
    // inverses of each other until a mass is set from shapes.
    EXPECT_EQ(b->invInertia.At(0, 0), 1.0f);
  }
}

}  // namespace
}  // namespace halvorn
