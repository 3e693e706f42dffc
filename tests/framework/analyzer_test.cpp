/*
 * Drives the analyzer base class from both sides: the tests fill the host block as the host would,
 * then call the worker's operations and read back the block and the cursors. A worker that has to
 * stop parks instead of returning, so a park hook that throws gives the test thread back and turns
 * parking into a result to check. The capture information must be in the block before cursors can
 * see data or progress can be posted without parking. Two tests use a real worker thread, which
 * stays asleep after parking.
 */
#include <analyzer_framework/analyzer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "platform/platform.h"
#include "support/test_capture.h"

namespace {

// The smallest concrete analyzers: they open the framework's worker-side operations to the
// tests, and RunAnalysis runs whatever script a test gives.
class ProbeAnalyzer : public Analyzer2 {
public:
    ANALYZER_FRAMEWORK_DELETING_DESTRUCTOR(ProbeAnalyzer)
    void RunAnalysis() override {
        // Without a script the worker parks at once. A script that returns also ends in Park, so
        // RunAnalysis does not hand control back to its caller.
        if (script) script(*this);
        Park();
    }
    uint32_t GenerateSimulation(uint64_t, uint32_t, SimChannel**) override { return 0; }
    uint32_t MinimumSampleRate() override { return 1; }
    const char* GetAnalyzerName() override { return "probe"; }
    bool WantsRerun() override { return false; }

    using Analyzer::BindResults;
    using Analyzer::BindSettings;
    using Analyzer::CursorFor;
    using Analyzer::ParkIfStopped;
    using Analyzer::PostProgress;

    // Set this before the worker starts, because RunAnalysis reads it without any locking.
    std::function<void(ProbeAnalyzer&)> script;
};

// Derives from Analyzer directly, so its host block can be compared with that of an Analyzer2,
// which sets a marker.
class PlainProbe : public Analyzer {
public:
    ANALYZER_FRAMEWORK_DELETING_DESTRUCTOR(PlainProbe)
    void RunAnalysis() override { Park(); }
    uint32_t GenerateSimulation(uint64_t, uint32_t, SimChannel**) override { return 0; }
    uint32_t MinimumSampleRate() override { return 1; }
    const char* GetAnalyzerName() override { return "plain"; }
    bool WantsRerun() override { return false; }
};

// Analyzers live on the heap and go through slot 0, as the host deletes them.
struct AnalyzerDeleter {
    void operator()(Analyzer* analyzer) const { analyzer->DeletingDestructor(1); }
};
using ProbePtr = std::unique_ptr<ProbeAnalyzer, AnalyzerDeleter>;

// Loads atomically because the flag can be written by one thread while another polls it.
uint32_t StopFlag(const AnalyzerHostBlock* block) { return __atomic_load_n(&block->stopFlag, __ATOMIC_SEQ_CST); }

// The framework's park hook, for the tests: it counts every park, and on a thread inside
// ParksHere it throws to take the thread back. Workers of other threads go on sleeping.
struct Parked {};
std::atomic<uint32_t> parksSeen{0};
std::atomic<std::thread::id> lastParked{};
// Kept per thread, so that only the thread inside ParksHere gets the exception. Thrown on a
// worker's own thread, it would find no handler and end the program.
thread_local bool catchingPark = false;
void OnPark() {
    // The id is stored before the count goes up. A thread that has seen the new count can
    // therefore rely on reading the id that belongs to it.
    lastParked.store(std::this_thread::get_id());
    parksSeen.fetch_add(1);
    if (catchingPark) throw Parked{};
}

// Puts the previous hook back on every way out of the scope, including a failed assert, so one
// test's hook does not reach the next.
class ParkHookScope {
public:
    ParkHookScope() : previous_(platform::CurrentParkHook()) { platform::SetParkHook(&OnPark); }
    ~ParkHookScope() { platform::SetParkHook(previous_); }

private:
    platform::ParkHook previous_;
};

// Runs `call` on this thread as the analyzer's worker; true when it parked instead of returning.
bool ParksHere(const std::function<void()>& call) {
    ParkHookScope scope;
    catchingPark = true;
    bool parked = false;
    try {
        // The throw leaves the framework's call at the point where it would have slept, so the
        // state it wrote before parking can be inspected afterwards.
        call();
    } catch (const Parked&) {
        parked = true;
    }
    catchingPark = false;
    return parked;
}

// A capture whose channel 0 ends at the given position, other channels running longer.
struct ProgressFixture {
    explicit ProgressFixture(uint64_t endPosition0) : capture(1000000) {
        info = capture.Info();
        info.endPositions[0] = endPosition0;
        // Channel 5 runs far longer than channel 0. Code that took the end from the longest
        // channel would return where the tests expect a park.
        info.endPositions[5] = endPosition0 * 4 + 1000;
        // The block points at this fixture's own member, so later edits of info are seen by the
        // analyzer, and the fixture must stay where it was built.
        analyzer->HostBlock()->captureInfo = &info;
    }
    AnalyzerHostBlock* Block() const { return analyzer->HostBlock(); }

