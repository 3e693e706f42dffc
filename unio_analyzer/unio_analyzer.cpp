#include "unio_analyzer.h"

#include <new>

#include <analyzer_framework/edge_walk.h>

// Factors that turn the header's eight bit periods into the slot measures.
constexpr double BitFactor = 0.125;
constexpr double HalfBitFactor = 0.0625;
constexpr double QuarterBitFactor = 0.03125;
constexpr double ThreeQuarterBitFactor = 0.09375;
constexpr uint32_t HeaderDataEdges = 9;              // eight mid-bit edges of 0x55, then the MAK's slot start
constexpr uint32_t SlotsPerByte = 10;                // eight data bits, MAK and SAK
constexpr uint32_t StandbyStopPollInterval = 65536;  // pulses between stop checks while hunting for standby

UnioAnalyzer::UnioAnalyzer() {
    settings = new (std::nothrow) UnioAnalyzerSettings();
    simulator.emplace();
    if (settings != nullptr && Analyzer::IsUsable()) BindSettings(settings);
}

UnioAnalyzer::~UnioAnalyzer() {
    simulator.reset();
    if (results != nullptr) results->DeletingDestructor(1);
    if (settings != nullptr) settings->DeletingDestructor(1);
}

bool UnioAnalyzer::IsUsable() const { return Analyzer::IsUsable() && settings != nullptr && settings->IsUsable(); }

uint32_t UnioAnalyzer::GenerateSimulation(uint64_t newestSample, uint32_t sampleRate, SimChannel** channels) {
    return simulator->GenerateSimulation(newestSample, sampleRate, channels, *settings, SampleRateHz());
}

uint32_t UnioAnalyzer::MinimumSampleRate() { return UnioMinimumSampleRate; }

const char* UnioAnalyzer::GetAnalyzerName() { return UnioAnalyzerName; }

bool UnioAnalyzer::WantsRerun() { return false; }

void UnioAnalyzer::PrepareResults() {
    auto* fresh = new (std::nothrow) UnioAnalyzerResults(settings, this);
    if (fresh == nullptr) return;  // keep the results the host already knows
    if (!fresh->IsUsable()) {
        fresh->DeletingDestructor(1);
        return;
    }
    if (results != nullptr && results != fresh) results->DeletingDestructor(1);
    results = fresh;
    BindResults(results);
    results->ShowBubblesOn(settings->channel);
}

void UnioAnalyzer::RunAnalysis() {
    // The counts depend on double rounding (600.0 at 1 MHz, 7199.999999999999 at 12 MHz).
    // Each step goes through a volatile double so the x87 unit cannot keep extra precision.
    const uint32_t rate = SampleRateHz();
    volatile double period = 1.0 / static_cast<double>(rate);
    samplePeriod = period;
    volatile double standbyQuotient = standbyTime / samplePeriod;
    volatile double glitchQuotient = glitchTime / samplePeriod;
    standbySamples = static_cast<uint32_t>(standbyQuotient) + 1;
    glitchSamples = static_cast<uint32_t>(glitchQuotient) + 1;

    // A host that skipped PrepareResults still gets a results object to decode into.
    if (results == nullptr) PrepareResults();
    if (results == nullptr || settings->channel.channelIndex >= ChannelSlots) StopAndPark();
    cursor = CursorFor(settings->channel);
    if (cursor == nullptr) StopAndPark();
    // A second run starts again from the beginning of the capture.
    cursor->MoveTo(RewindSample);
    Follow();

    FindStandby();
    for (;;) {
        // Once no edge follows there is nothing left to decode: another attempt would only
        // hide the frames of a transaction cut off by the end of the capture.
        if (nextEdge != NoEdge) DecodeTransaction();
        results->CommitFrames();
        PostProgress(position);
        ParkIfStopped();
        // Nothing follows to decode. The repeated report of one position would park us,
        // but repeats are not counted from sample 2^32 on: park here instead.
        if (nextEdge == NoEdge) StopAndPark();
    }
}

// --- edges -------------------------------------------------------------------------------

void UnioAnalyzer::Follow() {
    position = cursor->Position();
    level = cursor->Level();
    nextEdge = cursor->NextChange();
}

