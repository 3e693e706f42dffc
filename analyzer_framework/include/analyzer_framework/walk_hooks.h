// The test hooks of the framework's walks (LineWalk, ClockWalk): a switch that sends every
// step down the reference path, through the cursors, and a count of the steps and clock
// edges the bulk paths took. The equivalence tests compare both paths; the decoders know
// nothing of either.
#pragma once

#include <cstdint>

namespace walk_hooks {

inline bool bulkWalks = true;
inline uint64_t bulkSteps = 0;

}  // namespace walk_hooks
