#include "swd_analyzer_results.h"

#include <cstdio>
#include <iterator>

#include <analyzer_framework/text.h>

#include "swd_analyzer_settings.h"
#include "swd_protocol.h"

namespace {

constexpr uint32_t MaximumDigits = 128;
constexpr char ExportHeader[] = "Time [s];Port;Access;Register;ACK;Data;Note\n";

// A packet frame's fields, as the decoder packed them.
struct PacketFields {
    bool ap;
    bool read;
    uint32_t a;
    uint32_t ack;
    bool dataPhase;
    uint32_t fault;
    uint32_t dpBank;
    uint32_t data;
};

PacketFields FieldsOf(const ResultFrame& frame) {
    const uint64_t v = frame.value1;
    return {(v & SwdRequestAp) != 0,
            (v & SwdRequestRead) != 0,
            static_cast<uint32_t>((v >> 1) & 0xC),
            static_cast<uint32_t>((v >> SwdAckShift) & 7),
            (v & SwdDataPhaseBit) != 0,
            static_cast<uint32_t>((v >> SwdFaultShift) & 0xFF),
            static_cast<uint32_t>((v >> SwdDpBankShift) & 0xF),
            static_cast<uint32_t>(frame.value2)};
}

std::string Number(uint64_t value, NumberBase base, uint32_t bits) {
    char text[NumberTextCapacity];
    FormatNumber(value, base, bits, text, MaximumDigits);
    return text;
}

std::string AckBits(uint32_t ack) {
    std::string text = "0b";
    for (int i = 2; i >= 0; --i) text += (ack >> i) & 1 ? '1' : '0';
    return text;
}

std::string AckText(uint32_t ack) {
    switch (ack) {
        case SwdAckOk: return "OK";
        case SwdAckWait: return "WAIT";
        case SwdAckFault: return "FAULT";
        case SwdAckNone: return "no reply";
        default: return "ACK " + AckBits(ack);
    }
}

const char* FaultText(uint32_t fault) {
    switch (fault) {
        case SwdDataParityError: return "data parity error";
        case SwdNoReply: return "no reply: nothing drove SWDIO in the ACK";
        case SwdUnknownAck: return "unknown ACK";
        case SwdCutByLineReset: return "cut short by a line reset";
        case SwdCutByCaptureEnd: return "the capture ends inside the packet";
        default: return "";
    }
}

const char* SkipText(uint32_t reason) {
    switch (reason) {
        case SwdSkipRequestParity: return "a request's parity is wrong";
        case SwdSkipStopBit: return "a request's stop bit is 1";
        case SwdSkipParkBit: return "a request's park bit is 0";
        case SwdSkipShortHighRun: return "SWDIO high for too few clocks for a line reset";
        default: return "no request";
    }
}

std::string RegisterText(const PacketFields& p) {
    if (p.ap) return "0x" + std::string(1, "048C"[p.a >> 2]);
    return SwdDpRegisterName(p.a, p.read, p.dpBank);
}

std::vector<std::string> PacketTexts(const ResultFrame& frame, NumberBase base) {
    const PacketFields p = FieldsOf(frame);
    const std::string port = p.ap ? "AP" : "DP";
    const std::string access = p.read ? "read" : "write";
    const std::string reg = RegisterText(p);
    const bool cutEarly = p.fault == SwdCutByLineReset || p.fault == SwdCutByCaptureEnd;
    const std::string ack = cutEarly && p.ack == 0 ? "" : AckText(p.ack);
    const std::string data = p.dataPhase ? Number(p.data, base, 32) : "";
    std::string full = port + " " + access + " " + reg + ":";
    if (!ack.empty()) full += " " + ack;
    if (!data.empty()) full += (p.ack == SwdAckOk ? ", " : ", data phase ") + data;
    if (p.fault != SwdNoFault && p.fault != SwdNoReply) full += std::string("; ") + FaultText(p.fault);
    const std::string letter = p.read ? "R" : "W";
    std::string medium = letter + " " + port + " " + reg;
    if (!ack.empty()) medium += " " + ack;
    if (!data.empty() && p.ack == SwdAckOk) medium += " " + data;
    return {full, medium, letter + " " + reg, letter};
}

}  // namespace

