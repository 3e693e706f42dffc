#include "commands/segment_decode.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <thread>

#include "capture/capture_cut.h"

namespace commands {
namespace {

// How long a worker asked to stop may take to park before the host gives up on it.
constexpr uint32_t StopGraceMilliseconds = 10000;
// A segment's worker parks for good once done, holding its stack: a small one, as the
// decoders need little, keeps the address space for the results.
constexpr size_t SegmentStackBytes = 256u << 10;

}  // namespace

struct SegmentDecode::Piece {
    uint64_t storeFrom = 0, storeTo = 0;         // positions its capture holds the runs of
    uint64_t keepFrom = 0, keepTo = UINT64_MAX;  // samples whose frames and markers it gives
    int32_t tapState = -1;                       // JTAG: the state its analyzer starts in
    bool first = true, last = true;              // the capture's first or last segment
    std::unique_ptr<capture::CaptureSet> capture;
    std::unique_ptr<contract::AnalyzerObject> analyzer;
    bool decoded = false;  // its worker parked by itself at the end of the data
    bool stopped = false;  // stopped at the deadline, or never started
    bool running = false;  // would not park
    bool outOfMemory = false;
    std::string error;
    // What the checks of its cuts read: its first two frames, the last frame it keeps and
    // the first one past what it keeps.
    std::vector<contract::FrameView> head;
    bool hasLastKept = false, hasBeyond = false;
    contract::FrameView lastKept, beyond;
    std::array<uint32_t, contract::ChannelCount> markers{};
};

SegmentDecode::SegmentDecode(HostSession& session, capture::CaptureSet& capture, const SegmentPlan& plan)
    : session_(session), capture_(capture), settingsBlob_(session.Settings().StoreSettings()) {
    const uint64_t end = capture.EndPosition();
    // A plan that ends at its last cut has no segment after it.
    const size_t count = plan.cuts.size() + (plan.endsAtLastCut ? 0 : 1);
    if (plan.endsAtLastCut) {
        endsAtCut_ = true;
        endCut_ = plan.cuts.back();
    }
    for (size_t k = 0; k < count; ++k) {
        auto piece = std::make_unique<Piece>();
        piece->first = k == 0;
        piece->last = k + 1 == count;
        const bool toEnd = k == plan.cuts.size();
        piece->storeFrom = piece->first ? 0 : plan.cuts[k - 1].storeFrom;
        piece->keepFrom = piece->first ? 0 : plan.cuts[k - 1].sample;
        piece->tapState = piece->first ? -1 : plan.cuts[k - 1].tapState;
        piece->storeTo = toEnd ? end : plan.cuts[k].earlierTo;
        piece->keepTo = toEnd ? UINT64_MAX : plan.cuts[k].sample;
        pieces_.push_back(std::move(piece));
    }
}

SegmentDecode::~SegmentDecode() {
    for (std::unique_ptr<Piece>& piece : pieces_) Release(*piece);
}

void SegmentDecode::Release(Piece& piece) {
    if (piece.running) {
        // Its worker may still read the capture and write into the analyzer.
        (void)piece.capture.release();
        (void)piece.analyzer.release();
        return;
    }
    if (piece.analyzer) session_.Library().DestroyAnalyzer(piece.analyzer->Object());
    piece.analyzer.reset();
    piece.capture.reset();
}

void SegmentDecode::Decode(Piece& piece, std::chrono::steady_clock::time_point deadline) {
    // The first segment is started whatever the time, as one analyzer would be.
    if (!piece.first && std::chrono::steady_clock::now() >= deadline) {
        piece.stopped = true;
        return;
    }
    piece.capture = capture::CutCapture(capture_, piece.storeFrom, piece.storeTo);
    void* object = session_.Library().CreateAnalyzer();
    if (!object) {
        piece.error = "CreateAnalyzer gave no analyzer for a segment";
        return;
    }
    piece.analyzer = std::make_unique<contract::AnalyzerObject>(object);
    contract::SettingsObject settings(piece.analyzer->SettingsObject());
    settings.RestoreSettings(settingsBlob_);
    if (piece.tapState >= 0)
        for (const contract::ControlView& control : settings.Controls())
            if (control.title == "TAP initial state")
                contract::SettingsObject::SelectValue(control.object, piece.tapState);
    if (!settings.ApplyInterfaces()) {
        piece.error = "a segment's analyzer refused the settings: " + settings.ErrorText();
        return;
    }
    piece.analyzer->SetCaptureInfo(&piece.capture->Info());
    if (piece.analyzer->Analyzer2Marker() == 1) piece.analyzer->PrepareResults();
    if (!piece.analyzer->StartWorker(SegmentStackBytes)) {
        piece.error = "cannot start a segment's worker thread: too little memory is left";
        return;
    }
    auto pause = std::chrono::microseconds(100);
    while (piece.analyzer->StopFlag() == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            piece.stopped = true;
            if (!piece.analyzer->StopAndWaitForPark(StopGraceMilliseconds)) {
                piece.running = true;
                return;
            }
            break;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(2000));
    }
    piece.decoded = !piece.stopped;
    void* results = piece.analyzer->ResultsObject();
    if (!results) {
        piece.error = "the analyzer made no results object";
        return;
    }
    // What the checks and the merge need, read here on the pool's thread.
    contract::ResultsObject view(results);
    piece.outOfMemory = view.OutOfMemory();
    ResultSegment kept{view, piece.keepFrom, piece.keepTo};
    kept.whole = false;
    piece.head.clear();
    piece.hasLastKept = piece.hasBeyond = false;
    contract::FrameWalk frames(view);
    for (contract::FrameView frame; frames.Next(frame);) {
        if (piece.head.size() < 2) piece.head.push_back(frame);
        if (frame.firstSample >= 0 && static_cast<uint64_t>(frame.firstSample) >= piece.keepTo) {
            piece.beyond = frame;
            piece.hasBeyond = true;
            break;
        }
        if (kept.Keeps(frame.firstSample)) {
            piece.lastKept = frame;
            piece.hasLastKept = true;
        }
    }
    for (uint32_t channel = 0; channel < contract::ChannelCount; ++channel) {
        uint32_t count = 0;
        contract::MarkerWalk markers(view, channel);
        for (contract::MarkerView marker; markers.Next(marker);)
            count += kept.Keeps(static_cast<int64_t>(marker.sample));
        piece.markers[channel] = count;
    }
}

