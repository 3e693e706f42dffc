#include "commands/svf_writer.h"

#include <utility>

#include "layers/bits_text.h"

namespace commands {
namespace {

enum : uint8_t {
    Reset = 0,
    Idle = 1,
    SelectDr = 2,
    CaptureDr = 3,
    ShiftDr = 4,
    Exit1Dr = 5,
    PauseDr = 6,
    Exit2Dr = 7,
    UpdateDr = 8,
    SelectIr = 9,
    CaptureIr = 10,
    ShiftIr = 11,
    Exit1Ir = 12,
    PauseIr = 13,
    Exit2Ir = 14,
    UpdateIr = 15,
};

// SVF's names of the TAP states, by state number.
constexpr const char* SvfNames[16] = {"RESET",   "IDLE",    "DRSELECT", "DRCAPTURE", "DRSHIFT",   "DREXIT1",
                                      "DRPAUSE", "DREXIT2", "DRUPDATE", "IRSELECT",  "IRCAPTURE", "IRSHIFT",
                                      "IREXIT1", "IRPAUSE", "IREXIT2",  "IRUPDATE"};

// Statements held back so that the layer records (which come a little after their scans)
// and the TAPs' shares of each scan can join them.
constexpr size_t HeldStatements = 4096;

bool Stable(uint8_t state) { return state == Reset || state == Idle || state == PauseDr || state == PauseIr; }
bool IsIr(uint8_t state) { return state >= SelectIr; }

// The states SIR and SDR walk from a stable state to Capture, as SVF defines them.
std::vector<uint8_t> SvfPrefix(uint8_t from, bool ir) {
    std::vector<uint8_t> states;
    if (from == PauseDr) states = {Exit2Dr, UpdateDr};
    if (from == PauseIr) states = {Exit2Ir, UpdateIr};
    states.push_back(SelectDr);
    if (ir) states.push_back(SelectIr);
    return states;
}

std::string Ones(size_t count) {
    layers::Bits ones(count, 1);
    return layers::BitsHex(ones, 0, count).substr(2);
}

}  // namespace

SvfWriter::SvfWriter(std::ostream& out, int32_t tap) : out_(out), tap_(tap) {}

void SvfWriter::Visit(TapVisit&& visit) {
    const uint64_t dwell = visit.clocks > 0 && visit.leftByClock ? visit.clocks - 1 : visit.clocks;
    if (!started_) {
        started_ = true;
        Line("! a JTAG capture replayed: TDI as driven, TDO as captured, expected under a full mask", 0, 0);
        Line("ENDIR IDLE;", 0, 0);
        Line("ENDDR IDLE;", 0, 0);
        Line("STATE RESET;", visit.firstSample, visit.firstSample);
        at_ = Reset;
        if (!Stable(visit.state)) {
            Inexact(visit.clocks,
                    std::string("the capture starts in ") + SvfNames[visit.state] +
                        ", in the middle of a walk: the walk to the next stable state is SVF's own",
                    visit.firstSample, visit.lastSample);
            lost_ = true;
            return;
        }
        if (visit.state != Reset) EmitPath({visit.state}, visit.firstSample, visit.lastSample);
        Dwell(visit.state, dwell, visit.firstSample, visit.lastSample);
        return;
    }
    if (visit.byTrst) {
        if (holding_) ReleaseHeld();
        if (!route_.empty() || lost_) {
            uint64_t clocks = 0;
            for (const TapVisit& step : route_) clocks += step.clocks;
            Inexact(clocks, "TRST in the middle of a walk: its clocks are not replayed", visit.firstSample,
                    visit.firstSample);
        }
        route_.clear();
        lost_ = afterUpdate_ = false;
        Line("TRST ON;", visit.firstSample, visit.firstSample);
        Line("TRST OFF;", visit.firstSample, visit.firstSample);
        at_ = Reset;
        Dwell(Reset, dwell, visit.firstSample, visit.lastSample);
        return;
    }
    if (!Stable(visit.state)) {
        route_.push_back(std::move(visit));
        return;
    }
    Walk(visit.state, visit.firstSample);
    route_.clear();
    if (holding_) {
        heldDwell_ = dwell;
        heldDwellFirst_ = visit.firstSample;
        heldDwellLast_ = visit.lastSample;
        return;
    }
    Dwell(visit.state, dwell, visit.firstSample, visit.lastSample);
}

// The walk from at_ through route_ to the stable state end.
void SvfWriter::Walk(uint8_t end, uint64_t endSample) {
    size_t i = 0;
    if (lost_) {
        uint64_t clocks = 0;
        for (const TapVisit& step : route_) clocks += step.clocks;
        inexact_ += clocks;
        lost_ = false;
        EmitPath({end}, endSample, endSample);
        return;
    }
    Scan scan;
    bool continuing = false;
    if (holding_) {
        const bool ir = IsIr(heldPause_);
        if (route_.size() >= 2 && route_[0].state == (ir ? Exit2Ir : Exit2Dr) &&
            route_[1].state == (ir ? ShiftIr : ShiftDr)) {
            // Shifting goes on after the Pause: SVF has no such scan, so it is one scan.
            scan = std::move(held_);
            scan.joined = true;
            inexact_ += heldDwell_ + 3;
            holding_ = false;
            continuing = true;
            i = 1;
        } else {
            ReleaseHeld();
        }
    }
    while (i < route_.size() || continuing) {
        if (!continuing) {
            // The next Capture that a Shift follows starts a scan; what comes before it is
            // SVF's own walk from the stable state (or from Idle, after an Update that went
            // straight on).
            size_t capture = i;
            while (capture < route_.size()) {
                const uint8_t state = route_[capture].state;
                if ((state == CaptureDr || state == CaptureIr) && capture + 1 < route_.size() &&
                    route_[capture + 1].state == state + 1)
                    break;
                ++capture;
            }
            if (capture == route_.size()) break;
            const bool ir = route_[capture].state == CaptureIr;
            std::vector<uint8_t> walked;
            for (size_t k = i; k < capture; ++k) walked.push_back(route_[k].state);
            const uint8_t from = afterUpdate_ ? static_cast<uint8_t>(Idle) : at_;
            if (afterUpdate_)
                Inexact(1, "Update went straight on to the next scan: one clock in IDLE added",
                        route_[capture].firstSample, route_[capture].firstSample);
            afterUpdate_ = false;
            if (walked != SvfPrefix(from, ir)) {
                uint64_t clocks = 0;
                for (size_t k = i; k < capture; ++k) clocks += route_[k].clocks;
                Inexact(clocks, "the walk before this scan is written as SVF's own", route_[capture].firstSample,
                        route_[capture].firstSample);
            }
            scan = Scan{};
            scan.ir = ir;
            scan.firstSample = route_[capture].firstSample;
            i = capture + 1;
        }
        continuing = false;
        const uint8_t shift = scan.ir ? ShiftIr : ShiftDr, update = scan.ir ? UpdateIr : UpdateDr;
        bool updated = false;
        for (; i < route_.size(); ++i) {
            const TapVisit& step = route_[i];
            scan.lastSample = step.lastSample;
            if (step.state == shift) {
                scan.tdi.insert(scan.tdi.end(), step.tdi.begin(), step.tdi.end());
                scan.tdo.insert(scan.tdo.end(), step.tdo.begin(), step.tdo.end());
            } else if (step.state == update) {
                updated = true;
                ++i;
                break;
            }
        }
        if (!updated) {
            // The route ends in this scan's Pause: whether shifting goes on is seen next.
            holding_ = true;
            held_ = std::move(scan);
            heldPause_ = end;
            return;
        }
        EmitScan(std::move(scan), Idle);
        afterUpdate_ = i < route_.size();
    }
    std::vector<uint8_t> path;
    for (; i < route_.size(); ++i) path.push_back(route_[i].state);
    if (afterUpdate_ && !path.empty()) {
        Inexact(1, "Update went straight on: one clock in IDLE added", route_[i - path.size()].firstSample,
                route_[i - path.size()].firstSample);
        afterUpdate_ = false;
    }
    afterUpdate_ = false;
    path.push_back(end);
    if (path.size() > 1 || at_ != end) EmitPath(path, endSample, endSample);
}

void SvfWriter::ReleaseHeld() {
    holding_ = false;
    EmitScan(std::move(held_), heldPause_);
    Dwell(heldPause_, heldDwell_, heldDwellFirst_, heldDwellLast_);
}

void SvfWriter::EmitScan(Scan&& scan, uint8_t end) {
    std::string& current = scan.ir ? endIr_ : endDr_;
    if (current != SvfNames[end]) {
        current = SvfNames[end];
        Line(std::string(scan.ir ? "ENDIR " : "ENDDR ") + current + ";", scan.firstSample, scan.firstSample);
    }
    if (scan.joined) Line("! Pause inside this scan: written as one scan", scan.firstSample, scan.firstSample);
    Pending pending;
    pending.firstSample = scan.firstSample;
    pending.lastSample = scan.lastSample;
    pending.scan = true;
    pending.bits = std::move(scan);
    ++scans_;
    ++statements_;
    Push(std::move(pending));
    at_ = end;
}

void SvfWriter::EmitPath(const std::vector<uint8_t>& states, uint64_t first, uint64_t last) {
    if (states.size() > 1 && states.back() == Reset) {
        // Any walk with TMS high reaches Test-Logic-Reset; players take no path through it.
        Inexact(states.size(), "the walk to RESET is written as SVF's own", first, last);
        Line("STATE RESET;", first, last);
        at_ = Reset;
        return;
    }
    std::string line = "STATE";
    for (uint8_t state : states) line += std::string(" ") + SvfNames[state];
    Line(line + ";", first, last);
    at_ = states.back();
}

void SvfWriter::Dwell(uint8_t state, uint64_t clocks, uint64_t first, uint64_t last) {
    if (clocks == 0) return;
    const std::string name = SvfNames[state];
    Line("RUNTEST " + name + " " + std::to_string(clocks) + " TCK ENDSTATE " + name + ";", first, last);
}

void SvfWriter::Inexact(uint64_t clocks, const std::string& why, uint64_t first, uint64_t last) {
    inexact_ += clocks;
    Line("! " + why, first, last);
}

void SvfWriter::Line(const std::string& line, uint64_t first, uint64_t last) {
    Pending pending;
    pending.firstSample = first;
    pending.lastSample = last;
    pending.lines.push_back(line);
    if (line[0] != '!') ++statements_;
    Push(std::move(pending));
}

void SvfWriter::Push(Pending&& pending) {
    pending_.push_back(std::move(pending));
    if (pending_.size() > HeldStatements) Flush(HeldStatements / 2);
}

void SvfWriter::Record(const layers::LayerRecord& record) {
    comments_.emplace(record.firstSample, "! " + record.row + ": " + record.text);
}

void SvfWriter::TapScan(const layers::TapScan& scan) {
    if (scan.kind == layers::TapScan::Kind::Reset) return;
    taps_.emplace(scan.firstSample, scan);
}

void SvfWriter::Finish() {
    if (!started_) return;
    if (holding_) ReleaseHeld();
    if (!route_.empty()) {
        uint64_t clocks = 0;
        for (const TapVisit& step : route_) clocks += step.clocks;
        Inexact(clocks,
                std::string("the capture ends in ") + SvfNames[route_.back().state] +
                    ", in the middle of a walk: not replayed",
                route_.back().firstSample, route_.back().lastSample);
        route_.clear();
    }
    Flush(0);
}

// Writes all but the last keep statements, each with the records that begin from it to
// the next statement above it.
void SvfWriter::Flush(size_t keep) {
    while (pending_.size() > keep) {
        Pending pending = std::move(pending_.front());
        pending_.pop_front();
        const bool last = pending_.empty();
        const uint64_t next = last ? UINT64_MAX : pending_.front().firstSample;
        for (auto entry = comments_.begin(); entry != comments_.end() && entry->first < next;)
            out_ << entry->second << "\n", entry = comments_.erase(entry);
        Write(pending);
        taps_.erase(taps_.begin(), taps_.lower_bound(next));
    }
}

std::string SvfWriter::ScanText(const char* kind, const layers::Bits& tdi, const layers::Bits& tdo) const {
    const size_t count = tdi.size();
    std::string text = std::string(kind) + " " + std::to_string(count);
    if (count == 0) return text + ";";
    text += " TDI (" + layers::BitsHex(tdi, 0, count).substr(2) + ")";
    if (tdo.size() == count)
        text += " TDO (" + layers::BitsHex(tdo, 0, count).substr(2) + ") MASK (" + Ones(count) + ")";
    return text + ";";
}

void SvfWriter::Write(Pending& pending) {
    for (const std::string& line : pending.lines) out_ << line << "\n";
    if (!pending.scan) return;
    const Scan& scan = pending.bits;
    const char* kind = scan.ir ? "SIR" : "SDR";
    const char* header = scan.ir ? "HIR" : "HDR";
    const char* trailer = scan.ir ? "TIR" : "TDR";
    layers::Bits headTdi, headTdo, dataTdi = scan.tdi, dataTdo = scan.tdo, tailTdi, tailTdo;
    if (tap_ >= 0) {
        // The TAPs' shares of this scan, nearest TDO first: the chosen TAP's bits are the
        // data, those shifted before them the header, those after the trailer.
        std::vector<const layers::TapScan*> shares;
        for (auto [entry, end] = taps_.equal_range(scan.firstSample); entry != end; ++entry)
            if ((entry->second.kind == layers::TapScan::Kind::Instruction) == scan.ir) shares.push_back(&entry->second);
        std::vector<uint32_t> lengths;
        if (scan.ir) {
            for (const layers::TapScan* share : shares) lengths.push_back(share->irLength);
            if (!shares.empty()) tapCount_ = static_cast<uint32_t>(shares.size());
        } else {
            lengths.assign(tapCount_, 1);
            for (const layers::TapScan* share : shares)
                if (share->tap < tapCount_) lengths[share->tap] = static_cast<uint32_t>(share->tdi.size());
        }
        size_t total = 0;
        for (uint32_t length : lengths) total += length;
        if (static_cast<uint32_t>(tap_) < lengths.size() && total == scan.tdi.size()) {
            size_t before = 0;
            for (int32_t k = 0; k < tap_; ++k) before += lengths[k];
            const size_t mine = lengths[tap_];
            auto slice = [](const layers::Bits& bits, size_t from, size_t count) {
                if (bits.size() < from + count) return layers::Bits{};
                return layers::Bits(bits.begin() + from, bits.begin() + from + count);
            };
            headTdi = slice(scan.tdi, 0, before);
            headTdo = slice(scan.tdo, 0, before);
            dataTdi = slice(scan.tdi, before, mine);
            dataTdo = slice(scan.tdo, before, mine);
            tailTdi = slice(scan.tdi, before + mine, total - before - mine);
            tailTdo = slice(scan.tdo, before + mine, total - before - mine);
        } else {
            ++unsplit_;
            out_ << "! TAP " << tap_ << "'s share of this scan is not known: the whole chain's bits follow\n";
        }
        for (auto [name, tdi, tdo] :
             {std::tuple{header, &headTdi, &headTdo}, std::tuple{trailer, &tailTdi, &tailTdo}}) {
            std::string text = ScanText(name, *tdi, *tdo);
            if (headers_[name] == text) continue;
            if (headers_[name].empty() && tdi->empty()) continue;
            headers_[name] = text;
            out_ << text << "\n";
            ++statements_;
        }
    }
    out_ << ScanText(kind, dataTdi, dataTdo) << "\n";
}

}  // namespace commands
