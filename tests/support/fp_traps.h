#pragma once

#include <cfenv>

namespace halvorn {
namespace testing {

// While alive, an invalid operation (0/0, inf - inf, 0 * inf, the root of a negative number)
// or a division by zero raises SIGFPE at the instruction that performs it, so a behaviour or
// scene test stops where its first NaN or infinity is born rather than failing a finiteness
// check later. The traps need glibc's feenableexcept; elsewhere the scope does nothing.
class FloatingPointTraps {
 public:
  FloatingPointTraps() {
#if defined(__GLIBC__)
    std::feclearexcept(FE_ALL_EXCEPT);
    previous_ = feenableexcept(FE_INVALID | FE_DIVBYZERO);
#endif
  }
  ~FloatingPointTraps() {
#if defined(__GLIBC__)
    fedisableexcept(FE_ALL_EXCEPT);
    if (previous_ > 0) feenableexcept(previous_);
#endif
  }
  FloatingPointTraps(const FloatingPointTraps&) = delete;
  FloatingPointTraps& operator=(const FloatingPointTraps&) = delete;

 private:
  int previous_ = 0;
};

}  // namespace testing
}  // namespace halvorn
