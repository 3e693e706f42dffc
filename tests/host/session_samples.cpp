/*
 * Reads a zip-packed capture into memory and fills a SessionSamples from it. ReadSessionSamples
 * loads the whole archive, has Member pull out the metadata text, parses its key=value lines, and
 * then asks Member again for the sample data, first under the plain capture name and then as
 * numbered pieces. Le and Trim serve the binary and the text side of that work. Errors travel as
 * strings: Member fills its error argument, which must be empty on entry because callers test it
 * rather than the returned bytes, and an empty member is therefore still a success.
 */
#include "session_samples.h"

#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace host_test {
namespace {

// Assembles a little-endian number of up to four bytes: the bytes 34 12 with width 2 give 0x1234.
// The cast through uint8_t keeps a byte of 0x80 or more from being sign-extended over the higher
// bits.
uint32_t Le(const std::string& data, size_t at, size_t width) {
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(data[at + i])) << (8 * i);
    return value;
}

std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r"), last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// Members by name: stored or deflated, as the central directory lists them.
std::string Member(const std::string& zip, const std::string& name, std::string& error) {
    // Searched from the back because the end record closes the archive, after the members and the
    // directory. Its fixed part is 22 bytes long, so a signature nearer the end than that cannot
    // be a whole record.
    size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos || end + 22 > zip.size()) return error = "no end of central directory", "";
    uint32_t entries = Le(zip, end + 10, 2), offset = Le(zip, end + 16, 4);
    for (uint32_t i = 0; i < entries && offset + 46 <= zip.size(); ++i) {
        uint32_t method = Le(zip, offset + 10, 2), compressed = Le(zip, offset + 20, 4), size = Le(zip, offset + 24, 4),
                 nameLength = Le(zip, offset + 28, 2), extraLength = Le(zip, offset + 30, 2),
                 commentLength = Le(zip, offset + 32, 2), local = Le(zip, offset + 42, 4);
        std::string entryName = zip.substr(offset + 46, nameLength);
        // Moved on before the name is compared, so that the continue below already stands at the
        // next directory entry.
        offset += 46 + nameLength + extraLength + commentLength;
        if (entryName != name) continue;
        // The local header repeats the name and extra field with lengths of its own, and its extra
        // field may differ in size from the directory's, so the start of the data has to be
        // computed from the local lengths.
        size_t data = local + 30 + Le(zip, local + 26, 2) + Le(zip, local + 28, 2);
        if (data + compressed > zip.size()) return error = name + " runs past the file", "";
        if (method == 0) return zip.substr(data, compressed);
        std::string out(size, '\0');
        z_stream stream{};
        // Negative window bits select raw deflate: zip members carry no zlib header or checksum,
        // and a positive value would make inflate reject them.
        inflateInit2(&stream, -MAX_WBITS);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
        stream.avail_in = compressed;
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = size;
        int result = inflate(&stream, Z_FINISH);
        inflateEnd(&stream);
        if (result != Z_STREAM_END || stream.total_out != size) return error = name + " does not inflate", "";
        return out;
    }
    return error = "no member " + name, "";
}

}  // namespace

int SessionSamples::ProbeBit(const std::string& name) const {
    for (size_t i = 0; i < probes.size(); ++i)
        if (probes[i] == name) return static_cast<int>(i);
    return -1;
}

std::string ReadSessionSamples(const std::string& path, SessionSamples& session) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return "cannot open " + path;
    std::string zip((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string error;
    std::string metadata = Member(zip, "metadata", error);
    if (!error.empty()) return error;
    std::istringstream lines(metadata);
    std::string capture = "logic-1";
    for (std::string line; std::getline(lines, line);) {
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = Trim(line.substr(0, equals)), value = Trim(line.substr(equals + 1));
        if (key == "capturefile") capture = value;
        if (key == "unitsize") session.unitSize = static_cast<uint32_t>(std::stoul(value));
        if (key == "samplerate") {
            double number = std::stod(value);
            // stod stops at the first character that is not part of the number, so the unit is
            // looked for separately: "4 MHz" gives 4, then 4000000. Without a known unit the
            // number is taken as Hz.
            if (value.find("GHz") != std::string::npos) number *= 1e9;
            else if (value.find("MHz") != std::string::npos) number *= 1e6;
            else if (value.find("kHz") != std::string::npos) number *= 1e3;
            session.sampleRate = static_cast<uint64_t>(number);
        }
        if (key.rfind("probe", 0) == 0 && key.size() > 5) {
            size_t index = std::stoul(key.substr(5));
            if (index >= 1 && index <= 64) {
                // Probes may be listed with gaps or out of order: a lone probe3 makes three slots,
                // the first two with empty names, so that index still equals bit number.
                if (session.probes.size() < index) session.probes.resize(index);
                session.probes[index - 1] = value;
            }
        }
    }
    session.bytes.clear();
    std::string single = Member(zip, capture, error);
    if (error.empty()) {
        session.bytes.assign(single.begin(), single.end());
        return {};
    }
    // Later writers split the data into numbered members.
    error.clear();
    for (int part = 1;; ++part) {
        std::string piece = Member(zip, capture + "-" + std::to_string(part), error);
        // Running out of numbers is the normal end: with pieces 1 to 3 present, the failure on 4
        // returns success. Only a failure on the first piece means that there are no samples to
        // give.
        if (!error.empty()) return part == 1 ? error : "";
        session.bytes.insert(session.bytes.end(), piece.begin(), piece.end());
    }
}

}  // namespace host_test
