// Inflates a raw deflate stream (a zip member of method 8), streamed: compressed bytes
// are pulled from `input`, inflated bytes pushed to `output` in pieces of about 1 MiB.
//
// Written here rather than taken from zlib because of how sample data compresses: a quiet
// line is a run of one byte, which deflate writes as matches at a distance of one or a few
// bytes. zlib copies such matches a byte at a time (each byte read just after it is
// written), about 400 MB/s on a 32-bit x86 build; this inflater fills them 16 bytes at a
// step. It accepts exactly the streams zlib's inflate accepts (a fuzzer compares the two).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace capture {

struct InflateResult {
    std::string error;       // empty when the stream ended with its last block
    uint64_t produced = 0;   // bytes handed to the output
    bool stopped = false;    // the output asked to stop
    bool overLimit = false;  // the stream gives more than `limit` bytes
};

// input(bytes, most) reads up to `most` bytes and returns how many (0 at the end).
// output(bytes, count) takes a piece and returns false to stop. More than `limit` bytes
// of output is an error, found before the excess is handed on.
InflateResult RawInflate(const std::function<size_t(uint8_t*, size_t)>& input,
                         const std::function<bool(const uint8_t*, size_t)>& output, uint64_t limit);

}  // namespace capture
