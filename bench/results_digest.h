// A digest of everything a decode stored, as the host reads it from the results block:
// every frame node (frame, visibility, packet) in list order and every marker of every
// channel. The bench run checks it against the recorded digests, so that tuning cannot
// change a decode unseen.
#pragma once

#include <cstdint>
#include <string>

#include <analyzer_framework/analyzer_results.h>

struct ResultsDigest {
    uint64_t hash = 0;
    uint64_t frames = 0;       // frame nodes, hidden ones included
    uint64_t markers = 0;      // over all channels
    std::string Text() const;  // the hash as 16 hex digits
};

ResultsDigest DigestOf(const ResultsHostBlock& block);