// NextChange names the sample where SkipToNextEdge stops, so only a skip to the end of the
// data needs the cursor's position.
inline bool UnioAnalyzer::Skip() {
    const bool hadEdge = nextEdge != NoEdge;
    cursor->SkipToNextEdge();
    position = hadEdge ? nextEdge : cursor->Position();
    level = cursor->Level();
    nextEdge = cursor->NextChangeFrom(position);
    return hadEdge;
}

bool UnioAnalyzer::NextCleanEdge() {
    if (!Skip()) return false;
    while (EdgeWithin(glitchSamples)) {
        results->PlaceMarker(position, MarkerGlitch, settings->channel);
        Skip();
        if (!Skip()) return false;
    }
    return true;
}

uint32_t UnioAnalyzer::CountCleanEdgesUpTo(uint64_t limit) {
    uint32_t count = 0;
    while (EdgeBefore(limit)) {
        Skip();
        if (EdgeWithin(glitchSamples)) {
            // A glitch pair: neither edge counts, and it gets no marker.
            Skip();
            if (position >= limit) break;
        } else {
            ++count;
        }
    }
    return count;
}

bool UnioAnalyzer::FindStandby() {
    if (level == Level::Low && !Skip()) return false;
    for (uint32_t pulses = 1;; ++pulses) {
        const uint64_t highStart = position;
        if (!NextCleanEdge()) return false;
        if (position - highStart >= standbySamples) return true;
        if (!NextCleanEdge()) return false;
        // Hunting through a long capture without standby: still answer a stop request.
        if (pulses % StandbyStopPollInterval == 0) ParkIfStopped();
    }
}

// --- bits, bytes, header, address -----------------------------------------------------

void UnioAnalyzer::SetBitPeriod(uint32_t headerSamples) {
    // Exact in double for any 32-bit d: the factors are sums of powers of two.
    const double d = static_cast<double>(headerSamples);
    bitSamples = static_cast<uint32_t>(d * BitFactor);
    halfBitSamples = static_cast<uint32_t>(d * HalfBitFactor);
    quarterBitSamples = static_cast<uint32_t>(d * QuarterBitFactor);
    threeQuarterBitSamples = static_cast<uint32_t>(d * ThreeQuarterBitFactor);
}

void UnioAnalyzer::AppendFrame(uint64_t first, uint64_t last, UnioFrameKind kind, uint8_t flags, uint64_t value) {
    // A header shorter than eight samples gives slots of no length, whose frames would end
    // before they start: such a frame is not stored.
    if (last < first) return;
    ResultFrame frame{};
    frame.firstSample = static_cast<int64_t>(first);
    frame.lastSample = static_cast<int64_t>(last);
    frame.value1 = value;
    frame.kind = static_cast<uint8_t>(kind);
    frame.flags = flags;
    results->AppendFrame(frame);
    results->CommitFrames();
}

