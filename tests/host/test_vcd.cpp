/*
 * Collects signal levels in memory and renders them as VCD text. UnioLine keeps its own sample
 * clock and turns bits into timed level changes, which TestVcd stores without repeats until Text
 * writes them out.
 */
#include "test_vcd.h"

#include <sstream>

namespace host_test {

size_t TestVcd::AddSignal(const std::string& name) {
    names_.push_back(name);
    levels_.push_back(0);
    initial_.push_back(0);
    return names_.size() - 1;
}

void TestVcd::Set(uint64_t time, size_t signal, int level) {
    // Levels set at time 0 before any recorded change become the $dumpvars values, not edges.
    if (time == 0 && changes_.empty()) {
        initial_[signal] = level;
        levels_[signal] = level;
        return;
    }
    if (levels_[signal] == level) return;
    levels_[signal] = level;
    changes_.push_back({time, signal, level});
}

std::string TestVcd::Text(uint64_t endTime) const {
    std::ostringstream out;
    out << "$date test $end\n$timescale " << timescale_ << " $end\n$scope module test $end\n";
    for (size_t i = 0; i < names_.size(); ++i)
        out << "$var wire 1 " << static_cast<char>('a' + i) << " " << names_[i] << " $end\n";
    out << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    for (size_t i = 0; i < names_.size(); ++i) out << initial_[i] << static_cast<char>('a' + i) << "\n";
    out << "$end\n";
    uint64_t last = 0;
    for (const Change& change : changes_) {
        // Starting from 0 avoids a second #0, and changes at one time share a timestamp.
        if (change.time != last) out << "#" << change.time << "\n";
        last = change.time;
        out << change.level << static_cast<char>('a' + change.signal) << "\n";
    }
    out << "#" << endTime << "\n";
    return out.str();
}

void UnioLine::Level(int level) {
    if (level == level_ && now_ > 0) return;
    level_ = level;
    vcd_.Set(now_, signal_, level);
}

void UnioLine::Bit(int bit) {
    Level(bit ? 0 : 1);
    Hold(half_);
    Level(bit ? 1 : 0);
    Hold(half_);
}

void UnioLine::Byte(uint8_t value) {
    // Most significant bit first: 0xA0 goes out as 1, 0, 1, then five 0s.
    for (int i = 7; i >= 0; --i) Bit((value >> i) & 1);
}

void UnioLine::StandbyAndHeader() {
    // With half_ 12 and a start at 0, this ends at 700 + 5 + 10 * 24 = 945.
    Hold(700);
    Level(0);
    Hold(5);
    Byte(0x55);
    Bit(1);
    IdleSlot();
}

}  // namespace host_test
