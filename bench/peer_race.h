// Whole processes timed by wall clock: our command and the peer's, run in turns so that
// both see the same machine state.
#pragma once

#include <string>

#include "bench_case.h"

// Runs `command` (its words split as a shell would, then started without one), output
// discarded; seconds, or a negative number when it could not start or exited non-zero.
// The child runs on the caller's processors.
double WallSeconds(const std::string& command);

// Figures: each side's wall time and peer / ours (at least `target`); with no peer
// command, our wall time alone.
int RaceCase(const BenchOptions& options, const std::string& name, const std::string& ours, const std::string& peer,
             double target, const std::string& note);
