#include "capture/zip_archive.h"

#include <zlib.h>

#include "capture/crc32.h"
#include "capture/raw_inflate.h"
#include "native/native_path.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_set>

namespace capture {
namespace {

constexpr uint32_t EndRecordSignature = 0x06054b50, CentralSignature = 0x02014b50, LocalSignature = 0x04034b50;
constexpr uint32_t Zip64LocatorSignature = 0x07064b50, Zip64EndSignature = 0x06064b50;
constexpr size_t EndRecordBytes = 22, CentralBytes = 46, LocalBytes = 30;
constexpr size_t PieceBytes = size_t{1} << 20;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint64_t Le64(const uint8_t* p) { return uint64_t{Le32(p)} | uint64_t{Le32(p + 4)} << 32; }

bool Seek(std::FILE* file, uint64_t offset) {
#if defined(_WIN32)
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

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
    for (size_t at = 0; at + 4 <= length;) {
        uint16_t id = Le16(extra + at), size = Le16(extra + at + 2);
        if (at + 4 + size > length) return;
        if (id == 1) {
            const uint8_t* field = extra + at + 4;
            size_t left = size;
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
}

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

    // Both methods check the size and the CRC as the bytes come: a member that gives more
    // than its directory says stops there, before the excess is handed on.
    uint64_t left = member.compressedSize;
    uint32_t crc = 0;
    bool cut = false, stopped = false;
    auto input = [&](uint8_t* bytes, size_t most) -> size_t {
        size_t want = static_cast<size_t>(std::min<uint64_t>(left, most));
        size_t got = want == 0 ? 0 : std::fread(bytes, 1, want, file_);
        if (got < want) cut = true;
        left -= got;
        return got;
    };
    auto output = [&](const uint8_t* bytes, size_t count) {
        crc = Crc32(crc, bytes, count);
        if (!piece(bytes, count)) stopped = true;
        return !stopped;
    };
    uint64_t produced = 0;
    if (member.method == 8) {
        InflateResult inflated = RawInflate(input, output, member.size);
        produced = inflated.produced;
        if (stopped) return {};
        if (cut) return Problem("member " + member.name + " is cut short (truncated file)");
        if (!inflated.error.empty()) {
            if (inflated.overLimit)
                return Problem("member " + member.name + " gives more bytes than its directory says (" +
                               std::to_string(member.size) + ")");
            return Problem("member " + member.name + " does not inflate: " + inflated.error);
        }
    } else {
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[PieceBytes]);
        while (left > 0) {
            size_t got = input(buffer.get(), PieceBytes);
            if (got == 0) return Problem("member " + member.name + " is cut short (truncated file)");
            produced += got;
            if (!output(buffer.get(), got)) return {};
        }
    }
    if (produced != member.size)
        return Problem("member " + member.name + " gives " + std::to_string(produced) + " bytes, its directory says " +
                       std::to_string(member.size));
    if (static_cast<uint32_t>(crc) != member.crc) return Problem("member " + member.name + " fails its CRC check");
    return {};
}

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
