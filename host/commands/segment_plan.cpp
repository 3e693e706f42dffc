#include "commands/segment_plan.h"

#include <algorithm>

#include "contract/run_store_view.h"

namespace commands {
namespace {

// One channel's level changes read forward: the level at a position (changes at the
// position itself taken, as a cursor moved there takes them) and the next change.
class LevelChanges {
public:
    LevelChanges() = default;
    explicit LevelChanges(const contract::RunStoreSnapshot& store) : store_(store) {
        if (store_.runCount == 0) return;
        level_ = (contract::RunWordAt(store_, 0) & contract::RunLevelBit) != 0;
        wordEnd_ = contract::RunWordAt(store_, 0) & contract::RunLengthMask;
        Find();
    }
    bool Present() const { return store_.chunkTable != nullptr; }
    bool Level() const { return level_; }
    // The next change not yet taken, at nextAt; false when there is none.
    bool HasNext() const { return hasNext_; }
    uint64_t NextAt() const { return nextAt_; }
    // Takes the next change.
    void Take() {
        level_ = !level_;
        Find();
    }
    void AdvanceTo(uint64_t position) {
        while (hasNext_ && nextAt_ <= position) Take();
    }

private:
    // Finds the first word after the current one whose level differs from the current level.
    void Find() {
        hasNext_ = false;
        while (++word_ < store_.runCount) {
            const uint32_t value = contract::RunWordAt(store_, word_);
            const bool level = (value & contract::RunLevelBit) != 0;
            const uint64_t start = wordEnd_;
            wordEnd_ += value & contract::RunLengthMask;
            if (level != level_) {
                hasNext_ = true;
                nextAt_ = start;
                return;
            }
        }
    }

