#include "layers/tap_chain.h"

#include <algorithm>
#include <map>
#include <optional>

#include "layers/bits_text.h"
#include "layers/embedded_ice_registers.h"
#include "layers/idcode.h"

namespace layers {
namespace {

constexpr size_t EchoBits = 8;           // TDI coming back this long ends a chain
constexpr uint32_t MinimumIrLength = 2;  // 1149.1: at least two bits, captured as ...01
constexpr uint32_t ArmDpIrLength = 4;

// Whether TDO, from a place to its end, gives back what TDI shifted in (at least EchoBits
// of it), for every place at once: the Z-array of TDI, a separator and TDO, made in one
// pass (a comparison from each place would take time in the square of the scan's length).
class Echoes {
public:
    Echoes(const Bits& tdi, const Bits& tdo) : offset_(tdi.size() + 1) {
        Bits joined;
        joined.reserve(offset_ + tdo.size());
        joined.insert(joined.end(), tdi.begin(), tdi.end());
        joined.push_back(0xFF);  // no bit: no match runs across it
        joined.insert(joined.end(), tdo.begin(), tdo.end());
        const size_t size = joined.size();
        matched_.assign(size, 0);
        for (size_t i = 1, left = 0, right = 0; i < size; ++i) {
            size_t length = i < right ? std::min<size_t>(right - i, matched_[i - left]) : 0;
            while (i + length < size && joined[length] == joined[i + length]) ++length;
            matched_[i] = static_cast<uint32_t>(length);
            if (i + length > right) left = i, right = i + length;
        }
    }
    bool From(size_t at) const {
        const size_t rest = matched_.size() - offset_ - at;
        return rest >= EchoBits && matched_[offset_ + at] >= rest;
    }

private:
    size_t offset_;
    std::vector<uint32_t> matched_;  // at each place, the bits that repeat the start
};

// Where TAPs may start in a captured IR: each capture ends in ...01, so a TAP's first two
// bits out are 1 then 0.
std::vector<uint32_t> CaptureStarts(const Bits& captured, uint32_t from, uint32_t to) {
    std::vector<uint32_t> starts;
    for (uint32_t p = from; p + 1 < to && p + 1 < captured.size(); ++p)
        if (captured[p] == 1 && captured[p + 1] == 0) starts.push_back(p);
    return starts;
}

// Cuts [from, to) at the capture starts; empty unless it begins with one at from and
// every piece has at least two bits.
std::vector<uint32_t> CutAtCaptureStarts(const Bits& captured, uint32_t from, uint32_t to) {
    // Captured bits 1,0,0,0,1,0,0,0,0 have starts at 0 and 4, so nine bits are cut into lengths 4
    // and 5.
    std::vector<uint32_t> starts = CaptureStarts(captured, from, to);
    if (starts.empty() || starts.front() != from) return {};
    std::vector<uint32_t> lengths;
    for (size_t i = 0; i < starts.size(); ++i) {
        uint32_t end = i + 1 < starts.size() ? starts[i + 1] : to;
        if (end - starts[i] < MinimumIrLength) return {};
        lengths.push_back(end - starts[i]);
    }
    return lengths;
}

// The chain's IR length: the shortest IR scan. A debugger that checks the chain shifts
// more bits than it holds (ones, which come back on TDO after the captures); a scan
// shorter than the chain would leave the instructions half shifted, which none does.
uint32_t UsualIrLength(const std::deque<ChainEvidence>& evidence) {
    size_t shortest = 0;
    for (const ChainEvidence& item : evidence)
        if (!item.reset && item.ir && !item.aborted && !item.tdi.empty() &&
            (shortest == 0 || item.tdi.size() < shortest))
            shortest = item.tdi.size();
    return static_cast<uint32_t>(shortest);
}

// Every IR scan so far shifted ones only: a check of the chain (longer than it) or BYPASS
// for every TAP (as long as it) look the same, so the IR length is not sure yet.
bool OnlyOnesInIr(const std::deque<ChainEvidence>& evidence) {
    bool any = false;
    for (const ChainEvidence& item : evidence) {
        if (item.reset || !item.ir || item.aborted || item.tdi.empty()) continue;
        any = true;
        for (uint8_t bit : item.tdi)
            if (!bit) return false;
    }
    return any;
}

const ChainEvidence* FirstIrScanOf(const std::deque<ChainEvidence>& evidence, uint32_t length) {
    for (const ChainEvidence& item : evidence)
        if (!item.reset && item.ir && !item.aborted && item.tdo.size() == length) return &item;
    return nullptr;
}

std::vector<uint32_t> LengthsOf(const std::vector<ChainTap>& taps) {
    std::vector<uint32_t> lengths;
    for (const ChainTap& tap : taps) lengths.push_back(tap.irLength);
    return lengths;
}

ChainGuess Decided(std::vector<ChainTap> taps, std::string how, bool weak = false) {
    ChainGuess guess;
    guess.weak = weak;
    guess.decided = true;
    guess.known = true;
    guess.taps = std::move(taps);
    guess.how = std::move(how);
    return guess;
}

ChainGuess Unknown(std::string how) {
    ChainGuess guess;
    guess.decided = true;
    guess.how = std::move(how);
    return guess;
}

// IR lengths of the TAPs read after reset: known parts by their IDCODE, one unknown TAP
// from the IR length, else the IR capture pattern. Empty optional: wait for an IR scan.
std::optional<ChainGuess> FromIdcodes(std::vector<ChainTap> taps, const std::deque<ChainEvidence>& evidence,
                                      bool final) {
    uint32_t total = UsualIrLength(evidence);
    uint32_t known = 0;
    std::vector<size_t> unknown;
    for (size_t k = 0; k < taps.size(); ++k) {
        const KnownTap* part = taps[k].idcodeKnown ? FindKnownTap(taps[k].idcode) : nullptr;
        uint32_t length = part ? part->irLength : 0;
        if (!part && taps[k].idcodeKnown && ArmCoreOfIdcode(taps[k].idcode) != ArmCore::Unknown) length = 4;
        if (length) {
            taps[k].irLength = length;
            taps[k].armDebugPort = part && part->armDebugPort;
            known += length;
        } else {
            unknown.push_back(k);
        }
    }
    std::string count = std::to_string(taps.size()) + (taps.size() == 1 ? " TAP" : " TAPs");
    if (unknown.empty()) {
        if (total != 0 && total != known)
            return Unknown(count + " by the DR scan after Test-Logic-Reset, whose IDCODEs give " +
                           std::to_string(known) + " IR bits where the IR scans have " + std::to_string(total) +
                           ": give --chain");
        return Decided(taps, count + " by the DR scan after Test-Logic-Reset, IR lengths by their IDCODEs");
    }
    if (total == 0) {
        if (!final) return std::nullopt;
        return Unknown(count +
                       " by the DR scan after Test-Logic-Reset; their IR lengths are unknown (no IR scan): "
                       "give --chain");
    }
    if (unknown.size() == 1 && total > known && total - known >= MinimumIrLength) {
        taps[unknown[0]].irLength = total - known;
        return Decided(taps, count + " by the DR scan after Test-Logic-Reset, IR lengths by their IDCODEs and the " +
                                 std::to_string(total) + "-bit IR scans");
    }
    // Walk the capture pattern, keeping the lengths the IDCODEs gave.
    if (const ChainEvidence* scan = FirstIrScanOf(evidence, total)) {
        std::vector<uint32_t> starts = CaptureStarts(scan->tdo, 0, total);
        uint32_t at = 0;
        bool fits = true;
        // at only grows: the search for the next capture start goes on from the last one.
        size_t start = 0;
        for (size_t k = 0; k < taps.size() && fits; ++k) {
            bool fixed = taps[k].irLength != 0;
            if (k + 1 == taps.size()) {
                uint32_t rest = total > at ? total - at : 0;
                fits = rest >= MinimumIrLength && (!fixed || rest == taps[k].irLength);
                taps[k].irLength = rest;
            } else if (!fixed) {
                while (start < starts.size() && starts[start] < at + MinimumIrLength) ++start;
                fits = start < starts.size();
                taps[k].irLength = fits ? starts[start] - at : 0;
            }
            at += taps[k].irLength;
        }
        if (fits)
            return Decided(taps, count +
                                     " by the DR scan after Test-Logic-Reset, IR lengths from the IR capture "
                                     "pattern ...01 (likely; --chain " +
                                     ChainText(LengthsOf(taps)) + " makes it sure)");
    }
    if (!final) return std::nullopt;
    return Unknown(count + " by the DR scan after Test-Logic-Reset; their IR lengths do not follow from the " +
                   std::to_string(total) + "-bit IR scans: give --chain");
}

// The DR length an instruction selects; 0 means the instruction is not one of those accepted,
// which rules the tried position out.
uint32_t ArmDpDrLength(uint32_t instruction) {
    switch (instruction) {
        case 0x8:
        case 0xA:
        case 0xB: return 35;
        case 0xE: return 32;
        case 0xF: return 1;
        default: return 0;
    }
}

// An ARM debug port at IR bit p while every other TAP is in BYPASS: its instructions in
// the window, ones elsewhere, the debug port's capture 0001 in the window, and every DR
// scan after it as long as the port's register plus one bit per other TAP.
std::optional<ChainGuess> FromArmDebugPort(const std::deque<ChainEvidence>& evidence) {
    uint32_t total = UsualIrLength(evidence);
    if (total < ArmDpIrLength) return std::nullopt;
    struct Pair {
        const ChainEvidence* ir;
        std::vector<size_t> drLengths;
        std::vector<const ChainEvidence*> drs;
    };
    std::vector<Pair> pairs;
    for (const ChainEvidence& item : evidence) {
        if (item.reset) {
            pairs.push_back({nullptr, {}});
            continue;
        }
        if (item.aborted) continue;
        if (item.ir) pairs.push_back({item.tdi.size() == total ? &item : nullptr, {}});
        else if (!pairs.empty() && pairs.back().ir) {
            pairs.back().drLengths.push_back(item.tdi.size());
            pairs.back().drs.push_back(&item);
        }
    }
    // Every TAP but the debug port is in BYPASS, so the port's window holds every 0 that
    // TDI shifts: it lies where it covers the first and the last of them in each IR scan,
    // a few places at most. With no 0 at all every instruction is BYPASS: no access.
    uint32_t lowest = 0, highest = total - ArmDpIrLength;
    bool anyZero = false;
    for (const Pair& pair : pairs) {
        if (!pair.ir || pair.drLengths.empty()) continue;
        const Bits& in = pair.ir->tdi;
        auto first = std::find_if(in.begin(), in.end(), [](uint8_t bit) { return bit != 1; });
        if (first == in.end()) continue;
        auto last = std::find_if(in.rbegin(), in.rend(), [](uint8_t bit) { return bit != 1; });
        const uint32_t firstZero = static_cast<uint32_t>(first - in.begin());
        const uint32_t lastZero = static_cast<uint32_t>(in.rend() - last - 1);
        anyZero = true;
        lowest = std::max(lowest, lastZero >= ArmDpIrLength - 1 ? lastZero - (ArmDpIrLength - 1) : 0);
        highest = std::min(highest, firstZero);
    }
    if (!anyZero) return std::nullopt;
    std::vector<ChainGuess> found;
    for (uint32_t p = lowest; p <= highest; ++p) {
        int others = -1;
        bool fits = true, access = false;
        const Bits* captured = nullptr;
        std::vector<const ChainEvidence*> idcodeScans;
        for (const Pair& pair : pairs) {
            if (!pair.ir || pair.drLengths.empty()) continue;
            const Bits& in = pair.ir->tdi;
            const Bits& out = pair.ir->tdo;
            for (uint32_t i = 0; i < total && fits; ++i)
                if ((i < p || i >= p + ArmDpIrLength) && in[i] != 1) fits = false;
            uint32_t instruction = static_cast<uint32_t>(BitsValue(in, p, ArmDpIrLength));
            if (BitsValue(out, p, ArmDpIrLength) != 0x1) fits = false;
            uint32_t length = ArmDpDrLength(instruction);
            if (length == 0) fits = false;
            // IDCODE and BYPASS any TAP has; ABORT, DPACC and APACC make a debug port, and
            // so does the IDCODE of one read under IDCODE (looked at below).
            if (length == 35) access = true;
            if (length == 32) idcodeScans.insert(idcodeScans.end(), pair.drs.begin(), pair.drs.end());
            for (size_t dr : pair.drLengths) {
                if (!fits) break;
                if (dr < length) fits = false;
                else if (others < 0) others = static_cast<int>(dr - length);
                else if (others != static_cast<int>(dr - length)) fits = false;
            }
            captured = &out;
            if (!fits) break;
        }
        if (!fits || others < 0) continue;
        std::vector<uint32_t> before = p == 0 ? std::vector<uint32_t>{} : CutAtCaptureStarts(*captured, 0, p);
        if (p > 0 && before.empty()) continue;
        // The TAPs before the port give one bypass bit each, then comes its IDCODE.
        for (const ChainEvidence* dr : idcodeScans) {
            const uint32_t word = static_cast<uint32_t>(BitsValue(dr->tdo, before.size(), 32));
            const KnownTap* part = IsIdcode(word) ? FindKnownTap(word) : nullptr;
            access = access || (part && part->armDebugPort);
        }
        if (!access) continue;
        uint32_t after = total - p - ArmDpIrLength;
        int afterTaps = others - static_cast<int>(before.size());
        std::vector<uint32_t> afterLengths;
        if (afterTaps < 0) continue;
        if (afterTaps == 0 && after != 0) continue;
        if (afterTaps == 1) {
            if (after < MinimumIrLength) continue;
            afterLengths = {after};
        } else if (afterTaps > 1) {
            afterLengths = CutAtCaptureStarts(*captured, p + ArmDpIrLength, total);
            if (static_cast<int>(afterLengths.size()) != afterTaps) continue;
        }
        std::vector<ChainTap> taps;
        for (uint32_t length : before) taps.push_back({length, false, false, 0});
        taps.push_back({ArmDpIrLength, true, false, 0});
        for (uint32_t length : afterLengths) taps.push_back({length, false, false, 0});
        const std::string port =
            "an ARM debug port (IR capture 0001, DR scans as long as its IDCODE, DPACC and APACC registers)";
        found.push_back(Decided(taps, taps.size() == 1
                                          ? "1 TAP: " + port + " (likely; --chain 4 makes it sure)"
                                          : std::to_string(taps.size()) + " TAPs: TAP " +
                                                std::to_string(before.size()) + " is " + port + ", the other" +
                                                (taps.size() > 2 ? "s" : "") + " in BYPASS (likely; --chain " +
                                                ChainText(LengthsOf(taps)) + " makes it sure)"));
    }
    if (found.size() != 1) return std::nullopt;
    return found.front();
}

}  // namespace

std::vector<ChainTap> TapsAfterReset(const Bits& tdi, const Bits& tdo) {
    std::vector<ChainTap> taps;
    const Echoes echoes(tdi, tdo);
    size_t at = 0;
    while (at < tdo.size()) {
        if (at > 0 && echoes.From(at)) break;
        if (tdo[at] == 1) {
            if (at + 32 > tdo.size()) return {};  // cut off inside a word: no chain scan
            uint32_t idcode = static_cast<uint32_t>(BitsValue(tdo, at, 32));
            if (!IsIdcode(idcode)) break;
            taps.push_back({0, false, true, idcode});
            at += 32;
        } else {
            taps.push_back({0, false, false, 0});
            at += 1;
        }
    }
    return taps;
}

std::string ChainText(const std::vector<uint32_t>& irLengths) {
    std::string text;
    for (uint32_t length : irLengths) text += (text.empty() ? "" : ",") + std::to_string(length);
    return text;
}

namespace {

// The chain the capture shows, from the evidence alone.
ChainGuess FromEvidence(const std::deque<ChainEvidence>& evidence, bool final) {
    if (!final && OnlyOnesInIr(evidence)) return ChainGuess{};
    // A DR scan after Test-Logic-Reset, before any IR scan, reads every TAP's IDCODE or BYPASS.
    for (size_t i = 0; i < evidence.size(); ++i) {
        if (!evidence[i].reset) continue;
        size_t next = i + 1;
        while (next < evidence.size() && evidence[next].reset) ++next;
        if (next >= evidence.size() || evidence[next].ir || evidence[next].aborted) continue;
        std::vector<ChainTap> taps = TapsAfterReset(evidence[next].tdi, evidence[next].tdo);
        // Zeros alone are no evidence: a TAP in BYPASS and a line held low look the same.
        bool idcode = false;
        for (const ChainTap& tap : taps) idcode = idcode || tap.idcodeKnown;
        if (!idcode) continue;
        std::optional<ChainGuess> guess = FromIdcodes(taps, evidence, final);
        if (guess) return *guess;
        return ChainGuess{};
    }
    if (std::optional<ChainGuess> guess = FromArmDebugPort(evidence)) return *guess;
    if (!final) return ChainGuess{};
    uint32_t total = UsualIrLength(evidence);
    if (total == 0)
        return Unknown(
            "no IR scan, and no IDCODE scan after reset, tells the TAPs: scans are shown whole; give --chain");
    const ChainEvidence* scan = FirstIrScanOf(evidence, total);
    std::vector<uint32_t> lengths = scan ? CutAtCaptureStarts(scan->tdo, 0, total) : std::vector<uint32_t>{};
    if (lengths.empty())
        return Unknown("the " + std::to_string(total) +
                       "-bit IR scans do not show the TAPs: scans are shown whole; give --chain");
    std::vector<ChainTap> taps;
    for (uint32_t length : lengths) taps.push_back({length, false, false, 0});
    return Decided(taps,
                   std::to_string(taps.size()) + (taps.size() == 1 ? " TAP" : " TAPs") +
                       " by the IR capture pattern ...01 alone (likely: some TAPs capture otherwise; --chain " +
                       ChainText(lengths) + " makes it sure)",
                   true);
}

}  // namespace

ChainGuess FindChain(const std::deque<ChainEvidence>& evidence, const std::vector<uint32_t>& given, bool final) {
    if (given.empty()) return FromEvidence(evidence, final);
    // The user's chain is taken; what the capture shows against it is said.
    ChainGuess seen = FromEvidence(evidence, final);
    if (!seen.decided) return seen;
    std::vector<ChainTap> taps;
    uint32_t sum = 0;
    for (uint32_t length : given) taps.push_back({length, false, false, 0}), sum += length;
    std::string how = std::to_string(taps.size()) + (taps.size() == 1 ? " TAP" : " TAPs") + " as --chain gives them";
    std::string against;
    const uint32_t total = UsualIrLength(evidence);
    if (seen.known && !seen.weak && LengthsOf(seen.taps) != given)
        against = "the capture shows IR " + ChainText(LengthsOf(seen.taps)) + ": " + seen.how;
    else if (total != 0 && total != sum)
        against = "the IR scans have " + std::to_string(total) + " bits, --chain " + std::to_string(sum);
    ChainGuess guess = Decided(taps, against.empty() ? how : how + "; warning: " + against);
    guess.contradicted = !against.empty();
    return guess;
}

}  // namespace layers