bool SegmentDecode::CutHolds(const Piece& earlier, const Piece& later) const {
    if (!earlier.decoded || !later.decoded || later.head.empty()) return false;
    const uint64_t cut = later.keepFrom;
    const contract::FrameView& next = later.head[0];
    if (later.tapState >= 0) {
        // JTAG: both analyzers close a frame of the cut's state on the edge before the
        // cut, and the later one opens its next frame on the cut.
        return earlier.hasLastKept && earlier.lastKept.lastSample == static_cast<int64_t>(cut) - 1 &&
               earlier.lastKept.kind == later.tapState && next.lastSample == static_cast<int64_t>(cut) - 1 &&
               next.kind == later.tapState && later.head.size() == 2 &&
               later.head[1].firstSample == static_cast<int64_t>(cut);
    }
    // UNI/O: both analyzers read the same start header from the cut: only a header read
    // from its first edge gives a Header frame that starts there.
    return earlier.hasBeyond && earlier.beyond.firstSample == static_cast<int64_t>(cut) && earlier.beyond.kind == 0 &&
           next.firstSample == earlier.beyond.firstSample && next.lastSample == earlier.beyond.lastSample &&
           next.kind == 0 && next.value1 == earlier.beyond.value1 && next.flags == earlier.beyond.flags;
}

