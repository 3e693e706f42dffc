/*
 * Writes one-bit channels, each stored as runs of levels, as value change dump text. WriteVcd
 * picks a time unit from the sample rate, writes the header, then each channel's starting level at
 * time zero. It then merges the channels' level changes through a priority queue, so they come out
 * in time order without the runs being expanded into samples. A closing timestamp marks the end of
 * the longest channel.
 */
#include "capture/vcd_writer.h"

#include <algorithm>
#include <cctype>
#include <queue>

namespace capture {
namespace {

struct Unit {
    uint64_t femtoseconds;
    const char* text;
};
// Ordered from coarsest to finest: TimeScale takes the first unit that fits and falls back to the
// last, so reordering would change the numbers written.
constexpr Unit Units[] = {{1000000000000000ull, "1 s"},
                          {100000000000000ull, "100 ms"},
                          {10000000000000ull, "10 ms"},
                          {1000000000000ull, "1 ms"},
                          {100000000000ull, "100 us"},
                          {10000000000ull, "10 us"},
                          {1000000000ull, "1 us"},
                          {100000000ull, "100 ns"},
                          {10000000ull, "10 ns"},
                          {1000000ull, "1 ns"},
                          {100000ull, "100 ps"},
                          {10000ull, "10 ps"},
                          {1000ull, "1 ps"},
                          {100ull, "100 fs"},
                          {10ull, "10 fs"},
                          {1ull, "1 fs"}};
constexpr uint64_t FemtosecondsPerSecond = 1000000000000000ull;

// Identifier codes from the printable characters, leaving out '$' so that no code
// looks like a keyword to a reader.
std::string IdCode(size_t index) {
    static const std::string alphabet = [] {
        std::string characters;
        for (char c = '!'; c <= '~'; ++c)
            if (c != '$') characters.push_back(c);
        return characters;
    }();
    std::string code;
    // Base-93 digits, lowest first, so codes differ for different indexes. The loop tests at its
    // end so that index 0 still gets a character: 0 gives "!", and 93 gives "!" followed by a
    // double quote.
    do {
        code.push_back(alphabet[index % alphabet.size()]);
        index /= alphabet.size();
    } while (index > 0);
    return code;
}

// A reference name is one token: blanks become underscores.
std::string ReferenceName(std::string label) {
    for (char& c : label)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = '_';
    return label.empty() ? "channel" : label;
}

// Scope names keep to letters, digits and underscores.
std::string ScopeName(std::string name) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name.empty() ? "capture" : name;
}

// Sample numbers to time units: exact when the unit divides the sample period; else in
// femtoseconds rounded up, so that floor(time x rate) gives the sample back.
class TimeScale {
public:
    explicit TimeScale(uint32_t rate) : rate_(rate ? rate : 1) {
        for (const Unit& unit : Units) {
            uint64_t product = 0;
            // A unit fits when a whole number of them makes one sample period. At 8 MHz the 10 ns
            // unit fails (12.5 per sample) and 1 ns gives 125. A product that overflows 64 bits is
            // far longer than a second, so that unit cannot fit.
            if (!__builtin_mul_overflow(unit.femtoseconds, uint64_t{rate_}, &product) &&
                FemtosecondsPerSecond % product == 0) {
                unit_ = &unit;
                unitsPerSample_ = FemtosecondsPerSecond / product;
                return;
            }
        }
        unit_ = &Units[std::size(Units) - 1];
    }
    const char* Text() const { return unit_->text; }
    uint64_t TimeOf(uint64_t sample) const {
        // Zero means that no unit divided the period, so the rounded femtosecond path below
        // applies.
        if (unitsPerSample_ != 0) return sample * unitsPerSample_;
        uint64_t whole = FemtosecondsPerSecond / rate_, rest = FemtosecondsPerSecond % rate_;
        uint64_t a = sample / rate_, b = sample % rate_;
        // Computes sample x 10^15 / rate, rounded up, in parts, because the direct product soon
        // overflows. Since b and rest are both below a 32-bit rate, b x rest fits 64 bits. At 3
        // Hz, sample 1 gives 333333333333333 + 0 + (1 + 2) / 3 = 333333333333334.
        return sample * whole + a * rest + (b * rest + rate_ - 1) / rate_;
    }

private:
    uint64_t rate_;
    const Unit* unit_ = nullptr;
    uint64_t unitsPerSample_ = 0;
};

// Walks one store's level changes in order.
struct ChangeWalker {
    const contract::RunStoreSnapshot* store;
    size_t channel;
    uint32_t next = 0;      // next word to look at
    uint64_t position = 0;  // start of word `next`
    bool level = false;

