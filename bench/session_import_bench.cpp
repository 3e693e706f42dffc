// session_import_bench write KIND --out FILE: a sigrok session made at run time, deflated
// as sigrok's own writer does it (zlib's default level, logic-1-N members):
//   dense-jtag  205 M one-byte samples of four-wire JTAG traffic: TCK every 8 samples,
//               data lines in runs, about 61.5 M edges (0.3 a sample) as a busy session has;
//   sparse-8    400 M one-byte samples, 8 channels changing now and then in bursts;
//   two-byte    200 M two-byte samples, 16 channels, sparse;
//   jtag-10s    10 s at 4 MHz shaped as the real board captures: TRST TDI TMS TCK TDO RST,
//               a burst of OpenOCD-like polling scans every 110 ms, idle between.
// session_import_bench measure FILE --log LOG [--runs N] [--name TEXT] [--target MS/S]
//               [--host ANALYZER_HOST] [--peer-runs N]: the host's import in-process
//               (M samples/s), then `analyzer-host import` and `sigrok-cli -O null` as whole
//               processes in turns, with their ratio (at least 0.5: never slower than twice).
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_random.h"
#include "bench_timing.h"
#include "capture/capture_file.h"
#include "figure_log.h"

double WallSeconds(const std::string& command);

namespace {

constexpr size_t MemberSamples = size_t{16} << 20;

uint32_t Below(BenchRandom& random, uint64_t bound) { return static_cast<uint32_t>(random.Next() % bound); }

void Put16(std::string& out, uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
void Put32(std::string& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// A zip written member by member: deflated (or stored) data behind each local header,
// the central directory at the end.
class ZipWriter {
public:
    explicit ZipWriter(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {}
    ~ZipWriter() {
        if (file_) std::fclose(file_);
    }
    bool Ok() const { return file_ != nullptr && ok_; }

    void Add(const std::string& name, const uint8_t* data, size_t size, bool deflated) {
        std::string packed;
        if (deflated) {
            z_stream stream{};
            deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
            packed.resize(deflateBound(&stream, static_cast<uLong>(size)));
            stream.next_in = const_cast<Bytef*>(data);
            stream.avail_in = static_cast<uInt>(size);
            stream.next_out = reinterpret_cast<Bytef*>(packed.data());
            stream.avail_out = static_cast<uInt>(packed.size());
            ok_ = ok_ && deflate(&stream, Z_FINISH) == Z_STREAM_END;
            packed.resize(stream.total_out);
            deflateEnd(&stream);
        } else {
            packed.assign(reinterpret_cast<const char*>(data), size);
        }
        uint32_t crc = static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(size)));
        std::string header;
        Put32(header, 0x04034b50);
        Put16(header, 20), Put16(header, 0), Put16(header, deflated ? 8 : 0), Put16(header, 0), Put16(header, 0);
        Put32(header, crc), Put32(header, static_cast<uint32_t>(packed.size())),
            Put32(header, static_cast<uint32_t>(size));
        Put16(header, static_cast<uint32_t>(name.size())), Put16(header, 0);
        header += name;
        Put32(directory_, 0x02014b50);
        Put16(directory_, 20), Put16(directory_, 20), Put16(directory_, 0), Put16(directory_, deflated ? 8 : 0);
        Put16(directory_, 0), Put16(directory_, 0);
        Put32(directory_, crc), Put32(directory_, static_cast<uint32_t>(packed.size())),
            Put32(directory_, static_cast<uint32_t>(size));
        Put16(directory_, static_cast<uint32_t>(name.size()));
        Put16(directory_, 0), Put16(directory_, 0), Put16(directory_, 0), Put16(directory_, 0);
        Put32(directory_, 0), Put32(directory_, static_cast<uint32_t>(offset_));
        directory_ += name;
        Write(header);
        Write(packed);
        ++members_;
    }
    void Finish() {
        uint64_t directoryOffset = offset_;
        std::string end = directory_;
        Put32(end, 0x06054b50);
        Put16(end, 0), Put16(end, 0), Put16(end, members_), Put16(end, members_);
        Put32(end, static_cast<uint32_t>(directory_.size())), Put32(end, static_cast<uint32_t>(directoryOffset));
        Put16(end, 0);
        Write(end);
    }

private:
    void Write(const std::string& bytes) {
        ok_ = ok_ && file_ && std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
        offset_ += bytes.size();
    }
    std::FILE* file_;
    bool ok_ = true;
    uint64_t offset_ = 0;
    uint32_t members_ = 0;
    std::string directory_;
};

// Draws samples into members as they fill.
class SessionWriter {
public:
    SessionWriter(const std::string& path, uint32_t unitSize, const std::string& rate,
                  const std::vector<std::string>& probes)
        : zip_(path), unitSize_(unitSize) {
        const char version = '2';
        zip_.Add("version", reinterpret_cast<const uint8_t*>(&version), 1, false);
        std::string metadata = "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\ntotal probes=" +
                               std::to_string(unitSize * 8) + "\nsamplerate=" + rate + "\n";
        for (size_t i = 0; i < probes.size(); ++i) metadata += "probe" + std::to_string(i + 1) + "=" + probes[i] + "\n";
        metadata += "unitsize=" + std::to_string(unitSize) + "\n";
        zip_.Add("metadata", reinterpret_cast<const uint8_t*>(metadata.data()), metadata.size(), true);
        buffer_.reserve(MemberSamples * unitSize);
    }
    // `count` samples of one value.
    void Hold(uint64_t value, uint64_t count) {
        while (count > 0) {
            uint64_t room = MemberSamples - buffer_.size() / unitSize_, n = std::min(count, room);
            if (unitSize_ == 1) {
                buffer_.insert(buffer_.end(), static_cast<size_t>(n), static_cast<uint8_t>(value));
            } else {
                for (uint64_t i = 0; i < n; ++i)
                    for (uint32_t b = 0; b < unitSize_; ++b) buffer_.push_back(static_cast<uint8_t>(value >> (8 * b)));
            }
            count -= n;
            if (buffer_.size() == MemberSamples * unitSize_) Flush();
        }
    }
    bool Finish() {
        if (!buffer_.empty()) Flush();
        zip_.Finish();
        return zip_.Ok();
    }

private:
    void Flush() {
        zip_.Add("logic-1-" + std::to_string(++member_), buffer_.data(), buffer_.size(), true);
        buffer_.clear();
    }
    ZipWriter zip_;
    uint32_t unitSize_;
    std::vector<uint8_t> buffer_;
    uint32_t member_ = 0;
};

// Four-wire JTAG on bits: one clock of `low` samples with TCK low (TMS and TDI set at its
// start, TDO changing after the falling edge) and `high` samples high.
struct JtagBits {
    uint32_t tck, tms, tdi, tdo, rest;  // `rest`: lines held high (TRST, RST)
};
struct JtagClocker {
    SessionWriter& out;
    JtagBits bits;
    uint32_t low, high;
    uint64_t tdo = 0;
    uint64_t samples = 0;
    void Clock(int tms, int tdi, int tdoNext) {
        uint64_t value = bits.rest | (tms ? bits.tms : 0) | (tdi ? bits.tdi : 0) | tdo;
        out.Hold(value, low);
        out.Hold(value | bits.tck, high);
        tdo = tdoNext ? bits.tdo : 0;
        samples += low + high;
    }
    void Idle(uint64_t count) {
        out.Hold(bits.rest | tdo, count);
        samples += count;
    }
    // From Run-Test/Idle: an IR scan of irBits, then a DR scan of drBits, back to idle.
    void Scans(uint32_t irBits, uint64_t ir, uint32_t drBits, BenchRandom& random) {
        int tdi = 0, tdoBit = 0;  // data in runs: a bit changes one time in five
        for (int tms : {1, 1, 0, 0}) Clock(tms, 0, 0);
        for (uint32_t i = 0; i < irBits; ++i) Clock(i + 1 == irBits, (ir >> i) & 1, i == 0);
        for (int tms : {1, 0}) Clock(tms, 0, 0);
        for (int tms : {1, 0, 0}) Clock(tms, 0, 0);
        for (uint32_t i = 0; i < drBits; ++i) {
            tdi ^= Below(random, 5) == 0;
            tdoBit ^= Below(random, 5) == 0;
            Clock(i + 1 == drBits, tdi, tdoBit);
        }
        for (int tms : {1, 0}) Clock(tms, 0, 0);
    }
};

int WriteSession(const std::string& kind, const std::string& path) {
    BenchRandom random(17);
    if (kind == "dense-jtag" || kind == "jtag-10s") {
        bool dense = kind == "dense-jtag";
        SessionWriter out(path, 1, dense ? "50 MHz" : "4 MHz", {"TRST", "TDI", "TMS", "TCK", "TDO", "RST"});
        JtagClocker jtag{
            out, {1u << 3, 1u << 2, 1u << 1, 1u << 4, 1u << 0 | 1u << 5}, dense ? 4u : 2u, dense ? 4u : 2u};
        jtag.Idle(1);
        for (int i = 0; i < 6; ++i) jtag.Clock(1, 0, 0);  // Test-Logic-Reset
        jtag.Clock(0, 0, 0);                              // Run-Test/Idle
        const uint64_t total = dense ? 205000000ull : 40000000ull;
        while (jtag.samples + 4000 < total) {
            if (dense) {
                jtag.Scans(4, Below(random, 16), 8 + Below(random, 64), random);
                for (int i = 0; i < 3; ++i) jtag.Clock(0, 0, 0);
            } else {
                // OpenOCD polling a halted core: a few DPACC/APACC reads, then about 110 ms
                // idle (some 2000 clocks a second, as in the real board captures).
                for (int n = 0; n < 4; ++n) jtag.Scans(4, 0xA + (n & 1), 35, random);
                jtag.Idle(std::min<uint64_t>(440000, total - jtag.samples - 1000));
            }
        }
        jtag.Idle(total - jtag.samples);
        return out.Finish() ? 0 : 1;
    }
    if (kind == "sparse-8" || kind == "two-byte") {
        bool wide = kind == "two-byte";
        std::vector<std::string> probes;
        for (int n = 0; n < (wide ? 16 : 8); ++n) probes.push_back(std::string(1, 'D').append(std::to_string(n)));
        SessionWriter out(path, wide ? 2 : 1, "100 MHz", probes);
        const uint64_t total = wide ? 200000000ull : 400000000ull;
        uint64_t value = 0, done = 0;
        while (done < total) {
            // A burst of changes a few samples apart, then a long quiet stretch.
            uint32_t burst = 1 + Below(random, 40);
            for (uint32_t i = 0; i < burst && done < total; ++i) {
                value ^= uint64_t{1} << Below(random, wide ? 16 : 8);
                uint64_t hold = std::min<uint64_t>(2 + Below(random, 30), total - done);
                out.Hold(value, hold);
                done += hold;
            }
            uint64_t quiet = std::min<uint64_t>(20000 + Below(random, 200000), total - done);
            out.Hold(value, quiet);
            done += quiet;
        }
        return out.Finish() ? 0 : 1;
    }
    std::fprintf(stderr, "session_import_bench: unknown kind '%s'\n", kind.c_str());
    return 2;
}

int Measure(const std::string& path, const std::string& log, unsigned runs, unsigned peerRuns, const std::string& name,
            double target, const std::string& host) {
    Figure ours{name, "M samples/s", {}, ">=", target, ""};
    uint64_t samples = 0, edges = 0;
    for (unsigned run = 0; run < runs; ++run) {
        Stopwatch watch;
        const capture::CaptureImport imported = capture::ImportCaptureFile(path, capture::ImportOptions{});
        const double seconds = watch.Seconds();
        if (!imported.error.empty() || !imported.capture) {
            std::fprintf(stderr, "session_import_bench: %s\n", imported.error.c_str());
            return 1;
        }
        samples = imported.endSample;
        edges = 0;
        for (uint64_t e : imported.edges) edges += e;
        ours.values.push_back(static_cast<double>(samples) / seconds / 1e6);
    }
    char note[160];
    std::snprintf(note, sizeof note, "ImportCaptureFile in-process: %.0f M samples, %.1f M edges", samples / 1e6,
                  edges / 1e6);
    ours.note = note;
    AppendFigure(log, ours);
    if (host.empty()) return 0;
    Figure process{name + ", analyzer-host import", "s", {}, "", 0, "whole process, wall time"};
    Figure peer{name + ", sigrok-cli -O null", "s", {}, "", 0, "whole process, wall time: unpacking only"};
    Figure ratio{name + ", sigrok-cli / analyzer-host", "x", {}, ">=", 0.5, "never slower than twice sigrok-cli"};
    for (unsigned run = 0; run < peerRuns; ++run) {
        const double a = WallSeconds(host + " import '" + path + "'");
        const double b = WallSeconds("sigrok-cli -i '" + path + "' -O null");
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "session_import_bench: a whole-process run failed\n");
            return 1;
        }
        process.values.push_back(a);
        peer.values.push_back(b);
        ratio.values.push_back(b / a);
    }
    AppendFigure(log, process);
    AppendFigure(log, peer);
    AppendFigure(log, ratio);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: session_import_bench write KIND --out FILE\n"
                     "       session_import_bench measure FILE --log LOG [--runs N] [--peer-runs N] "
                     "[--name TEXT] [--target X] [--host COMMAND]\n");
        return 2;
    }
    const std::string command = argv[1], subject = argv[2];
    std::string out, log, name = "session import", host;
    unsigned runs = 5, peerRuns = 3;
    double target = 0;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--out") out = argv[i + 1];
        else if (flag == "--log") log = argv[i + 1];
        else if (flag == "--runs") runs = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        else if (flag == "--peer-runs") peerRuns = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        else if (flag == "--name") name = argv[i + 1];
        else if (flag == "--target") target = std::strtod(argv[i + 1], nullptr);
        else if (flag == "--host") host = argv[i + 1];
    }
    if (command == "write" && !out.empty()) return WriteSession(subject, out);
    if (command == "measure" && !log.empty()) return Measure(subject, log, runs, peerRuns, name, target, host);
    std::fprintf(stderr, "session_import_bench: unknown command or missing --out/--log\n");
    return 2;
}
