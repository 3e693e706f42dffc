// Reads the members of a zip file: the central directory's fixed records found from the
// end record, and each member's bytes, stored (streamed) or deflated (inflated whole by
// libdeflate), handed on in pieces and checked against its size and CRC-32.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct libdeflate_decompressor;

namespace capture {

struct ZipMember {
    std::string name;
    uint16_t method = 0;  // 0 stored, 8 deflated
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint64_t localHeaderOffset = 0;
};

class ZipArchive {
public:
    ~ZipArchive();
    // Empty on success, else one line naming the file and the problem.
    std::string Open(const std::string& path);
    const std::vector<ZipMember>& Members() const { return members_; }
    const ZipMember* Find(const std::string& name) const;
    uint64_t FileSize() const { return fileSize_; }

    // Calls piece(bytes, count) with the member's data in order; piece returns false to
    // stop early. Empty on success, else one line.
    std::string Read(const ZipMember& member, const std::function<bool(const uint8_t*, size_t)>& piece);
    std::string ReadAll(const ZipMember& member, std::string& text, uint64_t limit);

private:
    std::string Problem(const std::string& what) const { return path_ + ": " + what; }
    bool ReadAt(uint64_t offset, void* bytes, size_t count);
    // Inflates a deflated member, the file standing at its data, into inflated_.
    std::string Inflate(const ZipMember& member);

    std::string path_;
    std::FILE* file_ = nullptr;
    uint64_t fileSize_ = 0;
    std::vector<ZipMember> members_;
    // Bytes that keep their room from one member to the next (chunks are alike in size),
    // not zero-filled: each is written whole before it is read.
    struct Buffer {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
        size_t room = 0;
        // False when the room cannot be had.
        bool Fit(size_t wanted);
    };

    libdeflate_decompressor* decompressor_ = nullptr;
    Buffer packed_, inflated_;
};

}  // namespace capture