    TestCapture capture;
    CaptureInfo info{};
    // Declared last and so destroyed first, while the info its block points to still exists.
    ProbePtr analyzer{new ProbeAnalyzer()};
};

TEST(AnalyzerTest, HostBlockStartsZeroAndMarksAnAnalyzer2) {
    ProbePtr two(new ProbeAnalyzer());
    std::unique_ptr<PlainProbe, AnalyzerDeleter> plain(new PlainProbe());
    ASSERT_TRUE(two->IsUsable());
    ASSERT_TRUE(plain->IsUsable());
    // A zeroed block serves as the expected image, and memcmp over the full size also catches a
    // stray value in fields that no test names.
    AnalyzerHostBlock expected{};
    EXPECT_EQ(std::memcmp(plain->HostBlock(), &expected, sizeof expected), 0);
    expected.analyzer2Marker = 1;
    EXPECT_EQ(std::memcmp(two->HostBlock(), &expected, sizeof expected), 0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(two->HostBlock());
    // Fixes the marker's place in the layout: byte 304 is its lowest byte on a little-endian
    // machine.
    EXPECT_EQ(bytes[304], 1);
    two->PrepareResults();  // the base does nothing
    EXPECT_EQ(std::memcmp(two->HostBlock(), &expected, sizeof expected), 0);

    // Plain ints lend their addresses to the two pointers. They live on the stack, so binding must
    // neither read through the pointers nor make the analyzer delete them.
    int settings = 0;
    int results = 0;
    two->BindSettings(reinterpret_cast<AnalyzerSettings*>(&settings));
    two->BindResults(reinterpret_cast<AnalyzerResults*>(&results));
    EXPECT_EQ(two->HostBlock()->settingsObject, reinterpret_cast<AnalyzerSettings*>(&settings));
    EXPECT_EQ(two->HostBlock()->resultsObject, reinterpret_cast<AnalyzerResults*>(&results));
}

TEST(AnalyzerTest, WithoutAHostBlockNothingIsReachable) {
    platform::FailAllocationAfter(1);
    ProbePtr analyzer(new ProbeAnalyzer());
    // Ends the forced failure, so the checks below meet a missing block and not further failing
    // allocations.
    platform::FailAllocationAfter(0);
    EXPECT_FALSE(analyzer->IsUsable());
    EXPECT_EQ(analyzer->HostBlock(), nullptr);
    EXPECT_EQ(analyzer->CursorFor(ChannelId(0, 0)), nullptr);
    EXPECT_EQ(analyzer->SampleRateHz(), 0u);
    EXPECT_EQ(analyzer->ReferenceSample(), 0);
}

TEST(AnalyzerTest, SampleRateAndReferenceSampleAreReadAnewFromTheCapture) {
    struct Case {
        int64_t referencePosition;
        uint32_t channelWithData;  // 16: none
        int64_t expected;
    };
    // Positions count hundredths of a sample and the division drops the fraction toward zero: -150
    // gives -1, -99 gives 0 and 250 gives 2. The last two cases have no channel with data, and
    // then the result is 0 whatever the position is.
    const Case cases[] = {
        {-150, 9, -1}, {250, 0, 2},     {-99, 15, 0}, {-100, 3, -1}, {12345678900, 1, 123456789},
        {-150, 16, 0}, {987654, 16, 0},
    };
    for (const Case& k : cases) {
        ProbePtr analyzer(new ProbeAnalyzer());
        CaptureInfo info{};
        info.referencePosition = k.referencePosition;
        // The value 16 means no channel has data, and it would also index past the array.
        if (k.channelWithData < ChannelSlots) info.endPositions[k.channelWithData] = 1;
        EXPECT_EQ(analyzer->ReferenceSample(), 0) << "no CaptureInfo yet";
        analyzer->HostBlock()->captureInfo = &info;
        EXPECT_EQ(analyzer->ReferenceSample(), k.expected) << k.referencePosition << " channel " << k.channelWithData;
    }
    ProbePtr analyzer(new ProbeAnalyzer());
    EXPECT_EQ(analyzer->SampleRateHz(), 0u);
    CaptureInfo info{};
    info.sampleRate = 1000000;
    analyzer->HostBlock()->captureInfo = &info;
    EXPECT_EQ(analyzer->SampleRateHz(), 1000000u);
    // Changes the rate behind the analyzer's back; a value cached at the first call would still
    // give 1000000.
    info.sampleRate = 250000000;
    EXPECT_EQ(analyzer->SampleRateHz(), 250000000u);
}

TEST(AnalyzerTest, CursorForGivesOneCursorPerChannelAndRefreshesItsHeader) {
    TestCapture capture(2000000);
    capture.SetReferencePosition(-300);
    Waveform wave(capture.Channel(3), Level::High);
    wave.Hold(10);
    wave.LevelTo(Level::Low);
    wave.Hold(5);
    ProbePtr analyzer(new ProbeAnalyzer());
    AnalyzerHostBlock* block = analyzer->HostBlock();
    block->captureInfo = &capture.Info();

    // The device id plays no part in the lookup: the later call with device 0 and the same index
    // gets the same cursor.
    ChannelCursor* cursor = analyzer->CursorFor(ChannelId(77, 3));
    ASSERT_NE(cursor, nullptr);
    RunStoreHeader* record = block->channelRecords[3];
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(block->channelCursors[3], cursor);
    EXPECT_EQ(cursor->State()->header, record);
    EXPECT_EQ(std::memcmp(record->captureWords, &capture.Info(), CaptureHeaderBytes), 0);
    // Only the header is copied. The chunk table is the capture's own, so the run data is shared
    // and not duplicated.
    EXPECT_EQ(record->chunkTable, capture.Channel(3).Header().chunkTable);
    EXPECT_EQ(record->chunkCount, 1u);
    EXPECT_EQ(record->runCount, 2u);
    // Ten samples high and five low make 15 samples, kept as 1500 hundredths.
    EXPECT_EQ(record->endPosition, 1500u);
    for (uint32_t i = 0; i < ChannelSlots; ++i) {
        if (i == 3) continue;
        EXPECT_EQ(block->channelRecords[i], nullptr);
        EXPECT_EQ(block->channelCursors[i], nullptr);
    }
    cursor->SkipToNextEdge();
    cursor->SkipToNextEdge();
    EXPECT_EQ(cursor->Position(), 15u);  // the end of what the copy holds

    // The capture grows; a second call returns the same cursor, where it stood, over the
    // refreshed copy.
    wave.LevelTo(Level::High);
    wave.Hold(20);
    capture.SetReferencePosition(-900);
    CaptureInfo& grown = capture.Info();
    grown.sampleRate = 4000000;
    EXPECT_EQ(analyzer->CursorFor(ChannelId(0, 3)), cursor);
    EXPECT_EQ(block->channelRecords[3], record);
    EXPECT_EQ(std::memcmp(record->captureWords, &grown, CaptureHeaderBytes), 0);
    EXPECT_EQ(record->runCount, 3u);
    EXPECT_EQ(record->endPosition, 3500u);
    EXPECT_EQ(cursor->Position(), 15u);
    // Position 15 used to be the end of the data. With the new high run it is a level change that
    // the cursor stands before, so the next skip crosses it in place and the one after reaches the
    // new end at 35.
    EXPECT_EQ(cursor->NextEdgeAt(), 15u);
    cursor->SkipToNextEdge();
    EXPECT_EQ(cursor->Level(), Level::High);
    cursor->SkipToNextEdge();
    EXPECT_EQ(cursor->Position(), 35u);

    ChannelCursor* other = analyzer->CursorFor(ChannelId(0, 15));
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, cursor);
    EXPECT_EQ(other->Level(), Level::Low);  // channel 15 holds no data
    EXPECT_EQ(other->NextEdgeAt(), 0u);
}

TEST(AnalyzerTest, CursorForBeyondChannel15ReturnsNullAndTouchesNothing) {
    TestCapture capture(1000000);
    ProbePtr analyzer(new ProbeAnalyzer());
    analyzer->HostBlock()->captureInfo = &capture.Info();
    // Keeps an image of the whole block, because an unchecked index of 16 or more would write into
    // whichever field follows the slot arrays.
    AnalyzerHostBlock before;
    std::memcpy(&before, analyzer->HostBlock(), sizeof before);
    const uint64_t allocations = platform::AllocationCount();
    for (uint32_t index : {16u, 17u, 1000u, NoChannel.channelIndex}) {
        EXPECT_EQ(analyzer->CursorFor(ChannelId(0, index)), nullptr) << index;
    }
    EXPECT_EQ(std::memcmp(&before, analyzer->HostBlock(), sizeof before), 0);
    EXPECT_EQ(platform::AllocationCount(), allocations);
}

TEST(AnalyzerTest, CursorForWithoutACaptureReadsAnEmptyChannel) {
    ProbePtr analyzer(new ProbeAnalyzer());
    // With no capture set, the call still builds a cursor, over a header with no runs and no chunk
    // table, so a worker gets an empty channel instead of null.
    ChannelCursor* cursor = analyzer->CursorFor(ChannelId(0, 2));
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->Position(), 0u);
    EXPECT_EQ(cursor->Level(), Level::Low);
    EXPECT_EQ(cursor->MoveTo(50), 0u);
    EXPECT_EQ(analyzer->HostBlock()->channelRecords[2]->runCount, 0u);
    EXPECT_EQ(analyzer->HostBlock()->channelRecords[2]->chunkTable, nullptr);
}

