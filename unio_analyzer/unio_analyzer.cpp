#include "unio_analyzer.h"

#include <new>

// Factors that turn the header's eight bit periods into the slot measures.
constexpr double BitFactor = 0.125;
constexpr double HalfBitFactor = 0.0625;
constexpr double QuarterBitFactor = 0.03125;
constexpr double ThreeQuarterBitFactor = 0.09375;
constexpr uint32_t HeaderDataEdges = 9;            // eight mid-bit edges of 0x55, then the MAK's slot start
constexpr uint32_t SlotsPerByte = 10;              // eight data bits, MAK and SAK
constexpr uint32_t StandbyStopPollInterval = 65536; // pulses between stop checks while hunting for standby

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

bool UnioAnalyzer::IsUsable() const {
    return Analyzer::IsUsable() && settings != nullptr && settings->IsUsable();
}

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

void UnioAnalyzer::ParkNow() {
    __atomic_store_n(&HostBlock()->stopFlag, 1u, __ATOMIC_SEQ_CST);
    Park();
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
    if (results == nullptr || settings->channel.channelIndex >= ChannelSlots) ParkNow();
    cursor = CursorFor(settings->channel);
    if (cursor == nullptr) ParkNow();
    // A second run starts again from the beginning of the capture.
    cursor->MoveTo(RewindSample);
    LoadFromCursor();
    LookAhead();

    FindStandby();
    for (;;) {
        // Once no edge follows there is nothing left to decode: another attempt would only
        // hide the frames of a transaction cut off by the end of the capture.
        if (nextEdge != NoEdge) DecodeTransaction();
        results->CommitFrames();
        SyncCursor();
        PostProgress(cursor->Position());
        ParkIfStopped();
        // Nothing follows to decode. The repeated report of one position would park us,
        // but repeats are not counted from sample 2^32 on: park here instead.
        if (nextEdge == NoEdge) ParkNow();
    }
}

// --- edges -------------------------------------------------------------------------------

void UnioAnalyzer::SyncCursor() {
    if (walkAtChange) {
        // What SkipToNextEdge leaves after a change: the word's start, no pulse under way.
        walk.position = position * 100 + positionRest;
        walk.runOffset = 0;
        walk.pulseLength = 0;
        walkAtChange = false;
    }
    *cursor->State() = walk;
}

void UnioAnalyzer::LoadFromCursor() {
    walk = *cursor->State();
    walkAtChange = false;
    position = walk.position / 100;
    positionRest = static_cast<uint32_t>(walk.position % 100);
    level = cursor->Level();
}

// Finds the change after the walk's position the way the cursor would. The usual case, the
// next word holding the other level, is read straight from the run words.
inline void UnioAnalyzer::LookAhead() {
    const RunStoreHeader* header = walk.header;
    const uint32_t next = walk.runIndex + 1;
    const uint64_t hundredths = walkAtChange ? position * 100 + positionRest : walk.position;
    if (next < header->runCount && hundredths < header->endPosition) {
        const ChunkEntry* table = header->chunkTable;
        const RunWord word = table[walk.runIndex / RunWordsPerChunk].runWords[walk.runIndex % RunWordsPerChunk];
        const RunWord following = table[next / RunWordsPerChunk].runWords[next % RunWordsPerChunk];
        const uint32_t offset = walkAtChange ? 0 : walk.runOffset;
        if (offset < RunLength(word) && RunLevel(following) != RunLevel(word)) {
            SetNextChange(RunLength(word) - offset, following);
            return;
        }
    }
    LookAheadThroughCursor();
}

// LookAhead right after a change taken here: the walk is at the start of followingWord,
// which is no longer the last stored word once a further one exists, so it cannot change.
inline void UnioAnalyzer::LookAheadAfterChange() {
    const RunStoreHeader* header = walk.header;
    const uint32_t next = walk.runIndex + 1;
    if (next < header->runCount && position * 100 + positionRest < header->endPosition) {
        const RunWord word = followingWord;
        const RunWord following = header->chunkTable[next / RunWordsPerChunk].runWords[next % RunWordsPerChunk];
        if (RunLength(word) != 0 && RunLevel(following) != RunLevel(word)) {
            SetNextChange(RunLength(word), following);
            return;
        }
    }
    LookAheadThroughCursor();
}