    contract::RunStoreSnapshot store_{};
    uint32_t word_ = 0;
    uint64_t wordEnd_ = 0;
    bool level_ = false;
    bool hasNext_ = false;
    uint64_t nextAt_ = 0;
};

constexpr uint32_t NoInput = 0xFFFFFFFFu;

uint32_t InputChannel(const std::vector<contract::ControlView>& controls, const char* title) {
    for (const contract::ControlView& control : controls)
        if (control.kind == static_cast<int32_t>(contract::ControlKind::Channel) && control.title == title)
            return contract::IsNoChannel(control.channel) ? NoInput : control.channel.channelIndex;
    return NoInput;
}

LevelChanges ChangesOf(capture::CaptureSet& capture, uint32_t channel) {
    if (channel >= contract::ChannelCount || !capture.HasChannel(channel)) return {};
    return LevelChanges(contract::SnapshotOf(capture.Info(), channel));
}

// The TAP controller's successors, by state, for TMS low and high.
constexpr int32_t NextTap[16][2] = {{1, 0}, {1, 2},  {3, 9},   {4, 5},   {4, 5},   {6, 8},   {6, 7},   {4, 8},
                                    {1, 2}, {10, 0}, {11, 12}, {11, 12}, {13, 15}, {13, 14}, {11, 15}, {1, 2}};

// A cut may follow the last one after `segmentSamples`; the first cut past `endAfter` is
// taken at any distance, and ends the plan.
bool CutDue(uint64_t sample, uint64_t lastCut, uint64_t segmentSamples, uint64_t endAfter) {
    return sample > endAfter || sample - lastCut >= segmentSamples;
}

SegmentPlan JtagPlan(const contract::SettingsObject& settings, capture::CaptureSet& capture, uint64_t segmentSamples,
                     uint64_t endAfter) {
    SegmentPlan plan;
    const std::vector<contract::ControlView> controls = settings.Controls();
    int32_t state = 1;
    for (const contract::ControlView& control : controls)
        if (control.title == "TAP initial state") state = static_cast<int32_t>(control.selectedValue);
    if (state < 0 || state > 15) return plan;
    LevelChanges tck = ChangesOf(capture, InputChannel(controls, "TCK"));
    LevelChanges tms = ChangesOf(capture, InputChannel(controls, "TMS"));
    LevelChanges trst = ChangesOf(capture, InputChannel(controls, "TRST"));
    if (!tck.Present() || !tms.Present()) return plan;
    const uint64_t end = capture.EndPosition();
    if (trst.Present() && !trst.Level()) state = 0;
    uint64_t fallAt = 0, lastCut = 0, lastRise = 0;
    bool fallSeen = !tck.Level();
    while (tck.HasNext()) {
        const uint64_t at = tck.NextAt();
        tck.Take();
        if (!tck.Level()) {
            fallAt = at;
            fallSeen = true;
            continue;
        }
        const uint64_t sample = at / 100;
        // TRST activity since the last rising edge resets the state; no cut near it.
        bool quiet = fallSeen;
        if (trst.Present()) {
            if (trst.HasNext() && trst.NextAt() <= (sample + 2) * 100) quiet = false;
            bool reset = false;
            while (trst.HasNext() && trst.NextAt() <= at) {
                trst.Take();
                reset = reset || !trst.Level();
            }
            if (reset || !trst.Level()) state = 0;
            if (!trst.Level()) {
                lastRise = at;
                continue;  // held in reset: the edge is not stepped
            }
        }
        tms.AdvanceTo(sample * 100);
        const int32_t next = NextTap[state][tms.Level() ? 1 : 0];
        if (next != state && quiet && sample >= lastCut && CutDue(sample, lastCut, segmentSamples, endAfter) &&
            (sample + 2) * 100 < end && fallAt > lastRise) {
            SegmentCut cut;
            cut.sample = sample + 1;
            cut.storeFrom = fallAt;
            cut.earlierTo = (sample + 2) * 100;
            cut.tapState = state;
            plan.cuts.push_back(cut);
            lastCut = cut.sample;
            if (cut.sample > endAfter) return plan;
        }
        state = next;
        lastRise = at;
        fallSeen = false;
    }
    return plan;
}

SegmentPlan UnioPlan(const contract::SettingsObject& settings, capture::CaptureSet& capture, uint64_t segmentSamples,
                     uint64_t endAfter) {
    SegmentPlan plan;
    LevelChanges scio = ChangesOf(capture, InputChannel(settings.Controls(), "SCIO"));
    if (!scio.Present()) return plan;
    // A standby pulse is a high level of at least 600 us; a glitch is at most 75 ns. The
    // analyzer counts both in whole samples of its rate, as here.
    const double period = 1.0 / capture.SampleRate();
    const uint64_t standby = static_cast<uint64_t>(0.0006 / period) + 1;
    const uint64_t glitch = static_cast<uint64_t>(7.5e-8 / period) + 1;
    std::vector<uint64_t> ahead;  // the changes after a candidate falling edge
    uint64_t riseAt = 0, lastCut = 0;
    bool riseSeen = scio.Level();
    while (scio.HasNext()) {
        const uint64_t at = scio.NextAt();
        scio.Take();
        if (scio.Level()) {
            riseAt = at;
            riseSeen = true;
            continue;
        }
        if (!riseSeen || at / 100 < riseAt / 100 + standby || at / 100 < lastCut ||
            !CutDue(at / 100, lastCut, segmentSamples, endAfter))
            continue;
        // The start header that follows: its low pulse, eight bits and the falling edge of
        // its MAK bit, whose span gives the bit period.
        LevelChanges header = scio;
        ahead.clear();
        while (ahead.size() < 10 && header.HasNext()) {
            ahead.push_back(header.NextAt());
            header.Take();
        }
        if (ahead.size() < 10 || ahead[0] / 100 <= at / 100 + 2 * glitch) continue;
        const uint64_t bit = (ahead[9] / 100 - ahead[0] / 100) / 8;
        SegmentCut cut;
        cut.sample = at / 100;
        cut.storeFrom = riseAt;
        cut.earlierTo = (ahead[9] / 100 + 4 * bit + 16) * 100;
        if (cut.earlierTo >= capture.EndPosition()) break;
        cut.headerSpan = static_cast<uint32_t>(std::min<uint64_t>(cut.earlierTo / 100 - cut.sample, UINT32_MAX));
        plan.cuts.push_back(cut);
        lastCut = cut.sample;
        riseSeen = false;
        if (cut.sample > endAfter) break;
    }
    return plan;
}

}  // namespace

SegmentPlan PlanSegments(const std::string& analyzerName, const contract::SettingsObject& settings,
                         capture::CaptureSet& capture, uint64_t segmentSamples, uint64_t endAfter) {
    if (segmentSamples == 0 && endAfter == UINT64_MAX) return {};
    if (segmentSamples == 0) segmentSamples = UINT64_MAX;
    SegmentPlan plan = analyzerName == "JTAG"    ? JtagPlan(settings, capture, segmentSamples, endAfter)
                       : analyzerName == "UNI/O" ? UnioPlan(settings, capture, segmentSamples, endAfter)
                                                 : SegmentPlan{};
    if (endAfter != UINT64_MAX) {
        plan.endsAtLastCut = !plan.cuts.empty() && plan.cuts.back().sample > endAfter;
        if (!plan.endsAtLastCut) plan.cuts.clear();  // nothing to end at: not a window of its own
    }
    // The cut the decode ends at stays whatever the thinning takes.
    SegmentCut endCut;
    if (plan.endsAtLastCut) {
        endCut = plan.cuts.back();
        plan.cuts.pop_back();
    }
    // Every segment's worker stays parked to the end of the run: beyond MaxSegments the
    // cuts are thinned evenly (each cut stands on its own, so any of them may go).
    if (plan.cuts.size() >= MaxSegments) {
        std::vector<SegmentCut> kept;
        const size_t step = (plan.cuts.size() + MaxSegments - 2) / (MaxSegments - 1);
        for (size_t k = step - 1; k < plan.cuts.size(); k += step) kept.push_back(plan.cuts[k]);
        plan.cuts = std::move(kept);
    }
    if (plan.endsAtLastCut) plan.cuts.push_back(endCut);
    return plan;
}

uint64_t LongestSegment(const SegmentPlan& plan, uint64_t endSample) {
    uint64_t longest = 0, start = 0;
    for (const SegmentCut& cut : plan.cuts) {
        longest = std::max(longest, cut.sample - start);
        start = cut.sample;
    }
    return std::max(longest, endSample > start ? endSample - start : 0);
}

}  // namespace commands