// Allocation n of CursorFor fails: 1 the header copy, 2 the cursor object, 3 its state.
TEST(AnalyzerTest, CursorForReturnsNullWhenMemoryRunsOut) {
    TestCapture capture(1000000);
    // One run of three samples gives channel 1 a run count of 1, which the refresh check below
    // looks for.
    Waveform(capture.Channel(1), Level::High).Hold(3);
    for (uint64_t failing : {1, 2, 3}) {
        ProbePtr analyzer(new ProbeAnalyzer());
        AnalyzerHostBlock* block = analyzer->HostBlock();
        block->captureInfo = &capture.Info();
        platform::FailAllocationAfter(failing);
        EXPECT_EQ(analyzer->CursorFor(ChannelId(0, 1)), nullptr) << failing;
        platform::FailAllocationAfter(0);
        EXPECT_EQ(block->channelCursors[1], nullptr);
        // The two outcomes differ in what was stored before the failure. Without a header copy
        // nothing is kept and the next call starts afresh; with one, the later calls refresh it
        // but do not try to build the cursor again.
        if (failing == 1) {
            EXPECT_EQ(block->channelRecords[1], nullptr);
            EXPECT_NE(analyzer->CursorFor(ChannelId(0, 1)), nullptr);  // a later call succeeds
        } else {
            // The copy stays and is refreshed; the cursor slot stays empty.
            ASSERT_NE(block->channelRecords[1], nullptr);
            // Spoils the copy on purpose, so that the value 1 can only come back through a
            // refresh.
            block->channelRecords[1]->runCount = 0;
            EXPECT_EQ(analyzer->CursorFor(ChannelId(0, 1)), nullptr);
            EXPECT_EQ(block->channelRecords[1]->runCount, 1u);
        }
        EXPECT_NE(analyzer->CursorFor(ChannelId(0, 4)), nullptr);  // other channels are unaffected
    }
}

