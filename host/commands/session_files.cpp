#include "commands/session_files.h"

#include <memory>

#include "commands/memory_image_output.h"
#include "commands/progress_line.h"

namespace commands {

int WriteSessionFiles(const std::string& analyzerName, const std::vector<contract::ReportedChannel>& reported,
                      const contract::ResultsObject& results, const LayerOptions& layers,
                      const SessionFileOptions& options, uint32_t sampleRate, uint64_t endSample, bool progress,
                      std::ostream& notes, std::ostream& err) {
    if (!options.Any()) return 0;
    LayerOptions fed = layers;
    fed.image = !options.memoryImage.empty();
    fed.sampleRate = sampleRate;
    std::vector<std::unique_ptr<contract::MarkerWalk>> walks;
    auto markersOf = [&](uint32_t channel) {
        walks.push_back(std::make_unique<contract::MarkerWalk>(results, channel));
        contract::MarkerWalk* walk = walks.back().get();
        return layers::MarkerSource([walk](contract::MarkerView& marker) { return walk->Next(marker); });
    };
    LayerRun run(
        analyzerName, reported, fed, [](layers::LayerRecord&&) {}, markersOf);
    ProgressLine line(err, progress);
    contract::FrameWalk frames(results);
    uint64_t count = 0;
    for (contract::FrameView frame; frames.Next(frame); ++count) {
        run.Feed(frame);
        if (line.Enabled()) line.Decode(static_cast<uint64_t>(frame.lastSample), endSample, count);
    }
    run.Finish();
    line.Finish();
    if (!options.memoryImage.empty() && WriteMemoryImage(run.Image(), options.memoryImage, sampleRate, notes, err))
        return 1;
    return 0;
}

}  // namespace commands
