#include "capture/zip_archive.h"

#include <libdeflate.h>

#include "capture/crc32.h"
#include "native/native_path.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_set>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace capture {
namespace {

// These are compared with little-endian reads, so 0x04034b50 matches the file bytes 50 4b 03 04.
constexpr uint32_t EndRecordSignature = 0x06054b50, CentralSignature = 0x02014b50, LocalSignature = 0x04034b50;
constexpr uint32_t Zip64LocatorSignature = 0x07064b50, Zip64EndSignature = 0x06064b50;
// The fixed part of each record; names, extra fields and comments follow it and are measured by
// lengths inside it.
constexpr size_t EndRecordBytes = 22, CentralBytes = 46, LocalBytes = 30;
constexpr size_t PieceBytes = size_t{1} << 20;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened to unsigned 32 bits before its shift; as a plain int, a top byte of 0x80 or
// more shifted by 24 would not fit.
uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint64_t Le64(const uint8_t* p) { return uint64_t{Le32(p)} | uint64_t{Le32(p + 4)} << 32; }

// Plain fseek takes a long, which has 32 bits on Windows, so offsets past 2 GiB need the
// platform's 64-bit call.
bool Seek(std::FILE* file, uint64_t offset) {
#if defined(_WIN32)
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Leaves the position at the end of the file. A failure gives 0, which Open then reports as a file
// too short to be a zip.
uint64_t SizeOf(std::FILE* file) {
#if defined(_WIN32)
    if (_fseeki64(file, 0, SEEK_END) != 0) return 0;
    long long size = _ftelli64(file);
#else
    if (fseeko(file, 0, SEEK_END) != 0) return 0;
    off_t size = ftello(file);
#endif
    return size < 0 ? 0 : static_cast<uint64_t>(size);
}

// [offset, offset + size) within [0, end), without a sum that could wrap (zip64 values
// are any 64-bit numbers).
bool Inside(uint64_t offset, uint64_t size, uint64_t end) { return offset <= end && size <= end - offset; }

// Sizes and offset that do not fit 32 bits live in the zip64 extra field, in this order.
void ApplyZip64(const uint8_t* extra, size_t length, ZipMember& member, bool sizeWide, bool compressedWide,
                bool offsetWide) {
    // The extra area is a chain of blocks: a 2-byte id, a 2-byte size, then that many bytes. A
    // block that runs past the area ends the walk, and the step of at least 4 keeps it moving on
    // empty blocks.
    for (size_t at = 0; at + 4 <= length;) {
        uint16_t id = Le16(extra + at), size = Le16(extra + at + 2);
        if (at + 4 + size > length) return;
        if (id == 1) {
            const uint8_t* field = extra + at + 4;
            size_t left = size;
            // The block holds only the values whose 32-bit field was full, so the flags decide
            // which eight bytes belong to which. With only the offset wide, the first eight bytes
            // are the offset. A value missing from a short block keeps its 32-bit reading.
            if (sizeWide && left >= 8) member.size = Le64(field), field += 8, left -= 8;
            if (compressedWide && left >= 8) member.compressedSize = Le64(field), field += 8, left -= 8;
            if (offsetWide && left >= 8) member.localHeaderOffset = Le64(field);
            return;
        }
        at += 4 + size;
    }
}

}  // namespace

ZipArchive::~ZipArchive() {
    if (file_) std::fclose(file_);
    if (decompressor_) libdeflate_free_decompressor(decompressor_);
}

// A short read counts as failure, so callers never look at a partly filled record.
bool ZipArchive::ReadAt(uint64_t offset, void* bytes, size_t count) {
    return Seek(file_, offset) && std::fread(bytes, 1, count, file_) == count;
}

std::string ZipArchive::Open(const std::string& path) {
    path_ = path;
    file_ = native::OpenFile(path, "rb");
    if (!file_) return "cannot open " + path;
    fileSize_ = SizeOf(file_);
    // The end record sits in the last 22 bytes plus a comment of up to 65535.
    size_t tail = static_cast<size_t>(std::min<uint64_t>(fileSize_, EndRecordBytes + 65535));
    std::vector<uint8_t> bytes(tail);
    if (tail < EndRecordBytes || !ReadAt(fileSize_ - tail, bytes.data(), tail))
        return Problem("not a zip file (too short for its end record)");
    size_t end = tail - EndRecordBytes + 1;
    while (end-- > 0)
        if (Le32(&bytes[end]) == EndRecordSignature) break;
    if (end == static_cast<size_t>(-1)) return Problem("not a zip file (no end record; truncated?)");
    const uint8_t* record = &bytes[end];
    uint64_t count = Le16(record + 10), directorySize = Le32(record + 12), directoryOffset = Le32(record + 16);
    uint64_t endOffset = fileSize_ - tail + end;
    if (count == 0xFFFF || directoryOffset == 0xFFFFFFFFu) {
        uint8_t locator[20];
        if (endOffset < 20 || !ReadAt(endOffset - 20, locator, 20) || Le32(locator) != Zip64LocatorSignature)
            return Problem("zip64 end record missing");
        uint8_t end64[56];
        if (!ReadAt(Le64(locator + 8), end64, 56) || Le32(end64) != Zip64EndSignature)
            return Problem("zip64 end record unreadable");
        count = Le64(end64 + 32);
        directorySize = Le64(end64 + 40);
        directoryOffset = Le64(end64 + 48);
    }
    if (!Inside(directoryOffset, directorySize, endOffset) || count > directorySize / CentralBytes)
        return Problem("zip directory lies outside the file (truncated?)");
    std::vector<uint8_t> directory(static_cast<size_t>(directorySize));
    if (!ReadAt(directoryOffset, directory.data(), directory.size())) return Problem("cannot read the zip directory");
    size_t at = 0;
    std::unordered_set<std::string> names;
    for (uint64_t i = 0; i < count; ++i) {
        if (at + CentralBytes > directory.size() || Le32(&directory[at]) != CentralSignature)
            return Problem("zip directory entry " + std::to_string(i) + " is damaged");
        const uint8_t* entry = &directory[at];
        size_t nameLength = Le16(entry + 28), extraLength = Le16(entry + 30), commentLength = Le16(entry + 32);
        if (at + CentralBytes + nameLength + extraLength + commentLength > directory.size())
            return Problem("zip directory entry " + std::to_string(i) + " is damaged");
        ZipMember member;
        member.method = Le16(entry + 10);
        member.crc = Le32(entry + 16);
        member.compressedSize = Le32(entry + 20);
        member.size = Le32(entry + 24);
        member.localHeaderOffset = Le32(entry + 42);
        member.name.assign(reinterpret_cast<const char*>(entry + CentralBytes), nameLength);
        ApplyZip64(entry + CentralBytes + nameLength, extraLength, member, member.size == 0xFFFFFFFFu,
                   member.compressedSize == 0xFFFFFFFFu, member.localHeaderOffset == 0xFFFFFFFFu);
        if (!names.insert(member.name).second)
            return Problem("member " + member.name + " appears twice in the zip directory");
        members_.push_back(std::move(member));
        at += CentralBytes + nameLength + extraLength + commentLength;
    }
    return {};
}

// The pointer goes into the member list and holds only while the archive lives and its list is
// unchanged. Names must match exactly, case included.
const ZipMember* ZipArchive::Find(const std::string& name) const {
    for (const ZipMember& member : members_)
        if (member.name == name) return &member;
    return nullptr;
}

std::string ZipArchive::Read(const ZipMember& member, const std::function<bool(const uint8_t*, size_t)>& piece) {
    uint8_t local[LocalBytes];
    if (!ReadAt(member.localHeaderOffset, local, LocalBytes) || Le32(local) != LocalSignature)
        return Problem("member " + member.name + " has no local header (truncated?)");
    // The local header lies inside the file (it was read), so this sum cannot wrap.
    uint64_t dataOffset = member.localHeaderOffset + LocalBytes + Le16(local + 26) + Le16(local + 28);
    if (!Inside(dataOffset, member.compressedSize, fileSize_))
        return Problem("member " + member.name + " is cut short (truncated file)");
    if (member.method != 0 && member.method != 8)
        return Problem("member " + member.name + " uses compression method " + std::to_string(member.method) +
                       " (only stored and deflated are read)");
    if (!Seek(file_, dataOffset)) return Problem("cannot seek to member " + member.name);

    uint32_t crc = 0;
    auto output = [&](const uint8_t* bytes, size_t count) {
        crc = Crc32(crc, bytes, count);
        return piece(bytes, count);
    };
    uint64_t produced = 0;
    if (member.method == 8) {
        std::string error = Inflate(member);
        if (!error.empty()) return error;
        produced = member.size;
        // Handed on in pieces, as a stored member is: the reader reports progress between them.
        for (size_t at = 0; at < inflated_.size; at += PieceBytes) {
            if (!output(inflated_.bytes.get() + at, std::min(PieceBytes, inflated_.size - at))) return {};
        }
    } else {
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[PieceBytes]);
        for (uint64_t left = member.compressedSize; left > 0;) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(left, PieceBytes));
            if (std::fread(buffer.get(), 1, want, file_) != want)
                return Problem("member " + member.name + " is cut short (truncated file)");
            left -= want;
            produced += want;
            if (!output(buffer.get(), want)) return {};
        }
    }
    if (produced != member.size)
        return Problem("member " + member.name + " gives " + std::to_string(produced) + " bytes, its directory says " +
                       std::to_string(member.size));
    if (static_cast<uint32_t>(crc) != member.crc) return Problem("member " + member.name + " fails its CRC check");
    return {};
}