    // Moves to the next level change; false when there is none.
    bool Advance(uint64_t& at, bool& newLevel) {
        while (next < store->runCount) {
            uint32_t word = contract::RunWordAt(*store, next);
            bool wordLevel = (word & contract::RunLevelBit) != 0;
            uint64_t start = position;
            position += word & contract::RunLengthMask;
            ++next;
            // Neighbouring words of the same level merge into one run. Starting low, words of 300
            // low, 200 low and 100 high give a single change, at 500.
            if (wordLevel != level) {
                level = wordLevel;
                at = start;
                newLevel = wordLevel;
                return true;
            }
        }
        return false;
    }
};

struct PendingChange {
    uint64_t at;
    size_t channel;
    bool level;
    // Used through std::greater, this puts the earliest change on top of the queue; at equal
    // positions the lower channel goes first, which keeps the output order fixed.
    bool operator>(const PendingChange& other) const {
        return at != other.at ? at > other.at : channel > other.channel;
    }
};

}  // namespace

void WriteVcd(std::ostream& output, const std::string& scope, uint32_t sampleRate,
              const std::vector<VcdChannel>& channels) {
    TimeScale timescale(sampleRate);
    output << "$version analyzer-host $end\n";
    output << "$comment sample rate " << sampleRate << " Hz $end\n";
    output << "$timescale " << timescale.Text() << " $end\n";
    output << "$scope module " << ScopeName(scope) << " $end\n";
    for (size_t i = 0; i < channels.size(); ++i)
        output << "$var wire 1 " << IdCode(i) << " " << ReferenceName(channels[i].label) << " $end\n";
    output << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";

    std::vector<ChangeWalker> walkers;
    uint64_t end = 0;
    for (size_t i = 0; i < channels.size(); ++i) {
        bool initial = contract::InitialLevel(channels[i].store);
        // Walkers are added in channel order, so a channel number also indexes this vector. Each
        // starts at the level just dumped, so a first run of that level is not reported as a
        // change.
        walkers.push_back({&channels[i].store, i, 0, 0, initial});
        output << (initial ? '1' : '0') << IdCode(i) << "\n";
        end = std::max(end, channels[i].store.endPosition / 100);
    }
    output << "$end\n";

    std::priority_queue<PendingChange, std::vector<PendingChange>, std::greater<>> pending;
    auto queueNext = [&](ChangeWalker& walker) {
        uint64_t at = 0;
        bool level = false;
        if (walker.Advance(at, level)) pending.push({at, walker.channel, level});
    };
    for (ChangeWalker& walker : walkers) queueNext(walker);

    // Starts at 0 because "#0" is already in the output; changes that fall on time 0 need no
    // second timestamp.
    uint64_t written = 0;
    while (!pending.empty()) {
        PendingChange change = pending.top();
        pending.pop();
        // Store positions count 100 to a sample, so 250 and 299 both fall on sample 2 and share
        // one timestamp.
        uint64_t time = timescale.TimeOf(change.at / 100);
        if (time != written) {
            output << "#" << time << "\n";
            written = time;
        }
        output << (change.level ? '1' : '0') << IdCode(change.channel) << "\n";
        // Only the channel just written has lost its queue entry, so only its walker moves on.
        queueNext(walkers[change.channel]);
    }
    uint64_t endTime = timescale.TimeOf(end);
    if (endTime > written) output << "#" << endTime << "\n";
}

}  // namespace capture
