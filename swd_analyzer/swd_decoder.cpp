#include "swd_decoder.h"

#include <iterator>

void SwdDecoder::Reset(bool overrunDetection) {
    head_ = count_ = 0;
    finishing_ = false;
    endSample_ = 0;
    runOpen_ = false;
    runClocks_ = 0;
    idleClocks_ = 0;
    skipClocks_ = 0;
    afterAlert_ = false;
    overrunDetection_ = overrunDetection;
    dpBank_ = 0;
}

void SwdDecoder::Clock(uint64_t rise, bool host, bool target) {
    // Parse never holds more than its longest look-ahead; this keeps the ring sound anyway.
    if (count_ == WindowSize) Drop(1);
    window_[(head_ + count_) % WindowSize] = SwdClock{rise, 0, host, target};
    ++count_;
    Parse();
}

void SwdDecoder::Fall(uint64_t sample) {
    if (count_ != 0) window_[(head_ + count_ - 1) % WindowSize].fall = sample;
}

void SwdDecoder::Finish(uint64_t endSample) {
    finishing_ = true;
    endSample_ = endSample;
    Parse();
    CloseIdle();
    CloseSkip();
    finishing_ = false;
}

void SwdDecoder::Drop(uint32_t n) {
    head_ = (head_ + n) % WindowSize;
    count_ -= n;
}

// A clock's last sample: where SWCLK fell after it, else up to the next rise or the end.
uint64_t SwdDecoder::EndOf(uint32_t index) const {
    const SwdClock& clock = At(index);
    if (clock.fall > clock.rise) return clock.fall;
    // Edges closer than a sample apart share one: a frame still never ends before it starts.
    if (index + 1 < count_) return At(index + 1).rise > clock.rise ? At(index + 1).rise - 1 : clock.rise;
    return endSample_ > clock.rise ? endSample_ : clock.rise;
}

uint32_t SwdDecoder::RequestAt(uint32_t offset) const {
    uint32_t request = 0;
    for (uint32_t i = 0; i < SwdRequestClocks; ++i) request |= uint32_t{Host(offset + i)} << i;
    return request;
}

void SwdDecoder::Parse() {
    for (;;) {
        if (!Have(1)) return;
        bool waiting = false;
        if (runOpen_) {
            if (TakeRun(waiting)) continue;
            return;
        }
        if (afterAlert_) {
            if (TakeActivation(waiting)) continue;
            if (waiting) return;
            afterAlert_ = false;
        }
        if (!Host(0)) {
            // Idle, or more of what is being skipped.
            if (skipClocks_ != 0) {
                ++skipClocks_;
                skipLast_ = EndOf(0);
            } else {
                if (idleClocks_ == 0) idleFirst_ = At(0).rise;
                ++idleClocks_;
                idleLast_ = EndOf(0);
            }
            Drop(1);
            continue;
        }
        CloseIdle();
        if (TakePacket(waiting)) continue;
        if (waiting) return;
        // Five clocks high that start no request begin a run: a line reset, or the high
        // clocks before a sequence.
        uint32_t ones = 0;
        while (ones < 5 && ones < count_ && Host(ones)) ++ones;
        if (ones == count_ && ones < 5 && !finishing_) return;
        if (ones == 5) {
            CloseSkip();
            runOpen_ = true;
            runClocks_ = 0;
            runFirst_ = At(0).rise;
            continue;
        }
        if (skipClocks_ == 0) {
            const uint32_t fault = Have(SwdRequestClocks) ? SwdRequestFault(RequestAt(0)) : 0;
            OpenSkip(fault != 0 ? fault : SwdSkipRequestParity);
        }
        ++skipClocks_;
        skipLast_ = EndOf(0);
        Drop(1);
    }
}

