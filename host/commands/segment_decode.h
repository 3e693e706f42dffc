// A capture decoded in segments, each by an analyzer of its own made from the same
// plug-in with the same settings (a JTAG segment's analyzer starts in the TAP state of
// its cut), on a pool of threads. After the decode every cut is checked from the frames
// on both of its sides; a cut that does not hold is taken back and the two segments are
// decoded again as one, until every cut holds. The merged results then equal those of one
// analyzer over the whole capture.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture_set.h"
#include "commands/host_session.h"
#include "commands/segment_plan.h"
#include "commands/segment_results.h"
#include "contract/analyzer_object.h"

namespace commands {

class SegmentDecode {
public:
    SegmentDecode(HostSession& session, capture::CaptureSet& capture, const SegmentPlan& plan);
    // Destroys the analyzers whose workers parked; one still running keeps its analyzer
    // and its capture for good.
    ~SegmentDecode();
    SegmentDecode(const SegmentDecode&) = delete;
    SegmentDecode& operator=(const SegmentDecode&) = delete;

    // Decodes on `jobs` threads until `deadline`. Empty on success, else one line. Segments
    // after the first one cut short (time up, memory full, a worker that would not park)
    // are left out of the results.
    std::string Run(uint32_t jobs, std::chrono::steady_clock::time_point deadline);

    bool TimedOut() const { return timedOut_; }
    bool WorkerRunning() const { return workerRunning_; }
    size_t SegmentCount() const { return pieces_.size(); }
    size_t CutsTakenBack() const { return takenBack_; }
    // The decode ends at a cut (a window's end): nothing after it was decoded.
    bool EndsAtCut() const { return endsAtCut_; }
    uint64_t EndSample() const { return endsAtCut_ ? endCut_.sample : UINT64_MAX; }
    DecodeResults Results() const;

private:
    struct Piece;
    void Decode(Piece& piece, std::chrono::steady_clock::time_point deadline);
    void Release(Piece& piece);
    bool CutHolds(const Piece& earlier, const Piece& later) const;
    bool EndHolds() const;

    HostSession& session_;
    capture::CaptureSet& capture_;
    std::vector<uint8_t> settingsBlob_;
    std::vector<std::unique_ptr<Piece>> pieces_;
    bool timedOut_ = false;
    bool workerRunning_ = false;
    size_t takenBack_ = 0;
    bool endsAtCut_ = false;
    SegmentCut endCut_;
};

}  // namespace commands