bool SegmentDecode::EndHolds() const {
    const Piece& piece = *pieces_.back();
    if (!piece.decoded) return false;
    const uint64_t cut = endCut_.sample;
    // The same checks as the earlier side of a cut: the frames kept end before it.
    if (endCut_.tapState >= 0)
        return piece.hasLastKept && piece.lastKept.lastSample == static_cast<int64_t>(cut) - 1 &&
               piece.lastKept.kind == endCut_.tapState;
    return piece.hasBeyond && piece.beyond.firstSample == static_cast<int64_t>(cut) && piece.beyond.kind == 0;
}

std::string SegmentDecode::Run(uint32_t jobs, std::chrono::steady_clock::time_point deadline) {
    std::vector<Piece*> due;
    for (std::unique_ptr<Piece>& piece : pieces_) due.push_back(piece.get());
    while (!due.empty()) {
        std::atomic<size_t> nextPiece{0};
        auto work = [&] {
            for (size_t k; (k = nextPiece.fetch_add(1)) < due.size();) {
                try {
                    Decode(*due[k], deadline);
                } catch (const std::exception&) {
                    due[k]->error = "too little memory is left for the segments";
                }
            }
        };
        std::vector<std::thread> pool;
        const size_t threads = std::min<size_t>(std::max<uint32_t>(jobs, 1), due.size());
        // Fewer threads where no more can be made; the calling one always works.
        try {
            for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
        } catch (const std::exception&) {
        }
        work();
        for (std::thread& thread : pool) thread.join();
        due.clear();
        for (const std::unique_ptr<Piece>& piece : pieces_) {
            if (!piece->error.empty()) return piece->error;
            workerRunning_ = workerRunning_ || piece->running;
            timedOut_ = timedOut_ || piece->stopped;
        }
        if (timedOut_ || workerRunning_) return {};
        // A cut that does not hold: the two segments become one, decoded again; then its
        // neighbours' cuts are checked anew.
        for (size_t k = 1; k < pieces_.size(); ++k) {
            Piece& earlier = *pieces_[k - 1];
            Piece& later = *pieces_[k];
            if (!earlier.decoded || !later.decoded) continue;
            if (earlier.outOfMemory || later.outOfMemory) continue;
            if (CutHolds(earlier, later)) continue;
            Release(earlier);
            Release(later);
            earlier.storeTo = later.storeTo;
            earlier.keepTo = later.keepTo;
            earlier.last = later.last;
            earlier.decoded = false;
            pieces_.erase(pieces_.begin() + static_cast<std::ptrdiff_t>(k));
            ++takenBack_;
            due.push_back(&earlier);
            --k;
        }
    }
    // A decode cut short keeps what it has; a full one must end where one analyzer's
    // frames end too.
    if (endsAtCut_ && !pieces_.back()->outOfMemory && !EndHolds()) return "the cut the decode ends at does not hold";
    return {};
}

DecodeResults SegmentDecode::Results() const {
    std::vector<ResultSegment> segments;
    uint32_t packets = 0;
    for (size_t k = 0; k < pieces_.size(); ++k) {
        const Piece& piece = *pieces_[k];
        if (!piece.analyzer || !piece.analyzer->ResultsObject()) break;
        ResultSegment segment{contract::ResultsObject(piece.analyzer->ResultsObject()), piece.keepFrom, piece.keepTo};
        segment.whole = pieces_.size() == 1 && !endsAtCut_;
        segment.markers = piece.markers;
        if (k > 0) {
            const Piece& earlier = *pieces_[k - 1];
            const contract::FrameView& there = piece.tapState >= 0 ? earlier.lastKept : earlier.beyond;
            if (!piece.head.empty()) packets += there.packetId - piece.head.front().packetId;
        }
        segment.packetOffset = packets;
        segments.push_back(segment);
        // Past a segment cut short nothing was decoded as one analyzer would have.
        if (!piece.decoded || segment.results.OutOfMemory()) break;
    }
    return DecodeResults(std::move(segments));
}

}  // namespace commands