inline void UnioAnalyzer::SetNextChange(uint32_t distance, RunWord following) {
    nextDistance = distance;
    followingWord = following;
    const uint32_t total = positionRest + distance;  // below 2^31 + 100
    nextEdge = position + total / 100;
    nextRest = total % 100;
    nextInWord = true;
}

void UnioAnalyzer::LookAheadThroughCursor() {
    nextInWord = false;
    SyncCursor();
    nextEdge = UpcomingEdge();
}

uint64_t UnioAnalyzer::UpcomingEdge() const {
    const CursorState* state = cursor->State();
    // At the end of the data NextEdgeAt names the current sample; nothing follows.
    if (state->position >= state->header->endPosition) return NoEdge;
    const uint64_t edge = cursor->NextEdgeAt();
    if (edge != 0) return edge;
    // 0 means "no level change follows" unless the cursor is still in sample 0.
    if (state->position >= 100) return NoEdge;
    return LevelChangeFollows() ? 0 : NoEdge;
}

bool UnioAnalyzer::LevelChangeFollows() const {
    const CursorState* state = cursor->State();
    const RunStoreHeader* header = state->header;
    const uint32_t count = header->runCount;
    auto word = [header](uint32_t n) {
        return header->chunkTable[n / RunWordsPerChunk].runWords[n % RunWordsPerChunk];
    };
    if (state->runIndex >= count) return false;
    const Level reference = RunLevel(word(state->runIndex));
    const uint32_t last = count - state->runIndex > CursorWalkLimit ? state->runIndex + CursorWalkLimit : count;
    for (uint32_t n = state->runIndex + 1; n < last; ++n) {
        if (RunLevel(word(n)) != reference) return true;
    }
    return false;
}

// The cursor's SkipToNextEdge on the walk: the step that LookAhead found in the current word
// is taken here, any other through the cursor itself.
inline bool UnioAnalyzer::Skip() {
    const bool hadEdge = nextEdge != NoEdge;
    if (nextInWord && walk.trackPulses == 0) {
        walk.runIndex += 1;
        walkAtChange = true;
        position = nextEdge;
        positionRest = nextRest;
        level = RunLevel(followingWord);
        LookAheadAfterChange();
    } else {
        SkipThroughCursor();
    }
    return hadEdge;
}

