#pragma once

// Reads a fuzzer's byte string as a sequence of choices. Past the end every read gives 0, so
// any prefix of an input is an input.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "halvorn.h"

namespace halvorn {
namespace fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Done() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // A choice among `count` (count > 0).
  int Pick(int count) { return Byte() % count; }
  int32_t Int32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
    int32_t out;
    std::memcpy(&out, &v, sizeof(out));
    return out;
  }

  // A value on a coarse grid of [lo, hi] most of the time, so that mutations reach exact
  // ties, zeros and coincidences; otherwise one of the values that break naive code, or any
  // bit pattern at all.
  float Value(float lo, float hi) {
    const uint8_t mode = Byte();
    if (mode < 200) return lo + (hi - lo) * static_cast<float>(Byte()) / 255.0f;
    if (mode < 240) return Special(mode);
    const int32_t bits = Int32();
    float out;
    std::memcpy(&out, &bits, sizeof(out));
    return out;
  }
  Vec3 Vector(float lo, float hi) {
    const float x = Value(lo, hi);
    const float y = Value(lo, hi);
    const float z = Value(lo, hi);
    return Vec3(x, y, z);
  }
  // A rotation: a quarter-turn about a principal axis, or a normalised quaternion.
  Mat3 Rotation() {
    const uint8_t mode = Byte();
    Quat q;
    if (mode < 128) {
      const float angle = 1.57079633f * static_cast<float>(mode % 4);
      const int axis = (mode / 4) % 3;
      const float s = std::sin(0.5f * angle);
      q = Quat(axis == 0 ? s : 0.0f, axis == 1 ? s : 0.0f, axis == 2 ? s : 0.0f,
               std::cos(0.5f * angle));
    } else {
      const float x = Grid(-1.0f, 1.0f);
      const float y = Grid(-1.0f, 1.0f);
      const float z = Grid(-1.0f, 1.0f);
      const float w = Grid(-1.0f, 1.0f);
      q = Quat(x, y, z, w);
      if (x * x + y * y + z * z + w * w < 1e-6f) q = Quat();
      q.Normalize();
    }
    return RotationFromQuat(q);
  }
  float Grid(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(Byte()) / 255.0f; }

 private:
  static float Special(uint8_t mode) {
    const float values[] = {0.0f,
                            -0.0f,
                            1.0f,
                            -1.0f,
                            1e-40f,
                            -1e-40f,
                            1e-7f,
                            1e20f,
                            -1e20f,
                            1.85e19f,
                            std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::min()};
    return values[mode % (sizeof(values) / sizeof(values[0]))];
  }

  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Every field of a rigid body the step reads or writes is finite.
inline bool BodyIsFinite(const RigidBody& b) {
  const Quat& q = b.state.orientation;
  return IsFinite(b.state.pos) && IsFinite(b.velocity) && IsFinite(b.angularVelocity) &&
         IsFinite(b.state.angularMomentum) && std::isfinite(q.x) && std::isfinite(q.y) &&
         std::isfinite(q.z) && std::isfinite(q.w) && IsFinite(b.worldMin) && IsFinite(b.worldMax) &&
         std::isfinite(b.speed);
}

}  // namespace fuzz
}  // namespace halvorn