TEST(AnalyzerTest, PostProgressParksAtTheEndOfChannel0) {
    struct Case {
        uint64_t endPosition0;
        uint64_t lastReturning;  // UINT64_MAX: none
    };
    // Only whole samples before the end of channel 0 count. An end of 100099 is 1000 full samples,
    // so sample 999 returns and 1000 parks, although 1000 * 100 is still below the end. With an
    // end of 0 even sample 0 parks.
    const Case cases[] = {{100000, 999}, {100099, 999}, {100, 0}, {0, UINT64_MAX}};
    for (const Case& k : cases) {
        ProgressFixture f(k.endPosition0);
        if (k.lastReturning != UINT64_MAX) {
            EXPECT_FALSE(ParksHere([&] { f.analyzer->PostProgress(k.lastReturning); }));
            EXPECT_EQ(StopFlag(f.Block()), 0u);
            EXPECT_EQ(f.Block()->lastProgress, static_cast<uint32_t>(k.lastReturning));
        }
        // The case without a returning sample starts at 0 directly, since adding 1 to UINT64_MAX
        // would only get there by wrapping.
        const uint64_t parking = k.lastReturning == UINT64_MAX ? 0 : k.lastReturning + 1;
        EXPECT_TRUE(ParksHere([&] { f.analyzer->PostProgress(parking); })) << k.endPosition0;
        // Here nobody set the flag beforehand, so PostProgress itself raised it before parking.
        EXPECT_EQ(StopFlag(f.Block()), 1u);
    }
}

