/*
 * Packs bytes into zlib-deflated base64 text and unpacks them again. Both directions share one
 * alphabet, and both report failure only through an empty or shorter result.
 */
#include "view/packed_bytes.h"

#include <zlib.h>

namespace view {
namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string DeflatedBase64(const std::vector<uint8_t>& bytes) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    // Sized for the worst case; compress2 then sets size to the bytes really used.
    std::vector<uint8_t> deflated(size);
    // Level 3: run data packs to within a sixth of level 6 in two thirds of its time.
    if (compress2(deflated.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), 3) != Z_OK) return {};
    std::string text;
    text.reserve((size + 2) / 3 * 4);
    for (uLongf at = 0; at < size; at += 3) {
        uint32_t group = uint32_t{deflated[at]} << 16;
        if (at + 1 < size) group |= uint32_t{deflated[at + 1]} << 8;
        if (at + 2 < size) group |= deflated[at + 2];
        text += Alphabet[group >> 18 & 63];
        text += Alphabet[group >> 12 & 63];
        // A last group of one byte ends in two padding signs, one of two bytes in one: a lone 0xFF
        // gives "/w==".
        text += at + 1 < size ? Alphabet[group >> 6 & 63] : '=';
        text += at + 2 < size ? Alphabet[group & 63] : '=';
    }
    return text;
}

std::vector<uint8_t> InflatedBase64(const std::string& text) {
    std::vector<uint8_t> deflated;
    uint32_t group = 0;
    int bits = 0;
    for (char c : text) {
        const char* found = c ? std::char_traits<char>::find(Alphabet, 64, c) : nullptr;
        // Passes over padding and line breaks, which are not in the alphabet.
        if (!found) continue;
        group = group << 6 | static_cast<uint32_t>(found - Alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // The cast keeps the newest whole byte; older bits move out at the top.
            deflated.push_back(static_cast<uint8_t>(group >> bits));
        }
    }
    std::vector<uint8_t> bytes;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return bytes;
    stream.next_in = deflated.data();
    stream.avail_in = static_cast<uInt>(deflated.size());
    uint8_t buffer[65536];
    int status = Z_OK;
    // Stops at the stream's end or at an error; broken or cut-off input yields what was inflated
    // until then.
    while (status == Z_OK) {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        bytes.insert(bytes.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
    }
    inflateEnd(&stream);
    return bytes;
}

}  // namespace view
