#include "svf_player.h"

#include <deque>
#include <map>
#include <sstream>
#include <vector>

namespace host_test {
namespace {

// IEEE 1149.1 states in SVF's names and their successors for TMS 0 and 1.
struct State {
    const char* name;
    int low, high;
};
constexpr State States[16] = {
    {"RESET", 1, 0},     {"IDLE", 1, 2},      {"DRSELECT", 3, 9},    {"DRCAPTURE", 4, 5},
    {"DRSHIFT", 4, 5},   {"DREXIT1", 6, 8},   {"DRPAUSE", 6, 7},     {"DREXIT2", 4, 8},
    {"DRUPDATE", 1, 2},  {"IRSELECT", 10, 0}, {"IRCAPTURE", 11, 12}, {"IRSHIFT", 11, 12},
    {"IREXIT1", 13, 15}, {"IRPAUSE", 13, 14}, {"IREXIT2", 11, 15},   {"IRUPDATE", 1, 2},
};

int StateNamed(const std::string& name) {
    for (int i = 0; i < 16; ++i)
        if (name == States[i].name) return i;
    return -1;
}

// A hex string of count bits, the last digit's low bit shifted first.
std::vector<bool> Bits(const std::string& hex, size_t count) {
    std::vector<bool> bits(count, false);
    size_t bit = 0;
    for (size_t i = hex.size(); i-- > 0 && bit < count;) {
        int digit = std::stoi(std::string(1, hex[i]), nullptr, 16);
        for (int b = 0; b < 4 && bit < count; ++b) bits[bit++] = (digit >> b) & 1;
    }
    return bits;
}

struct Pattern {
    size_t length = 0;
    std::vector<bool> tdi, tdo;
};

class Player {
public:
    explicit Player(JtagWaveform& wave) : wave_(wave) {}

    std::string Statement(const std::vector<std::string>& words) {
        const std::string& verb = words[0];
        if (verb == "ENDIR" || verb == "ENDDR") {
            (verb == "ENDIR" ? endIr_ : endDr_) = StateNamed(words.at(1));
        } else if (verb == "STATE") {
            if (words.size() == 2) return Move(StateNamed(words[1]));
            for (size_t i = 1; i < words.size(); ++i) {
                int next = StateNamed(words[i]);
                if (States[state_].low == next) Clock(false);
                else if (States[state_].high == next) Clock(true);
                else return "no step from " + std::string(States[state_].name) + " to " + words[i];
            }
        } else if (verb == "RUNTEST") {
            size_t at = 1;
            int run = StateNamed(words.at(at));
            if (run >= 0) ++at;
            else run = 1;
            uint64_t count = std::stoull(words.at(at));
            std::string error = Move(run);
            if (!error.empty()) return error;
            for (uint64_t i = 0; i < count; ++i) Clock(run == 0);
            if (at + 3 < words.size() && words[at + 2] == "ENDSTATE") return Move(StateNamed(words[at + 3]));
        } else if (verb == "TRST") {
            wave_.TrstTo(words.at(1) == "ON" ? Level::Low : Level::High);
            wave_.Hold(5);
            state_ = 0;
        } else if (verb == "HIR" || verb == "TIR" || verb == "HDR" || verb == "TDR") {
            patterns_[verb] = Read(words);
        } else if (verb == "SIR" || verb == "SDR") {
            const bool ir = verb == "SIR";
            Pattern data = Read(words), head = patterns_[ir ? "HIR" : "HDR"], tail = patterns_[ir ? "TIR" : "TDR"];
            std::vector<bool> tdi, tdo;
            for (const Pattern* part : {&head, &data, &tail}) {
                tdi.insert(tdi.end(), part->tdi.begin(), part->tdi.end());
                tdo.insert(tdo.end(), part->tdo.begin(), part->tdo.end());
            }
            return Scan(ir, tdi, tdo);
        } else {
            return "statement " + verb + " not played";
        }
        return {};
    }

private:
    Pattern Read(const std::vector<std::string>& words) {
        Pattern pattern;
        pattern.length = std::stoull(words.at(1));
        for (size_t i = 2; i + 1 < words.size(); i += 2) {
            if (words[i] == "TDI") pattern.tdi = Bits(words[i + 1], pattern.length);
            if (words[i] == "TDO") pattern.tdo = Bits(words[i + 1], pattern.length);
        }
        if (pattern.tdi.size() != pattern.length) pattern.tdi.assign(pattern.length, false);
        if (pattern.tdo.size() != pattern.length) pattern.tdo.assign(pattern.length, false);
        return pattern;
    }

    void Clock(bool tms, bool tdi = false, bool tdo = false) {
        wave_.Clock(tms, tdi, tdo);
        state_ = tms ? States[state_].high : States[state_].low;
    }

    // The shortest walk, as a player takes between stable states.
    std::string Move(int target) {
        if (target < 0) return "unknown state";
        if (target == 0) {
            for (int i = 0; i < 5; ++i) Clock(true);
            return {};
        }
        std::map<int, std::pair<int, bool>> from;
        std::deque<int> queue = {state_};
        from[state_] = {-1, false};
        while (!queue.empty() && !from.count(target)) {
            int at = queue.front();
            queue.pop_front();
            for (bool tms : {false, true}) {
                int next = tms ? States[at].high : States[at].low;
                if (!from.count(next)) from[next] = {at, tms}, queue.push_back(next);
            }
        }
        std::vector<bool> steps;
        for (int at = target; at != state_; at = from[at].first) steps.insert(steps.begin(), from[at].second);
        for (bool tms : steps) Clock(tms);
        return {};
    }

    // SVF's scan walk: from a pause through Update, then Select to Capture and Shift; the
    // last bit leaves Shift; then Update and the end state, or the pause.
    std::string Scan(bool ir, const std::vector<bool>& tdi, const std::vector<bool>& tdo) {
        if (state_ == 6 || state_ == 13) {
            Clock(true);
            Clock(true);
        } else if (state_ != 1) {
            return std::string("a scan from ") + States[state_].name;
        }
        Clock(true);
        if (ir) Clock(true);
        Clock(false);  // Capture
        Clock(false);  // Shift
        for (size_t i = 0; i < tdi.size(); ++i) Clock(i + 1 == tdi.size(), tdi[i], tdo[i]);
        const int end = ir ? endIr_ : endDr_;
        if (end == 6 || end == 13) {
            Clock(false);
        } else {
            Clock(true);  // Update
            return Move(end);
        }
        return {};
    }

    JtagWaveform& wave_;
    int state_ = 1;  // the decoder starts in Run-Test/Idle
    int endIr_ = 1, endDr_ = 1;
    std::map<std::string, Pattern> patterns_;
};

}  // namespace

std::string PlaySvf(const std::string& text, JtagWaveform& wave) {
    std::stringstream lines(text);
    std::string line, statement;
    while (std::getline(lines, line)) {
        if (line.rfind("!", 0) == 0 || line.rfind("//", 0) == 0) continue;
        statement += " " + line;
    }
    Player player(wave);
    std::stringstream statements(statement);
    size_t number = 0;
    while (std::getline(statements, line, ';')) {
        for (char& c : line)
            if (c == '(' || c == ')') c = ' ';
        std::stringstream split(line);
        std::vector<std::string> words;
        for (std::string word; split >> word;) words.push_back(word);
        if (words.empty()) continue;
        ++number;
        std::string error = player.Statement(words);
        if (!error.empty()) return "statement " + std::to_string(number) + ": " + error;
    }
    return {};
}

}  // namespace host_test