void UnioAnalyzer::SkipThroughCursor() {
    SyncCursor();
    cursor->SkipToNextEdge();
    LoadFromCursor();
    LookAhead();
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
        if (pulses % StandbyStopPollInterval == 0) {
            SyncCursor();
            ParkIfStopped();
        }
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
// and every word involved a plain alternating one inside the stored data. Reads such plain
// bits while they come and gives their count, the bits themselves in `ones` (the first read
// most significant); the rest is left to the general way. The walk's place is held in
// locals as 32-bit sample offsets from the first slot start: fewer registers and no 64-bit
// steps per bit. Offsets stay within 2^29 samples of the origin (the slot measures are
// below 2^29 too), so no test below can wrap.
uint32_t UnioAnalyzer::ReadPlainBits(uint32_t wanted, uint32_t& ones) {
    constexpr int64_t Reach = int64_t{1} << 29;
    if (!nextInWord || walk.trackPulses != 0) return 0;
    const uint64_t origin = bitStart;
    const int64_t nextOffset = static_cast<int64_t>(nextEdge - origin);
    if (nextOffset <= -Reach || nextOffset >= Reach || threeQuarterBitSamples >= Reach) return 0;
    const RunStoreHeader* header = walk.header;
    // The end of the stored data as an offset, cut to the reach (only grows meanwhile).
    const uint64_t end = header->endPosition;
    if (end != splitEnd) {
        splitEnd = end;
        splitEndSample = end / 100;
        splitEndRest = static_cast<uint32_t>(end % 100);
    }
    const uint64_t endSample = splitEndSample;
    const uint32_t endRest = splitEndRest;
    const int64_t endOffsetWide = static_cast<int64_t>(endSample - origin);
    if (endSample < origin || endOffsetWide <= -Reach) return 0;
    const int32_t endOffset = endOffsetWide >= Reach ? static_cast<int32_t>(Reach) : static_cast<int32_t>(endOffsetWide);
    const uint32_t endRestThere = endOffsetWide >= Reach ? 0 : endRest;

    int32_t next = static_cast<int32_t>(nextOffset);
    int32_t slot = 0;  // bitStart
    int32_t at = 0;    // position
    uint32_t index = walk.runIndex;
    uint32_t atRest = positionRest;
    uint32_t restNext = nextRest;
    uint32_t distance = nextDistance;
    RunWord following = followingWord;
    ::Level now = level;
    const uint32_t glitch = glitchSamples;
    const int32_t quarterSamples = static_cast<int32_t>(quarterBitSamples);
    const int32_t threeQuarterSamples = static_cast<int32_t>(threeQuarterBitSamples);
    const int32_t halfSamples = static_cast<int32_t>(halfBitSamples);
    UnioAnalyzerResults& out = *results;
    const ChannelId channel = settings->channel;
    // The words of the walk's chunk, looked up once: a chunk's words never move. Bits whose
    // words reach into the next chunk go the general way.
    if (index >= header->runCount) return 0;
    const uint32_t chunkFirst = index - index % RunWordsPerChunk;
    const RunWord* const words = header->chunkTable[index / RunWordsPerChunk].runWords;
    uint32_t taken = 0;
    uint32_t read = 0;  // in a local: stores through `ones` would be repeated after every marker
    for (; taken < wanted; ++taken) {
        if (slot >= Reach || next >= Reach) break;
        if (index + 3 >= header->runCount || index + 3 - chunkFirst >= RunWordsPerChunk) break;
        const RunWord w1 = following;
        const RunWord w2 = words[index + 2 - chunkFirst];
        const RunWord w3 = words[index + 3 - chunkFirst];
        if (RunLength(w1) == 0 || RunLength(w2) == 0 || RunLevel(w2) == RunLevel(w1) || RunLevel(w3) == RunLevel(w2))
            break;
        const uint32_t total2 = restNext + RunLength(w1);
        const uint32_t gap1 = total2 / 100;
        const uint32_t rest2 = total2 % 100;
        const uint32_t total3 = rest2 + RunLength(w2);
        const uint32_t gap2 = total3 / 100;
        const uint32_t rest3 = total3 % 100;
        const int32_t first = next;
        // gap1 is below 2^25: second stays below 2^30.
        const int32_t second = first + static_cast<int32_t>(gap1);
        if (gap1 <= glitch || second > endOffset || (second == endOffset && rest2 >= endRestThere)) break;
        const int32_t threeQuarter = slot + threeQuarterSamples;
        if (first > threeQuarter) break;
        const uint32_t toThreeQuarter = static_cast<uint32_t>(threeQuarter - first);
        const int32_t quarter = slot + quarterSamples;
        const bool boundary = first <= quarter;
        if (boundary) {
            const uint32_t toQuarter = static_cast<uint32_t>(quarter - first);
            if (gap1 <= toQuarter || gap1 > toThreeQuarter || gap1 + gap2 <= toThreeQuarter || gap2 <= glitch) break;
        } else if (gap1 <= toThreeQuarter) {
            break;
        }
        const int32_t mid = boundary ? second : first;
        index += boundary ? 2 : 1;
        at = mid;
        atRest = boundary ? rest2 : restNext;
        next = mid + static_cast<int32_t>(boundary ? gap2 : gap1);
        restNext = boundary ? rest3 : rest2;
        distance = RunLength(boundary ? w2 : w1);
        now = RunLevel(boundary ? w2 : w1);
        following = boundary ? w3 : w2;
        slot = mid + halfSamples;
        const bool one = now == Level::High;
        out.PlaceMarker(origin + static_cast<int64_t>(mid), one ? MarkerOne : MarkerZero, channel);
        read = read << 1 | (one ? 1u : 0u);
    }
    if (taken == 0) return 0;
    ones = read;
    walk.runIndex = index;
    walkAtChange = true;
    position = origin + static_cast<int64_t>(at);
    positionRest = atRest;
    nextEdge = origin + static_cast<int64_t>(next);
    nextRest = restNext;
    nextDistance = distance;
    level = now;
    followingWord = following;
    bitStart = origin + static_cast<int64_t>(slot);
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