bool SwdDecoder::TakeRun(bool& waiting) {
    // A clock followed by five more high ones starts no request: it joins the run.
    uint32_t ones = 0;
    for (;;) {
        ones = 0;
        while (ones < 6 && ones < count_ && Host(ones)) ++ones;
        if (ones < 6) break;
        ++runClocks_;
        runLast_ = EndOf(0);
        Drop(1);
    }
    if (ones == count_ && !finishing_) {
        waiting = true;
        return false;
    }
    // The run ends at `ones` (low there, or the end of the data).
    const uint32_t m = ones;
    const uint32_t total = runClocks_ + m;
    auto runEnd = [&](uint32_t clocks) { return clocks != 0 ? EndOf(clocks - 1) : runLast_; };
    auto emitRun = [&](uint32_t clocks, uint32_t runTotal) {
        if (runTotal >= SwdLineResetClocks) {
            Emit(SwdLineReset, runFirst_, runEnd(clocks), runTotal, 0, 0);
        } else {
            OpenSkip(SwdSkipShortHighRun);
            skipFirst_ = runFirst_;
            skipClocks_ = runTotal;
            skipLast_ = runEnd(clocks);
        }
    };

    if (m < count_) {
        const SwdSequence* sequence = nullptr;
        if (!SequenceAt(m, total, sequence, waiting)) {
            if (waiting) return false;
        } else {
            uint64_t first = runFirst_;
            if (total >= SwdLineResetClocks) {
                Emit(SwdLineReset, runFirst_, runEnd(m), total, 0, 0);
                first = At(m).rise;
            }
            const uint32_t end = m + sequence->bitCount;
            MarkHost(m, end);
            Emit(sequence->kind, first, EndOf(end - 1), sequence->bitsLow, sequence->bitCount, 0);
            Drop(end);
            runOpen_ = false;
            afterAlert_ = sequence->kind == SwdSelectionAlert;
            return true;
        }
    }
    emitRun(m, total);
    Drop(m);
    runOpen_ = false;
    return true;
}

bool SwdDecoder::SequenceAt(uint32_t offset, uint32_t ones, const SwdSequence*& found, bool& waiting) const {
    for (const SwdSequence& sequence : SwdSequences) {
        if (ones < sequence.leadingOnes) continue;
        bool possible = true;
        uint32_t i = 0;
        for (; i < sequence.bitCount && offset + i < count_; ++i) {
            if (Host(offset + i) != SwdSequenceBit(sequence, i)) {
                possible = false;
                break;
            }
        }
        if (!possible) continue;
        if (i == sequence.bitCount && Have(offset + i)) {
            found = &sequence;
            return true;
        }
        if (!finishing_) waiting = true;
    }
    return false;
}

bool SwdDecoder::TakeActivation(bool& waiting) {
    for (const SwdActivationCode& code : SwdActivationCodes) {
        const uint32_t length = SwdActivationLead + code.bitCount;
        bool possible = true;
        uint32_t i = 0;
        for (; i < length && i < count_; ++i) {
            const bool expected = i >= SwdActivationLead && ((code.code >> (i - SwdActivationLead)) & 1) != 0;
            if (Host(i) != expected) {
                possible = false;
                break;
            }
        }
        if (!possible) continue;
        if (i == length && Have(length)) {
            MarkHost(SwdActivationLead, length);
            Emit(SwdActivation, At(0).rise, EndOf(length - 1), code.code, code.bitCount, 0);
            Drop(length);
            afterAlert_ = false;
            return true;
        }
        if (!finishing_) waiting = true;
    }
    return false;
}