TEST(AnalyzerTest, PostProgressWithoutACaptureParks) {
    ProbePtr analyzer(new ProbeAnalyzer());
    // With no capture there is no data to wait for, so sample 0 already counts as the end.
    EXPECT_TRUE(ParksHere([&] { analyzer->PostProgress(0); }));
    EXPECT_EQ(StopFlag(analyzer->HostBlock()), 1u);
}

TEST(AnalyzerTest, PostProgressParksOnThe1001stRepeat) {
    // The end lies at sample 1000000, far beyond the samples 7 and 8, so a park in this test can
    // only come from the repeats.
    ProgressFixture f(100000000);
    ProbeAnalyzer& analyzer = *f.analyzer;
    analyzer.PostProgress(7);
    EXPECT_EQ(f.Block()->lastProgress, 7u);
    EXPECT_EQ(f.Block()->repeatCount, 0u);
    for (int n = 0; n < 500; ++n) analyzer.PostProgress(7);
    EXPECT_EQ(f.Block()->repeatCount, 500u);
    analyzer.PostProgress(8);  // progress resets the count
    EXPECT_EQ(f.Block()->repeatCount, 0u);
    // The last value was 8, so this is a change again and the count starts from 0.
    analyzer.PostProgress(7);
    EXPECT_FALSE(ParksHere([&] {
        for (int n = 0; n < 1000; ++n) analyzer.PostProgress(7);
    }));
    EXPECT_EQ(f.Block()->repeatCount, 1000u);
    EXPECT_EQ(StopFlag(f.Block()), 0u);
    EXPECT_TRUE(ParksHere([&] { analyzer.PostProgress(7); }));
    EXPECT_EQ(StopFlag(f.Block()), 1u);
    // The count goes up before it is compared: 1000 repeats still return, and the call that makes
    // it 1001 parks.
    EXPECT_EQ(f.Block()->repeatCount, 1001u);
}