// ReadBit's usual course, for up to `wanted` slots in a row: at most one clean edge up to a
// slot's quarter, one clean mid-bit edge up to three quarters, the change after it later,
// and each of these three a plain change of an edge walk. Reads such plain bits while they
// come and gives their count, the bits themselves in `ones` (the first read most
// significant); the rest is left to the general way. Sample offsets are taken from the
// walk's origin, the start of the earlier of the cursor's sample and the slot start; the
// walk keeps them below 2^25 and the slot measures are below 2^29, so no sum below wraps.
uint32_t UnioAnalyzer::ReadPlainBits(uint32_t wanted, uint32_t& ones) {
    if (!plainBitRuns) return 0;
    // bitStart lies at most a few bit periods (each below 2^29 samples) past the cursor.
    const uint64_t originSample = position < bitStart ? position : bitStart;
    EdgeWalk walk;
    if (!walk.Load(*cursor, originSample * 100)) return 0;

    uint32_t slot = static_cast<uint32_t>(bitStart - originSample);
    uint32_t at = 0;  // the mid-bit edge last read
    const uint32_t glitch = glitchSamples;
    const uint32_t quarterSamples = quarterBitSamples;
    const uint32_t threeQuarterSamples = threeQuarterBitSamples;
    const uint32_t halfSamples = halfBitSamples;
    UnioAnalyzerResults& out = *results;
    const ChannelId channel = settings->channel;
    uint32_t taken = 0;
    uint32_t read = 0;  // in a local: stores through `ones` would be repeated after every marker
    // The next three changes; after a bit, the one or two not taken move up and only the
    // rest is looked up.
    uint32_t first, second, third;
    if (!walk.PeekChange(0, 0, first) || !walk.PeekChange(1, first, second) || !walk.PeekChange(2, second, third)) {
        return 0;
    }
    for (;;) {
        const uint32_t firstSample = first / 100;
        const uint32_t secondSample = second / 100;
        const uint32_t thirdSample = third / 100;
        const uint32_t quarter = slot + quarterSamples;
        const uint32_t threeQuarter = slot + threeQuarterSamples;
        // A clean mid-bit edge by three quarters; when the first edge comes by the quarter it
        // is the slot boundary's, the second then the mid-bit edge; the change after the
        // mid-bit edge comes after three quarters, and neither pulse is a glitch.
        if (secondSample - firstSample <= glitch || firstSample > threeQuarter) break;
        const bool boundary = firstSample <= quarter;
        if (boundary) {
            if (secondSample <= quarter || secondSample > threeQuarter || thirdSample <= threeQuarter ||
                thirdSample - secondSample <= glitch) {
                break;
            }
        } else if (secondSample <= threeQuarter) {
            break;
        }
        // The mid-bit edge: the second change after an edge at the slot boundary, else the first.
        at = boundary ? secondSample : firstSample;
        walk.TakeChanges(boundary ? 2 : 1, boundary ? second : first);
        slot = at + halfSamples;
        const bool one = walk.High();
        out.PlaceMarker(originSample + at, one ? MarkerOne : MarkerZero, channel);
        read = read << 1 | (one ? 1u : 0u);
        // The changes not taken move up: `first` is then the next change, also when the run ends here.
        first = boundary ? third : second;
        second = third;
        if (++taken == wanted) break;
        if (boundary ? !walk.PeekChange(1, first, second) || !walk.PeekChange(2, second, third)
                     : !walk.PeekChange(2, second, third)) {
            break;
        }
    }
    if (taken == 0) return 0;
    plainBitsRead += taken;
    ones = read;
    walk.Store(*cursor);
    position = originSample + at;
    level = walk.High() ? ::Level::High : ::Level::Low;
    // The bit last read left one or two plain changes ahead: the next one is `first`.
    nextEdge = originSample + first / 100;
    bitStart = originSample + slot;
    return taken;
}

UnioAnalyzer::BitRead UnioAnalyzer::ReadBit(bool acceptLateEdge) {
    uint32_t one = 0;
    if (ReadPlainBits(1, one) == 1) return one != 0 ? BitRead::One : BitRead::Zero;
    return ReadBitEdgeByEdge(acceptLateEdge);
}

UnioAnalyzer::BitRead UnioAnalyzer::ReadBitEdgeByEdge(bool acceptLateEdge) {
    // Step over an edge at the slot boundary, then count the edges of the middle window.
    CountCleanEdgesUpTo(bitStart + quarterBitSamples);
    const uint32_t edges = CountCleanEdgesUpTo(bitStart + threeQuarterBitSamples);
    if (edges == 0) {
        // A late MAK edge counts however late it comes, but only if there is one.
        if (!acceptLateEdge || nextEdge == NoEdge) {
            bitStart += bitSamples;
            return BitRead::NoBit;
        }
        Skip();
        bitStart = position + halfBitSamples;
        return BitRead::One;
    }
    if (edges == 1) {
        bitStart = position + halfBitSamples;
        const bool one = level == Level::High;
        results->PlaceMarker(position, one ? MarkerOne : MarkerZero, settings->channel);
        return one ? BitRead::One : BitRead::Zero;
    }
    AppendError(bitStart, bitStart + bitSamples - 1, UnioFrameKind::InvalidBit);
    return BitRead::NoBit;
}

