#include "commands/session_files.h"

#include <memory>

#include "commands/memory_image_output.h"
#include "commands/output_file.h"
#include "commands/progress_line.h"
#include "commands/svf_writer.h"
#include "contract/contract_layout.h"

namespace commands {
namespace {

constexpr uint32_t MarkerClockRise = 4;  // a TCK rising edge, as the JTAG analyzer marks it
constexpr uint8_t TestLogicReset = 0;

// The state visits of a JTAG decode as the SVF writer takes them: the rising TCK edges in
// each frame counted from the clock markers, the bits from the TDI and TDO markers.
class VisitReader {
public:
    VisitReader(const DecodeResults& results, const std::vector<contract::ReportedChannel>& reported) {
        auto source = [&](const char* label) {
            uint32_t channel = contract::LabelledChannel(reported, label);
            if (channel >= contract::ChannelCount) return layers::MarkerSource{};
            walks_.push_back(std::make_unique<ResultMarkerWalk>(results, channel));
            ResultMarkerWalk* walk = walks_.back().get();
            return layers::MarkerSource([walk](contract::MarkerView& marker) { return walk->Next(marker); });
        };
        bits_ = std::make_unique<layers::ShiftBitsReader>(source("TDI"), source("TDO"));
        clock_ = source("TCK");
        hasClock_ = clock_ && clock_(next_);
    }

    TapVisit Read(const contract::FrameView& frame) {
        TapVisit visit;
        visit.state = frame.kind;
        visit.firstSample = frame.firstSample < 0 ? 0 : static_cast<uint64_t>(frame.firstSample);
        visit.lastSample = frame.lastSample < 0 ? 0 : static_cast<uint64_t>(frame.lastSample);
        bits_->BitsOf(frame, visit.tdi, visit.tdo);
        visit.leftByClock = false;
        while (hasClock_ && next_.sample <= visit.lastSample) {
            if (next_.kind == MarkerClockRise && next_.sample >= visit.firstSample) {
                ++visit.clocks;
                visit.leftByClock = next_.sample == visit.lastSample;
            }
            hasClock_ = clock_(next_);
        }
        // A reset that no clock led into is the TRST line's.
        visit.byTrst = frame.kind == TestLogicReset && seen_ && !previousLeftByClock_;
        previousLeftByClock_ = visit.leftByClock;
        seen_ = true;
        return visit;
    }

private:
    std::vector<std::unique_ptr<ResultMarkerWalk>> walks_;
    std::unique_ptr<layers::ShiftBitsReader> bits_;
    layers::MarkerSource clock_;
    contract::MarkerView next_{};
    bool hasClock_ = false;
    bool seen_ = false;
    bool previousLeftByClock_ = true;
};

}  // namespace

int WriteSessionFiles(const std::string& analyzerName, const std::vector<contract::ReportedChannel>& reported,
                      const DecodeResults& results, const LayerOptions& layers, const SessionFileOptions& options,
                      uint32_t sampleRate, uint64_t endSample, bool progress, PendingFiles& pending,
                      std::ostream& notes, std::ostream& err) {
    if (!options.Any()) return 0;
    LayerOptions fed = layers;
    fed.image = !options.memoryImage.empty();
    fed.sampleRate = sampleRate;
    auto svfFile = std::make_unique<OutputFile>();
    std::unique_ptr<SvfWriter> svf;
    std::unique_ptr<VisitReader> visits;
    if (!options.svf.empty()) {
        std::string error = svfFile->Open(options.svf);
        if (!error.empty()) return err << "analyzer-host: " << error << "\n", 1;
        svf = std::make_unique<SvfWriter>(svfFile->Stream(), options.svfTap);
        visits = std::make_unique<VisitReader>(results, reported);
    }
    std::vector<std::unique_ptr<ResultMarkerWalk>> walks;
    auto markersOf = [&](uint32_t channel) {
        walks.push_back(std::make_unique<ResultMarkerWalk>(results, channel));
        ResultMarkerWalk* walk = walks.back().get();
        return layers::MarkerSource([walk](contract::MarkerView& marker) { return walk->Next(marker); });
    };
    SvfWriter* writer = svf.get();
    LayerRun run(
        analyzerName, reported, fed,
        [writer](layers::LayerRecord&& record) {
            if (writer) writer->Record(record);
        },
        markersOf,
        writer ? layers::TapScanSink([writer](const layers::TapScan& scan) { writer->TapScan(scan); })
               : layers::TapScanSink{});
    ProgressLine line(err, progress);
    ResultFrameWalk frames(results);
    uint64_t count = 0;
    for (contract::FrameView frame; frames.Next(frame); ++count) {
        run.Feed(frame);
        if (svf) svf->Visit(visits->Read(frame));
        if (line.Enabled()) line.Decode(static_cast<uint64_t>(frame.lastSample), endSample, count);
    }
    run.Finish();
    line.Finish();
    if (svf) {
        svf->Finish();
        std::string error = svfFile->Close();
        if (!error.empty()) return err << "analyzer-host: " << error << "\n", 1;
        pending.push_back(std::move(svfFile));
        notes << "svf: " << options.svf << " (" << svf->Statements() << " statements, " << svf->Scans() << " scans";
        if (svf->InexactClocks())
            notes << "; " << svf->InexactClocks() << " clocks no SVF statement expresses, written as the nearest path";
        if (svf->UnsplitScans()) notes << "; " << svf->UnsplitScans() << " scans not split by TAP";
        notes << ")\n";
    }
    if (!options.memoryImage.empty() &&
        WriteMemoryImage(run.Image(), options.memoryImage, sampleRate, pending, notes, err))
        return 1;
    return 0;
}

}  // namespace commands
