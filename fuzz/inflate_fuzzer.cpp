// The session reader's inflater against zlib's on any bytes: as a raw deflate stream both
// accept it or both refuse it, and give the same bytes when they accept it; and the bytes
// deflated by zlib (level and strategy from the first byte) come back unchanged.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture/raw_inflate.h"

namespace {

constexpr uint64_t Limit = 1 << 24;

// zlib's inflate of the whole input; false unless it reaches the end of the last block.
bool ZlibInflate(const uint8_t* data, size_t size, std::string& out) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) std::abort();
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    char piece[65536];
    int status = Z_OK;
    while (status == Z_OK && out.size() <= Limit) {
        stream.next_out = reinterpret_cast<Bytef*>(piece);
        stream.avail_out = sizeof piece;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(piece, sizeof piece - stream.avail_out);
        if (status == Z_BUF_ERROR && stream.avail_out != 0) break;  // wants more input
        if (status == Z_BUF_ERROR) status = Z_OK;
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END && out.size() <= Limit;
}

bool OurInflate(const uint8_t* data, size_t size, std::string& out, size_t readPiece) {
    size_t at = 0;
    auto input = [&](uint8_t* bytes, size_t most) {
        size_t n = std::min({most, size - at, readPiece});
        std::memcpy(bytes, data + at, n);
        at += n;
        return n;
    };
    auto output = [&](const uint8_t* bytes, size_t count) {
        out.append(reinterpret_cast<const char*>(bytes), count);
        return true;
    };
    capture::InflateResult result = capture::RawInflate(input, output, Limit);
    if (result.produced != out.size()) std::abort();
    return result.error.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string theirs, ours;
    bool zlibAccepts = ZlibInflate(data + 1, size - 1, theirs);
    bool weAccept = OurInflate(data + 1, size - 1, ours, 1 + data[0] % 64);
    if (zlibAccepts != weAccept || (weAccept && ours != theirs)) {
        std::fprintf(stderr, "zlib %s (%zu bytes), ours %s (%zu bytes)\n", zlibAccepts ? "accepts" : "refuses",
                     theirs.size(), weAccept ? "accepts" : "refuses", ours.size());
        std::abort();
    }
    // Round trip of the bytes themselves, stretched into runs as samples are.
    std::string plain;
    for (size_t i = 1; i < size; ++i)
        plain.append(1 + (data[i] & 0x0F) * (data[0] & 0x10 ? 37 : 1), static_cast<char>(data[i] >> 4));
    static constexpr int Strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    z_stream stream{};
    if (deflateInit2(&stream, data[0] % 10, Z_DEFLATED, -MAX_WBITS, 8, Strategies[(data[0] / 10) % 5]) != Z_OK)
        return 0;
    std::string packed(deflateBound(&stream, static_cast<uLong>(plain.size())) + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(plain.data());
    stream.avail_in = static_cast<uInt>(plain.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    std::string back;
    if (!OurInflate(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), back, 4096) || back != plain) {
        std::fprintf(stderr, "round trip of %zu bytes failed\n", plain.size());
        std::abort();
    }
    return 0;
}
