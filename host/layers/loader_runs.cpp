#include "layers/loader_runs.h"

#include <cstdio>

#include "layers/arm_debug_registers.h"
#include "layers/bits_text.h"

namespace layers {
namespace {

constexpr uint32_t ProgramCounter = 15;
// Bytes at an unknown loader's entry whose CRC-32 is shown, as a table entry would key it.
constexpr size_t ShownLoaderBytes = 256;

uint32_t Word(const std::vector<uint8_t>& bytes) {
    return bytes[0] | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

}  // namespace

LoaderRuns::LoaderRuns(MemoryImage& image, RecordSink records, uint32_t sampleRate, const char* layer,
                       const std::vector<FlashLoader>& table)
    : image_(image), records_(std::move(records)), sampleRate_(sampleRate), layer_(layer), table_(table) {}

void LoaderRuns::OnMemory(const MemoryTransfer& transfer) {
    image_.Take(transfer);
    if (run_.open && !run_.halted && run_.loader && run_.loader->feed == LoaderFeed::RingBuffer) FollowRing(transfer);
}

void LoaderRuns::OnCore(const CoreEvent& event) {
    switch (event.kind) {
        case CoreEvent::Kind::RegisterWrite:
            if (run_.open && run_.halted) Close();
            written_[event.number] = event.value;
            break;
        case CoreEvent::Kind::RegisterRead:
            if (run_.open && run_.halted && event.space == run_.space) {
                run_.after[event.number] = event.value;
                run_.lastSample = event.lastSample;
            }
            break;
        case CoreEvent::Kind::Resume:
            if (run_.open && !run_.halted) break;  // running already
            if (run_.open) Close();
            Start(event);
            written_.clear();
            break;
        case CoreEvent::Kind::Halted:
            if (run_.open && !run_.halted && event.space == run_.space) {
                run_.halted = true;
                run_.haltSample = run_.lastSample = event.lastSample;
            }
            break;
    }
}

void LoaderRuns::Finish() {
    if (run_.open) Close();
}

// A resume after pc was set to code the debugger wrote starts a run; other resumes (the
// core let go to run its own firmware) do not.
void LoaderRuns::Start(const CoreEvent& resume) {
    auto pc = written_.find(ProgramCounter);
    if (pc == written_.end()) return;
    const uint32_t entry = pc->second & ~1u;
    MemoryUse use;
    if (!image_.UseOf(resume.space, entry, use) || use != MemoryUse::Written) return;
    run_ = Run{};
    run_.open = true;
    run_.space = resume.space;
    run_.entry = entry;
    run_.set = written_;
    run_.firstSample = run_.lastSample = resume.firstSample;
    run_.loader = FindFlashLoader(table_, [&](uint32_t length, std::vector<uint8_t>& bytes) {
        return image_.Read(resume.space, entry, length, bytes);
    });
    if (run_.loader && run_.loader->feed == LoaderFeed::RingBuffer) {
        std::vector<uint8_t> bytes;
        auto start = run_.set.find(run_.loader->sourceRegister);
        uint32_t base = start == run_.set.end() ? 0 : start->second;
        run_.writePointer = image_.Read(run_.space, base + run_.loader->writePointerOffset, 4, bytes)
                                ? Word(bytes)
                                : base + run_.loader->dataOffset;
    }
}

// Each write of the work area's write pointer hands the loader the bytes up to it.
void LoaderRuns::FollowRing(const MemoryTransfer& transfer) {
    const FlashLoader& loader = *run_.loader;
    auto start = run_.set.find(loader.sourceRegister), end = run_.set.find(loader.bufferEndRegister);
    if (start == run_.set.end() || end == run_.set.end() || transfer.space != run_.space ||
        transfer.use != MemoryUse::Written || transfer.bytes.size() != 4 ||
        transfer.address != start->second + loader.writePointerOffset)
        return;
    const uint32_t first = start->second + loader.dataOffset, last = end->second;
    const uint32_t next = Word(transfer.bytes);
    if (first >= last || next < first || next >= last) return;
    std::vector<uint8_t> byte;
    for (uint32_t at = run_.writePointer; at != next; at = at + 1 == last ? first : at + 1) {
        if (at < first || at >= last) break;
        run_.stream.push_back(image_.Read(run_.space, at, 1, byte) ? byte[0] : 0xFF);
    }
    run_.writePointer = next;
}

std::string LoaderRuns::Duration(uint64_t samples) const {
    if (!sampleRate_) return std::to_string(samples) + " samples";
    char text[32];
    double seconds = static_cast<double>(samples) / sampleRate_;
    if (seconds >= 1) std::snprintf(text, sizeof text, "%.3f s", seconds);
    else std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
    return text;
}

std::string LoaderRuns::Registers(const std::map<uint32_t, uint32_t>& registers) const {
    std::string text;
    for (const auto& [number, value] : registers)
        text += (text.empty() ? "" : ", ") + CoreRegisterName(number) + " = " + Hex(value, 8);
    return text;
}

// The bytes a known loader programmed, to the image; the words that say so.
std::string LoaderRuns::Programmed(const Run& run, uint64_t& bytes) {
    bytes = 0;
    const FlashLoader& loader = *run.loader;
    auto source = run.set.find(loader.sourceRegister), destination = run.set.find(loader.destinationRegister),
         count = run.set.find(loader.countRegister);
    if (source == run.set.end() || destination == run.set.end() || count == run.set.end())
        return "not all of its registers were set: what it programmed is not known";
    const std::string unit = loader.unitBytes == 1   ? "bytes"
                             : loader.unitBytes == 2 ? "halfwords"
                             : loader.unitBytes == 4 ? "words"
                                                     : std::to_string(loader.unitBytes) + "-byte units";
    if (!run.halted) return "it did not halt before the capture ends: what it programmed is not known";
    auto remaining = run.after.find(loader.countRegister);
    if (!loader.countsDown || remaining == run.after.end())
        return CoreRegisterName(loader.countRegister) + " was not read after the halt: what it programmed is not known";
    const uint32_t asked = count->second, left = remaining->second;
    const uint32_t done = left <= asked ? asked - left : 0;
    std::string text = CoreRegisterName(loader.countRegister) + " = " + std::to_string(left) + " after the halt: ";
    text += left == 0 ? "all " + std::to_string(asked) + " " + unit + " programmed"
                      : std::to_string(done) + " of " + std::to_string(asked) + " " + unit +
                            " programmed (the loader stopped early)";
    const uint64_t total = uint64_t{done} * loader.unitBytes;
    MemoryTransfer programmed;
    programmed.space = run.space;
    programmed.use = MemoryUse::Programmed;
    programmed.firstSample = run.firstSample;
    programmed.lastSample = run.haltSample;
    uint64_t missing = 0;
    std::vector<uint8_t> byte;
    for (uint64_t i = 0; i < total; ++i) {
        bool known = false;
        uint8_t value = 0;
        if (loader.feed == LoaderFeed::Buffer) {
            known = image_.Read(run.space, source->second + i, 1, byte);
            value = known ? byte[0] : 0;
        } else if (i < run.stream.size()) {
            known = true;
            value = run.stream[i];
        }
        if (!known) {
            ++missing;
            if (!programmed.bytes.empty()) image_.Take(programmed);
            programmed.bytes.clear();
            continue;
        }
        if (programmed.bytes.empty()) programmed.address = destination->second + i;
        programmed.bytes.push_back(value);
    }
    if (!programmed.bytes.empty()) image_.Take(programmed);
    bytes = total - missing;
    if (total)
        text += ", " + Hex(destination->second, 8) + "-" + Hex(destination->second + total - 1, 8) + " (" +
                std::to_string(total) + " bytes)";
    if (missing) text += "; " + std::to_string(missing) + " of its source bytes were not seen";
    return text;
}

void LoaderRuns::Close() {
    Run run = std::move(run_);
    run_ = Run{};
    std::string text = "loader run at " + Hex(run.entry, 8) + ": ";
    std::vector<std::pair<std::string, std::string>> fields = {{"entry", Hex(run.entry, 8)}};
    uint64_t programmed = 0;
    std::string result;
    if (run.loader) {
        text += run.loader->name;
        fields.push_back({"loader", run.loader->name});
        result = Programmed(run, programmed);
    } else {
        std::vector<uint8_t> bytes, byte;
        while (bytes.size() < ShownLoaderBytes && image_.Read(run.space, run.entry + bytes.size(), 1, byte))
            bytes.push_back(byte[0]);
        text += "unknown loader (" + std::to_string(bytes.size()) + " bytes written at its entry, CRC-32 " +
                Hex(LoaderCrc(bytes), 8) + ")";
        fields.push_back({"loader", "unknown"});
    }
    text += "; set " + Registers(run.set);
    if (run.halted) {
        text += "; ran " + Duration(run.haltSample - run.firstSample) + " until it halted";
        if (!run.after.empty()) text += "; read back " + Registers(run.after);
    } else {
        text += "; did not halt before the capture ends";
    }
    if (!result.empty()) text += "; " + result;
    fields.push_back({"registers", Registers(run.set)});
    fields.push_back({"run_samples", run.halted ? std::to_string(run.haltSample - run.firstSample) : ""});
    fields.push_back({"result", Registers(run.after)});
    fields.push_back({"programmed_bytes", std::to_string(programmed)});
    if (!records_) return;
    records_(LayerRecord{layer_, "RUN", run.firstSample, run.lastSample, std::move(text),
                         run.loader ? std::string("run ") + run.loader->name : "run: unknown loader", !run.loader,
                         std::move(fields)});
}

}  // namespace layers