TEST(AnalyzerTest, SamplesFrom2To32NeverCountAsRepeats) {
    // An end of 2^50 is about 1.1 * 10^13 samples, which leaves room for a sample above 2^32
    // without reaching the end of the data.
    ProgressFixture f(uint64_t{1} << 50);
    ProbeAnalyzer& analyzer = *f.analyzer;
    analyzer.PostProgress(7);
    analyzer.PostProgress(7);
    EXPECT_EQ(f.Block()->repeatCount, 1u);
    const uint64_t high = (uint64_t{1} << 32) + 7;  // same low 32 bits as 7
    // More rounds than the 1000 repeats allowed. The comparison uses the full 64-bit sample
    // against the stored 32 bits, so equal low halves are no repeat, and the count of 1 left from
    // above is cleared.
    for (int n = 0; n < 1500; ++n) {
        analyzer.PostProgress(high);
        ASSERT_EQ(f.Block()->repeatCount, 0u);
        ASSERT_EQ(f.Block()->lastProgress, 7u);
    }
    EXPECT_EQ(StopFlag(f.Block()), 0u);
}

TEST(AnalyzerTest, AStopFlagParksTheWorker) {
    {
        ProgressFixture f(100000);
        f.analyzer->PostProgress(3);
        __atomic_store_n(&f.Block()->stopFlag, 5u, __ATOMIC_SEQ_CST);
        EXPECT_TRUE(ParksHere([&] { f.analyzer->PostProgress(4); }));
        EXPECT_EQ(StopFlag(f.Block()), 5u);  // the host's value stays
        // The stop check comes before the progress is recorded, so sample 4 leaves no trace.
        EXPECT_EQ(f.Block()->lastProgress, 3u);
    }
    {
        // The stop wins over a rewind: the cursors keep their place.
        ProgressFixture f(100000);
        Waveform(f.capture.Channel(0), Level::Low).Hold(1000);
        // Replaces the fixture's invented end positions with the real capture's header, so that
        // the cursor has 1000 samples to move in.
        f.info = f.capture.Info();
        ChannelCursor* cursor = f.analyzer->CursorFor(ChannelId(0, 0));
        ASSERT_NE(cursor, nullptr);
        cursor->MoveTo(40);
        __atomic_store_n(&f.Block()->stopFlag, 1u, __ATOMIC_SEQ_CST);
        EXPECT_TRUE(ParksHere([&] { f.analyzer->PostProgress(RewindSample); }));
        EXPECT_EQ(cursor->Position(), 40u);
    }
    {
        ProgressFixture f(100000);
        EXPECT_FALSE(ParksHere([&] { f.analyzer->ParkIfStopped(); }));
        EXPECT_EQ(StopFlag(f.Block()), 0u);  // it never sets the flag itself
        __atomic_store_n(&f.Block()->stopFlag, 2u, __ATOMIC_SEQ_CST);
        EXPECT_TRUE(ParksHere([&] { f.analyzer->ParkIfStopped(); }));
        EXPECT_EQ(StopFlag(f.Block()), 2u);
    }
}

// The host writes stopFlag from its own thread while the worker polls it.
TEST(AnalyzerTest, AWorkerSeesTheHostsStopFlagAndParks) {
    ParkHookScope scope;
    ProbePtr analyzer(new ProbeAnalyzer());
    AnalyzerHostBlock* block = analyzer->HostBlock();
    // Shared ownership keeps the counter alive for the worker, which is detached and may outlast
    // this function.
    auto polls = std::make_shared<std::atomic<uint32_t>>(0);
    const uint32_t parksBefore = parksSeen.load();
    std::thread thread([worker = analyzer.get(), polls] {
        for (;;) {
            worker->ParkIfStopped();
            polls->fetch_add(1);
        }
    });
    // The id has to be read before detach, as a detached std::thread object no longer names its
    // thread.
    const std::thread::id workerId = thread.get_id();
    // A parked worker does not finish, so a join would wait forever, and destroying a joinable
    // std::thread would end the program.
    thread.detach();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (polls->load() == 0) ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    // Raised only after at least one poll has returned, so the worker must notice a change and not
    // just a flag set from the start.
    __atomic_store_n(&block->stopFlag, 9u, __ATOMIC_SEQ_CST);
    while (parksSeen.load() == parksBefore) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the worker did not park";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(lastParked.load(), workerId);
    EXPECT_EQ(StopFlag(block), 9u);
}

