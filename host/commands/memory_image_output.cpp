#include "commands/memory_image_output.h"

#include <cctype>
#include <filesystem>
#include <functional>

#include "commands/frame_listing.h"
#include "commands/intel_hex_writer.h"
#include "commands/output_file.h"
#include "layers/bits_text.h"

namespace commands {
namespace {

// The Intel HEX addresses of a space are 32 bits wide.
constexpr uint64_t HexAddressLimit = uint64_t{1} << 32;

// "image.hex" and "EEPROM 0xA1" give "image-eeprom-0xa1.hex".
std::string SpacePath(const std::string& imagePath, const std::string& space) {
    std::filesystem::path path(imagePath);
    std::string slug;
    for (char c : space) slug += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '-';
    std::filesystem::path name = path.stem().string() + "-" + slug + path.extension().string();
    return (path.parent_path() / name).string();
}

std::string BytesText(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (uint8_t byte : bytes) text += (text.empty() ? "" : " ") + layers::Hex(byte, 2).substr(2);
    return text;
}

// Written into a temporary file, committed with the run's other outputs.
int WriteFile(const std::string& path, const std::function<void(std::ostream&)>& fill, PendingFiles& pending,
              std::ostream& err) {
    auto file = std::make_unique<OutputFile>();
    std::string error = file->Open(path);
    if (error.empty()) {
        fill(file->Stream());
        error = file->Close();
    }
    if (error.empty()) return pending.push_back(std::move(file)), 0;
    err << "analyzer-host: " << error << "\n";
    return 1;
}

}  // namespace

std::string MemoryRangesPath(const std::string& imagePath) {
    return std::filesystem::path(imagePath).replace_extension(".ranges").string();
}

int WriteMemoryImage(const layers::MemoryImage& image, const std::string& imagePath, uint32_t sampleRate,
                     PendingFiles& pending, std::ostream& notes, std::ostream& err) {
    for (const layers::MemoryImage::Conflict& conflict : image.Conflicts())
        err << "analyzer-host: warning: memory image: " << conflict.space << " " << layers::Hex(conflict.address, 8)
            << " read as " << BytesText(conflict.before) << " at "
            << TimeText(static_cast<int64_t>(conflict.beforeSample), sampleRate) << " and as "
            << BytesText(conflict.after) << " at " << TimeText(static_cast<int64_t>(conflict.afterSample), sampleRate)
            << "; the image holds the later value\n";
    if (image.ConflictCount() > image.Conflicts().size())
        err << "analyzer-host: warning: memory image: " << image.ConflictCount() - image.Conflicts().size()
            << " more reads saw bytes with another value than before\n";
    const std::vector<std::string>& spaces = image.Spaces();
    int code = 0;
    for (size_t k = 0; k < spaces.size() || k == 0; ++k) {
        const std::string path = k == 0 ? imagePath : SpacePath(imagePath, spaces[k]);
        std::vector<layers::MemoryImage::Run> runs;
        if (k < spaces.size()) runs = image.Runs(spaces[k]);
        uint64_t bytes = 0, beyond = 0;
        std::vector<HexRun> hex;
        for (const layers::MemoryImage::Run& run : runs) {
            if (run.address + run.bytes.size() > HexAddressLimit) {
                beyond += run.bytes.size();
                continue;
            }
            hex.push_back({static_cast<uint32_t>(run.address), &run.bytes});
            bytes += run.bytes.size();
        }
        if (WriteFile(
                path, [&](std::ostream& out) { WriteIntelHex(out, hex); }, pending, err))
            return 1;
        notes << "memory image: " << path << " (" << (k < spaces.size() ? spaces[k] : "no memory access seen") << ", "
              << bytes << " bytes in " << hex.size() << (hex.size() == 1 ? " range" : " ranges") << ")\n";
        if (beyond)
            err << "analyzer-host: warning: memory image: " << beyond << " bytes of " << spaces[k]
                << " lie above 32-bit addresses, which Intel HEX does not hold\n";
    }
    const std::string rangesPath = MemoryRangesPath(imagePath);
    code = WriteFile(
        rangesPath,
        [&](std::ostream& out) {
            out << "# address space, first-last address (inclusive), bytes, how the session showed them\n";
            for (const std::string& space : spaces)
                for (const layers::MemoryImage::Range& range : image.Ranges(space))
                    out << space << " " << layers::Hex(range.first, 8) << "-" << layers::Hex(range.last, 8) << " "
                        << range.last - range.first + 1 << " " << layers::MemoryUseName(range.use) << "\n";
        },
        pending, err);
    if (code == 0) notes << "memory ranges: " << rangesPath << "\n";
    return code;
}

}  // namespace commands