bool SwdDecoder::TakePacket(bool& waiting) {
    if (!Have(SwdRequestClocks)) {
        waiting = !finishing_;
        return false;
    }
    const uint32_t request = RequestAt(0);
    if (SwdRequestFault(request) != 0) return false;

    const bool read = (request & SwdRequestRead) != 0;
    uint32_t clocks = SwdFailedPacketClocks;
    uint32_t ack = 0;
    bool dataPhase = false;
    uint32_t fault = SwdNoFault;
    if (Have(SwdAckClock + 3)) {
        ack = uint32_t{At(SwdAckClock).target} | uint32_t{At(SwdAckClock + 1).target} << 1 |
              uint32_t{At(SwdAckClock + 2).target} << 2;
        const bool waitOrFault = ack == SwdAckWait || ack == SwdAckFault;
        dataPhase = ack == SwdAckOk || (waitOrFault && overrunDetection_);
        clocks = dataPhase ? SwdDataPacketClocks : waitOrFault ? SwdShortPacketClocks : SwdFailedPacketClocks;
        if (ack == SwdAckNone) fault = SwdNoReply;
        else if (ack != SwdAckOk && !waitOrFault) fault = SwdUnknownAck;
    } else if (!finishing_) {
        waiting = true;
        return false;
    }
    if (!Have(clocks)) {
        if (!finishing_) {
            waiting = true;
            return false;
        }
        clocks = count_;
        dataPhase = false;
        fault = SwdCutByCaptureEnd;
    }

    // A line reset that starts inside the packet and is one only with the packet's last
    // clocks: the host gave the packet up.
    uint32_t start = clocks;
    while (start > SwdRequestClocks && Host(start - 1)) --start;
    if (start < clocks && fault != SwdCutByCaptureEnd) {
        const uint32_t limit = clocks + SwdLineResetClocks;
        uint32_t n = clocks;
        while (n < limit && n < count_ && Host(n)) ++n;
        if (n == count_ && n < limit && !finishing_) {
            waiting = true;
            return false;
        }
        if (n - start >= SwdLineResetClocks && n < limit) {
            clocks = start;
            dataPhase = false;
            fault = SwdCutByLineReset;
        }
    }

    uint32_t data = 0;
    bool parity = false;
    if (dataPhase) {
        const uint32_t base = read ? SwdReadDataClock : SwdWriteDataClock;
        for (uint32_t i = 0; i < 32; ++i) {
            const bool bit = read ? At(base + i).target : Host(base + i);
            data |= uint32_t{bit} << i;
        }
        parity = read ? At(base + 32).target : Host(base + 32);
        if (ack == SwdAckOk && parity != ((__builtin_popcount(data) & 1) != 0)) fault = SwdDataParityError;
    }

    CloseSkip();
    MarkHost(0, SwdRequestClocks < clocks ? SwdRequestClocks : clocks);
    if (clocks > SwdAckClock) MarkTarget(SwdAckClock, clocks < SwdAckClock + 3 ? clocks : SwdAckClock + 3);
    if (dataPhase) {
        if (read) MarkTarget(SwdReadDataClock, SwdReadDataClock + 33);
        else MarkHost(SwdWriteDataClock, SwdWriteDataClock + 33);
    }
    uint64_t value1 =
        request | uint64_t{ack} << SwdAckShift | uint64_t{fault} << SwdFaultShift | uint64_t{dpBank_} << SwdDpBankShift;
    if (dataPhase) value1 |= SwdDataPhaseBit | (parity ? SwdParityBit : 0);
    Emit(SwdPacket, At(0).rise, EndOf(clocks - 1), value1, data, fault != SwdNoFault ? FlagError : 0);
    if (ack == SwdAckOk && fault == SwdNoFault) Track(request, data);
    Drop(clocks);
    return true;
}

// What the decoder must know of the debug port: which bank SELECT chose for A = 0x4, and
// whether overrun detection gives WAIT and FAULT a data phase.
void SwdDecoder::Track(uint32_t request, uint32_t data) {
    if (request & SwdRequestAp) return;
    const uint32_t a = (request >> 1) & 0xC;
    if (a == 0x8 && !(request & SwdRequestRead)) dpBank_ = data & 0xF;
    if (a == 0x4 && dpBank_ == 0) overrunDetection_ = (data & SwdOrunDetect) != 0;
}

void SwdDecoder::OpenSkip(uint32_t reason) {
    CloseSkip();
    skipReason_ = reason;
    skipFirst_ = At(0).rise;
    skipClocks_ = 0;
}

void SwdDecoder::CloseSkip() {
    if (skipClocks_ == 0) return;
    Emit(SwdUnrecognised, skipFirst_, skipLast_, skipClocks_, skipReason_, FlagError);
    skipClocks_ = 0;
}

void SwdDecoder::CloseIdle() {
    if (idleClocks_ == 0) return;
    Emit(SwdIdle, idleFirst_, idleLast_, idleClocks_, 0, 0);
    idleClocks_ = 0;
}

void SwdDecoder::Emit(uint8_t kind, uint64_t first, uint64_t last, uint64_t value1, uint64_t value2, uint8_t flags) {
    ResultFrame frame{};
    frame.firstSample = static_cast<int64_t>(first);
    frame.lastSample = static_cast<int64_t>(last);
    frame.value1 = value1;
    frame.value2 = value2;
    frame.kind = kind;
    frame.flags = flags;
    sink_.Frame(frame);
}

void SwdDecoder::MarkHost(uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i) sink_.BitMarker(At(i).rise, At(i).host);
}

void SwdDecoder::MarkTarget(uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i) {
        const uint64_t rise = At(i).rise;
        sink_.BitMarker(rise != 0 ? rise - 1 : 0, At(i).target);
    }
}