TEST(AnalyzerTest, PostProgressRewindSampleRewindsEveryCursorAndNothingElse) {
    TestCapture capture(1000000);
    Waveform zero(capture.Channel(0), Level::Low);
    zero.Hold(100);
    zero.Toggle();
    zero.Hold(100);
    Waveform four(capture.Channel(4), Level::High);
    four.Hold(50);
    four.Toggle();
    four.Hold(300);
    ProbePtr analyzer(new ProbeAnalyzer());
    AnalyzerHostBlock* block = analyzer->HostBlock();
    block->captureInfo = &capture.Info();
    ChannelCursor* c0 = analyzer->CursorFor(ChannelId(0, 0));
    ChannelCursor* c4 = analyzer->CursorFor(ChannelId(0, 4));
    ASSERT_TRUE(c0 && c4);
    // Pulse tracking is switched on so that the cursor has a shortest pulse for the rewind to
    // clear.
    c4->State()->trackPulses = 1;
    analyzer->PostProgress(123);
    // The second equal sample makes the repeat count 1, a value that would show whether the rewind
    // counts as progress or resets it.
    analyzer->PostProgress(123);
    c0->MoveTo(5000);  // beyond the end of channel 0: the data has ended
    c4->SkipToNextEdge();
    c4->SkipToNextEdge();
    // The high run of 50 samples is 5000 hundredths, shorter than the 300 samples after it.
    ASSERT_EQ(c4->State()->shortestPulse, 5000u);

    analyzer->PostProgress(RewindSample);  // returns although channel 0 has ended
    EXPECT_EQ(StopFlag(block), 0u);
    // The rewind request is not a real sample: it is neither recorded as the last progress nor
    // compared with it.
    EXPECT_EQ(block->repeatCount, 1u);
    EXPECT_EQ(block->lastProgress, 123u);
    for (ChannelCursor* c : {c0, c4}) {
        EXPECT_EQ(c->State()->position, 0u);
        EXPECT_EQ(c->State()->runIndex, 0u);
        // The largest value stands for no pulse seen yet, so the first measured one is smaller and
        // replaces it.
        EXPECT_EQ(c->State()->shortestPulse, ~uint64_t{0});
    }
    EXPECT_EQ(c0->NextEdgeAt(), 100u);
    EXPECT_EQ(c4->Level(), Level::High);
}

// A decoder's loop over channel 0 runs to the end of the data and parks there; the analyzer
// can then be destroyed while its worker sleeps.
TEST(AnalyzerTest, ADecoderLoopParksAtTheEndOfTheData) {
    TestCapture capture(1000000);
    Waveform wave(capture.Channel(0), Level::Low);
    for (int n = 0; n < 300; ++n) {
        // Run lengths cycle through 1, 2, 3 and 4, so 300 runs take 75 * 10 = 750 samples, and the
        // final hold ends the data at 760.
        wave.Hold(1 + n % 4);
        wave.Toggle();
    }
    wave.Hold(10);
    auto edges = std::make_shared<std::atomic<uint32_t>>(0);
    ProbePtr analyzer(new ProbeAnalyzer());
    analyzer->script = [edges](ProbeAnalyzer& self) {
        ChannelCursor* cursor = self.CursorFor(ChannelId(0, 0));
        for (;;) {
            cursor->SkipToNextEdge();
            // Counted before PostProgress, so the pass that parks is included. The edge at 750
            // still returns, and the skip to 760 reaches the end and parks.
            edges->fetch_add(1);
            self.PostProgress(cursor->Position());
        }
    };
    ASSERT_TRUE(RunUntilParked(*analyzer, capture.Info()));
    EXPECT_EQ(StopFlag(analyzer->HostBlock()), 1u);
    EXPECT_EQ(edges->load(), 301u);  // 300 level changes, then the end of the data
    EXPECT_EQ(analyzer->HostBlock()->channelCursors[0]->Position(), wave.Now());
}

}  // namespace
