// Compiled with a consumer's flags: the engine's folders must not be reachable by their
// generic names, only as <halvorn/...>.
#include <halvorn/halvorn.h>

#if __has_include(<math/vec3.h>) || __has_include(<core/pool.h>) || __has_include("core/pool.h")
#error "an engine folder reached the consumer's include path under its generic name"
#endif

int main() { return halvorn::SimulatorSizeInfo().rigidBodiesCount == 50 ? 0 : 1; }
