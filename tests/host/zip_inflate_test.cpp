// Deflated zip members as libdeflate reads them for the session import: a sound member
// comes back whole, and each kind of damaged deflate data is refused with one line that
// names the member and what is wrong with it.
#include <gtest/gtest.h>

#include <zlib.h>

#include "capture/zip_archive.h"
#include "fixture_files.h"
#include "host_test_environment.h"

namespace {

// A raw deflate stream written bit by bit: header fields least significant bit first,
// Huffman codes most significant bit first.
struct DeflateBits {
    std::string bytes;
    uint32_t bit = 0;

    DeflateBits& Put(uint32_t value, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i, ++bit) {
            if (bit % 8 == 0) bytes.push_back('\0');
            bytes.back() = static_cast<char>(bytes.back() | ((value >> i & 1u) << (bit % 8)));
        }
        return *this;
    }
    DeflateBits& Code(uint32_t code, uint32_t length) {
        for (uint32_t i = length; i-- > 0;) Put(code >> i & 1u, 1);
        return *this;
    }
    DeflateBits& Bytes(const std::string& more) {
        bit = static_cast<uint32_t>(bytes.size()) * 8;  // to the next byte, as a stored block's length is
        bytes += more;
        bit += static_cast<uint32_t>(more.size()) * 8;
        return *this;
    }
    // A dynamic block's header with one entry of the code-length code per (order index,
    // length), the rest zero, for 257 + extraLiterals literal/length and one distance code.
    DeflateBits& DynamicHeader(bool last, uint32_t extraLiterals, std::initializer_list<std::pair<int, int>> order) {
        Put(last ? 1 : 0, 1).Put(2, 2).Put(extraLiterals, 5).Put(0, 5).Put(14, 4);
        for (int index = 0; index < 18; ++index) {
            uint32_t length = 0;
            for (const auto& [at, bits] : order)
                if (at == index) length = static_cast<uint32_t>(bits);
            Put(length, 3);
        }
        return *this;
    }
};

std::string StoredBlock(bool last, const std::string& data, uint32_t complement) {
    std::string block;
    host_test::Put16(block, static_cast<uint32_t>(data.size()));
    host_test::Put16(block, complement);
    return DeflateBits{}.Put(last ? 1 : 0, 1).Put(0, 2).Bytes(block + data).bytes;
}

// A dynamic block whose code-length code has symbols 0, 1 and 2 (codes 0, 10 and 11),
// then the lengths of the 257 literal/length codes (0 unless listed) and of the one
// distance code (1).
std::string DynamicBlock(std::initializer_list<std::pair<uint32_t, uint32_t>> literalLengths, uint32_t symbol) {
    DeflateBits bits = DeflateBits{}.DynamicHeader(true, 0, {{3, 1}, {17, 2}, {15, 2}});
    constexpr uint32_t Codes[3][2] = {{0, 1}, {2, 2}, {3, 2}};
    for (uint32_t literal = 0; literal <= 257; ++literal) {
        uint32_t length = literal == 257 ? 1 : 0;
        for (const auto& [at, bitsLong] : literalLengths)
            if (at == literal) length = bitsLong;
        bits.Code(Codes[length][0], Codes[length][1]);
    }
    return bits.Code(symbol, 1).bytes;
}

// What zlib's own inflate says of the stream, a second witness that each row is damaged in
// the way it names: empty when it ends well, else zlib's message.
std::string ZlibVerdict(const std::string& deflated) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return "no inflater";
    std::string out(1 << 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    stream.avail_in = static_cast<uInt>(deflated.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&stream, Z_FINISH);
    std::string verdict = status == Z_STREAM_END ? "" : stream.msg ? stream.msg : "the stream is cut short";
    inflateEnd(&stream);
    return verdict;
}

struct MemberRow {
    const char* what;
    std::string deflated;
    std::string declared;  // the bytes the directory's size and CRC are taken from
    const char* zlibSays;  // of the stream alone
    const char* message;   // empty: read whole
};

TEST(ZipInflate, EveryDamagedMemberIsRefusedWithOneClearLine) {
    constexpr const char* Damaged = "member logic-1-1 does not inflate: its deflate data is damaged or cut short";
    const std::string hello = "hello";
    const MemberRow rows[] = {
        {"a sound stored block", StoredBlock(true, hello, 0xFFFF ^ 5), hello, "", ""},
        {"a sound fixed-code block (literal h, a match of 3 at distance 1, end)",
         DeflateBits{}.Put(1, 1).Put(1, 2).Code(0x30 + 'h', 8).Code(1, 7).Code(0, 5).Code(0, 7).bytes, "hhhh", "", ""},
        {"a reserved block type", DeflateBits{}.Put(1, 1).Put(3, 2).bytes, hello, "invalid block type", Damaged},
        {"a stored block whose length and complement disagree", StoredBlock(true, hello, 0), hello,
         "invalid stored block lengths", Damaged},
        {"the last block missing", StoredBlock(false, hello, 0xFFFF ^ 5), hello, "the stream is cut short", Damaged},
        {"a match reaching before the first byte",
         DeflateBits{}.Put(1, 1).Put(1, 2).Code(1, 7).Code(0, 5).Code(0, 7).bytes, "aaa",
         "invalid distance too far back", Damaged},
        {"a code-length repeat before any length",
         DeflateBits{}.DynamicHeader(true, 0, {{0, 1}, {17, 1}}).Code(1, 1).Put(0, 2).bytes, hello,
         "invalid bit length repeat", Damaged},
        {"a code-length code that is incomplete", DeflateBits{}.DynamicHeader(true, 0, {{3, 2}, {17, 2}}).bytes, hello,
         "invalid code lengths set", Damaged},
        {"a literal/length code that is incomplete", DynamicBlock({{0, 2}, {256, 1}}, 0), hello,
         "invalid literal/lengths set", Damaged},
        // The literals would go on past the stream's last byte.
        {"no end-of-block code among the literal lengths", DynamicBlock({{0, 1}, {'a', 1}}, 1), std::string(1000, 'a'),
         "invalid code -- missing end-of-block", Damaged},
        {"more bytes than the directory says", StoredBlock(true, hello, 0xFFFF ^ 5), "hel", "",
         "member logic-1-1 gives more bytes than its directory says (3)"},
        {"fewer bytes than the directory says", StoredBlock(true, hello, 0xFFFF ^ 5), "hello, world", "",
         "member logic-1-1 gives 5 bytes, its directory says 12"},
        {"bytes that are not the ones the CRC was taken from", StoredBlock(true, hello, 0xFFFF ^ 5), "jello", "",
         "member logic-1-1 fails its CRC check"},
    };
    for (const MemberRow& row : rows) {
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(row.declared.data()), static_cast<uInt>(row.declared.size())));
        const std::string path = host_test::ScratchPath("inflate.zip");
        host_test::WriteTextFile(
            path,
            host_test::PackedZip({{"logic-1-1", row.deflated, 8, static_cast<uint32_t>(row.declared.size()), crc}}));
        EXPECT_EQ(ZlibVerdict(row.deflated), row.zlibSays) << row.what;
        capture::ZipArchive zip;
        ASSERT_EQ(zip.Open(path), "") << row.what;
        std::string read;
        const std::string error = zip.ReadAll(*zip.Find("logic-1-1"), read, 1 << 20);
        if (*row.message == '\0') {
            EXPECT_EQ(error, "") << row.what;
            EXPECT_EQ(read, row.declared) << row.what;
            continue;
        }
        EXPECT_EQ(error, path + ": " + row.message) << row.what;
    }
}

}  // namespace