UnioAnalyzer::ByteRead UnioAnalyzer::ReadByte() {
    constexpr uint32_t MakSlot = 8;
    constexpr uint32_t SakSlot = 9;
    ByteRead read{false, 0, false, false};
    // Eight data bits, MAK and SAK, the first read most significant: plain bits in runs, each
    // other one edge by edge. A plain bit reads the same whatever the slot.
    uint32_t bits = 0;
    for (uint32_t slot = 0; slot < SlotsPerByte;) {
        uint32_t ones = 0;
        const uint32_t plain = ReadPlainBits(SlotsPerByte - slot, ones);
        bits = bits << plain | ones;
        slot += plain;
        if (slot == SlotsPerByte) break;
        const BitRead r = ReadBitEdgeByEdge(slot == MakSlot);
        // A falling edge or no edge in the SAK slot both mean NoSAK.
        if (r == BitRead::NoBit && slot != SakSlot) {
            AppendError(bitStart - bitSamples, bitStart - 1, UnioFrameKind::InvalidBit);
            return read;
        }
        bits = bits << 1 | (r == BitRead::One ? 1u : 0u);
        ++slot;
    }
    read.value = static_cast<uint8_t>(bits >> 2);
    read.noMak = (bits & 2u) == 0;
    read.noSak = (bits & 1u) == 0;
    read.ok = true;
    return read;
}

bool UnioAnalyzer::ReadHeader() {
    uint64_t headerStart = position;
    if (!Skip()) return false;
    // A short low pulse followed by a standby-long high level opens a standby pulse, not a
    // header: read the header again from the falling edge that ends it.
    while (nextEdge != NoEdge && nextEdge - position >= standbySamples) {
        Skip();
        headerStart = position;
        if (!Skip()) return false;
    }
    if (nextEdge == NoEdge) return false;
    const uint64_t t0 = position;
    for (uint32_t i = 0; i < HeaderDataEdges; ++i) {
        if (!Skip()) return false;
    }
    bitStart = position;
    const uint32_t d = static_cast<uint32_t>(bitStart - t0);
    SetBitPeriod(d);

    const BitRead mak = ReadBit(true);
    if (mak == BitRead::NoBit) return false;
    if (mak == BitRead::Zero) {
        // bitStart is the end of the MAK slot here, so the frame spans the next slot too.
        AppendError(headerStart, bitStart + bitSamples - 1, UnioFrameKind::MakRequired);
        return false;
    }
    if (ReadBit(false) == BitRead::One) {
        AppendError(headerStart, bitStart - 1, UnioFrameKind::NoSakRequired);
        return false;
    }
    AppendFrame(headerStart, bitStart - 1, UnioFrameKind::Header, 0, d);
    return true;
}

bool UnioAnalyzer::ReadAddress() {
    const uint64_t start = bitStart;
    ByteRead read = ReadByte();
    if (!read.ok) return false;
    if (read.noMak) {
        AppendError(start, bitStart - 1, UnioFrameKind::MakRequired);
        return false;
    }
    uint64_t address = read.value;
    UnioFrameKind kind = UnioFrameKind::Address8;
    if ((read.value & 0xF0) == 0xF0) {
        // The first byte of a 12-bit address must not be acknowledged.
        if (!read.noSak) {
            AppendError(start, bitStart - 1, UnioFrameKind::NoSakRequired);
            return false;
        }
        const uint8_t high = read.value & 0x0F;
        read = ReadByte();
        if (!read.ok) return false;
        address = (uint64_t{high} << 8) | read.value;
        kind = UnioFrameKind::Address12;
        if (read.noMak) {
            AppendError(start, bitStart - 1, UnioFrameKind::MakRequired);
            return false;
        }
    }
    AppendFrame(start, bitStart - 1, kind, read.noSak ? FlagMak : FlagMak | FlagSak, address);
    return !read.noSak;
}

void UnioAnalyzer::DecodeTransaction() {
    results->DiscardPacket();
    if (!ReadHeader() || !ReadAddress()) {
        FindStandby();
        return;
    }
    for (;;) {
        const uint64_t start = bitStart;
        const ByteRead read = ReadByte();
        if (!read.ok || read.noSak) {
            FindStandby();
            return;
        }
        AppendFrame(start, bitStart - 1, UnioFrameKind::Data, read.noMak ? FlagSak : FlagSak | FlagMak, read.value);
        if (read.noMak) break;
    }
    // Complete: move on to the edge that normally begins the next start header.
    NextCleanEdge();
    results->ClosePacket();
}