std::vector<std::string> SwdFrameTexts(const ResultFrame& frame, NumberBase base) {
    switch (frame.kind) {
        case SwdPacket: return PacketTexts(frame, base);
        case SwdLineReset: return {"Line reset (" + std::to_string(frame.value1) + " clocks)", "Line reset", "LR"};
        case SwdIdle: return {"Idle (" + std::to_string(frame.value1) + " clocks)", "Idle", "I"};
        case SwdActivation: {
            const char* name = "Activation code";
            for (const SwdActivationCode& code : SwdActivationCodes)
                if (code.code == frame.value1 && code.bitCount == frame.value2) name = code.name;
            return {std::string(name) + " " + Number(frame.value1, base, static_cast<uint32_t>(frame.value2)),
                    "Activation", "A"};
        }
        case SwdUnrecognised:
            return {"Not SWD: " + std::to_string(frame.value1) + " clocks skipped (" +
                        SkipText(static_cast<uint32_t>(frame.value2)) + ")",
                    "Not SWD", "?"};
        default:
            for (const SwdSequence& sequence : SwdSequences)
                if (sequence.kind == frame.kind) return {sequence.name, sequence.shortName};
            return {};
    }
}

SwdAnalyzerResults::SwdAnalyzerResults(const SwdAnalyzerSettings& settings, const Analyzer& analyzer)
    : settings(settings), analyzer(analyzer) {}

SwdAnalyzerResults::~SwdAnalyzerResults() = default;

void SwdAnalyzerResults::BuildBubbleText(uint64_t frameIndex, const ChannelId& channel, NumberBase base) {
    try {
        ClearResultText();
        if (channel != settings.swdioChannel) return;
        for (const std::string& text : SwdFrameTexts(FrameAt(frameIndex), base)) AddResultText(text.c_str());
    } catch (...) {
    }
}

void SwdAnalyzerResults::BuildFrameTableText(uint64_t frameIndex, NumberBase base) {
    try {
        ClearResultText();
        const std::vector<std::string> texts = SwdFrameTexts(FrameAt(frameIndex), base);
        if (!texts.empty()) AddResultText(texts.front().c_str());
    } catch (...) {
    }
}

void SwdAnalyzerResults::NotSupportedText() {
    ClearResultText();
    AddResultText("not supported");
}

void SwdAnalyzerResults::BuildPacketTableText(uint64_t, NumberBase) { NotSupportedText(); }
void SwdAnalyzerResults::BuildTransactionTableText(uint64_t, NumberBase) { NotSupportedText(); }

// One line per packet; the header goes out with the first one, so a capture without
// packets gives an empty file.
void SwdAnalyzerResults::ExportToFile(const char* path, NumberBase base, uint32_t) {
    std::FILE* file = OpenExportFile(path, false);
    try {
        const int64_t reference = analyzer.ReferenceSample();
        const uint32_t sampleRate = analyzer.SampleRateHz();
        const uint64_t count = FrameCount();
        bool headerDone = false;
        std::string line;
        for (uint64_t i = 0; i < count; ++i) {
            const ResultFrame frame = FrameAt(i);
            if (frame.kind != SwdPacket) {
                if (ExportProgress(i, count)) {
                    CloseExportFile(file);
                    return;
                }
                continue;
            }
            const PacketFields p = FieldsOf(frame);
            char time[TimeTextCapacity];
            FormatTime(frame.firstSample, reference, sampleRate, time);
            line = headerDone ? "" : ExportHeader;
            line += time;
            line += p.ap ? ";AP;" : ";DP;";
            line += p.read ? "read;" : "write;";
            line += RegisterText(p);
            line += ';';
            if (!(p.ack == 0 && (p.fault == SwdCutByLineReset || p.fault == SwdCutByCaptureEnd)))
                line += AckText(p.ack);
            line += ';';
            if (p.dataPhase) line += Number(p.data, base, 32);
            line += ';';
            line += FaultText(p.fault);
            line += '\n';
            // Each line is flushed before its progress call; the first write that fails ends
            // the export, and the host is never told it is complete.
            if (!WriteExportText(line.data(), static_cast<uint32_t>(line.size()), file) || ExportProgress(i, count)) {
                CloseExportFile(file);
                return;
            }
            headerDone = true;
        }
        ExportProgress(count, count);
    } catch (...) {
        // Out of memory while rendering: the lines written so far stay in the file.
    }
    CloseExportFile(file);
}