bool ZipArchive::Buffer::Fit(size_t wanted) {
    size = 0;
    if (wanted > room) {
        bytes.reset();
        room = 0;
        bytes.reset(new (std::nothrow) uint8_t[wanted]);
        if (!bytes) return false;
        room = wanted;
#if defined(__linux__)
        // Huge pages where the system gives them on request: a 16 MiB chunk then takes a few
        // page faults instead of four thousand, which cost as much as inflating a quiet one.
        const uintptr_t begin = (reinterpret_cast<uintptr_t>(bytes.get()) + 4095) & ~uintptr_t{4095};
        const uintptr_t end = (reinterpret_cast<uintptr_t>(bytes.get()) + wanted) & ~uintptr_t{4095};
        if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
    }
    size = wanted;
    return true;
}

// The whole member at once: the directory gives both sizes, and libdeflate's whole-buffer
// form is its fastest.
std::string ZipArchive::Inflate(const ZipMember& member) {
    const std::string name = "member " + member.name;
    if (member.compressedSize > SIZE_MAX / 2 || member.size > SIZE_MAX / 2 ||
        !packed_.Fit(static_cast<size_t>(member.compressedSize)) || !inflated_.Fit(static_cast<size_t>(member.size)))
        return Problem(name + " is too large to inflate in this process (" + std::to_string(member.size) + " bytes)");
    if (std::fread(packed_.bytes.get(), 1, packed_.size, file_) != packed_.size)
        return Problem(name + " is cut short (truncated file)");
    if (!decompressor_) decompressor_ = libdeflate_alloc_decompressor();
    if (!decompressor_) return Problem("out of memory for the inflater");
    size_t produced = 0;
    switch (libdeflate_deflate_decompress(decompressor_, packed_.bytes.get(), packed_.size, inflated_.bytes.get(),
                                          inflated_.size, &produced)) {
        case LIBDEFLATE_SUCCESS:
            if (produced == inflated_.size) return {};
            return Problem(name + " gives " + std::to_string(produced) + " bytes, its directory says " +
                           std::to_string(member.size));
        case LIBDEFLATE_INSUFFICIENT_SPACE:
            return Problem(name + " gives more bytes than its directory says (" + std::to_string(member.size) + ")");
        default: return Problem(name + " does not inflate: its deflate data is damaged or cut short");
    }
}

// The size in the directory is held against the limit before anything is read. On a later error
// the text keeps the pieces that arrived, so use it only when the result is empty.
std::string ZipArchive::ReadAll(const ZipMember& member, std::string& text, uint64_t limit) {
    text.clear();
    if (member.size > limit)
        return Problem("member " + member.name + " is " + std::to_string(member.size) + " bytes, more than expected");
    return Read(member, [&](const uint8_t* bytes, size_t count) {
        text.append(reinterpret_cast<const char*>(bytes), count);
        return text.size() <= limit;
    });
}

}  // namespace capture
