#pragma once

#include <cstddef>
#include <cstdint>

namespace halvorn {

// Front of every saved state: what wrote it, how long it is and a check value over the rest.
struct SavedStateHeader {
  uint32_t magic;
  uint32_t version;
  uint64_t size;   // bytes of the whole state, this header included
  uint64_t owner;  // the simulator that wrote it and the layout of its records
  uint64_t check;  // hash of every byte after the header
};

constexpr uint32_t kSavedStateMagic = 0x48565354u;  // "HVST"
constexpr uint32_t kSavedStateVersion = 1;

}  // namespace halvorn
