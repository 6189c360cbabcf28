// The checked little-endian readers and writers every library uses for its file formats.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "byte_order.h"

namespace {

using zor_bytes::ByteReader;
using zor_bytes::ByteWriter;

// The least significant byte comes first, so 0x11223344 is stored as 44 33 22 11. The later Put16
// overwrites just the first two bytes, giving B1 A0.
TEST(ByteOrder, FieldsAreLittleEndian) {
    unsigned char b[4];
    zor_bytes::Put32(b, 0x11223344u);
    EXPECT_EQ(0x44, b[0]);
    EXPECT_EQ(0x11, b[3]);
    EXPECT_EQ(0x11223344u, zor_bytes::Get32(b));
    zor_bytes::Put16(b, 0xA0B1);
    EXPECT_EQ(0xB1, b[0]);
    EXPECT_EQ(0xA0B1, zor_bytes::Get16(b));
}

TEST(ByteOrder, ReaderReadsFieldsInOrderAndSigned) {
    // Split by field this is 01, then 34 12, then FE FF FF FF (-2 in two's complement), then 78 56
    // 34 12. The widths 1 + 2 + 4 + 4 use up all 11 bytes, which is why nothing remains at the
    // end.
    const unsigned char data[] = {0x01, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12};
    ByteReader r(data, sizeof data);
    uint8_t a = 0;
    uint16_t b = 0;
    int32_t c = 0;
    uint32_t d = 0;
    EXPECT_TRUE(r.u8(a) && r.u16(b) && r.i32(c) && r.u32(d));
    EXPECT_EQ(1, a);
    EXPECT_EQ(0x1234, b);
    EXPECT_EQ(-2, c);
    EXPECT_EQ(0x12345678u, d);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(0u, r.remaining());
}

// A field that reaches past the end fails, leaves its value alone, and every later read
// fails too, even one that would fit.
TEST(ByteOrder, ReadPastTheEndFailsAndStaysFailed) {
    const unsigned char data[] = {1, 2, 3, 4, 5};
    const struct {
        size_t skip;
        int width; // 1, 2 or 4
        bool fits;
    } cases[] = {{0, 4, true}, {1, 4, true},  {2, 4, false}, {4, 2, false},
                 {4, 1, true}, {5, 1, false}, {3, 2, true}};
    for (const auto& c : cases) {
        ByteReader r(data, sizeof data);
        // Skipping 5 of 5 bytes is still allowed: standing exactly at the end is valid, and it is
        // the read after it that fails.
        ASSERT_TRUE(r.skip(c.skip));
        // Each width reads into its own variable, preset to a value the data cannot produce. In
        // the 1 and 2 byte cases v is never passed to the reader, so the check on it below matters
        // only for width 4.
        uint32_t v = 0xDEAD;
        bool got = false;
        if (c.width == 4) got = r.u32(v);
        if (c.width == 2) {
            uint16_t w = 0xDE;
            got = r.u16(w);
            if (!got) {
                EXPECT_EQ(0xDE, w);
            }
        }
        if (c.width == 1) {
            uint8_t w = 0xD;
            got = r.u8(w);
            if (!got) {
                EXPECT_EQ(0xD, w);
            }
        }
        EXPECT_EQ(c.fits, got) << c.skip << "+" << c.width;
        EXPECT_EQ(c.fits, r.ok());
        if (!c.fits) {
            EXPECT_EQ(0xDEADu, v);
            uint8_t one = 0;
            // Back at offset 0 a single byte would fit, so the failure of the next read shows that
            // seeking does not clear the error.
            r.seek(0);
            EXPECT_FALSE(r.u8(one)); // sticky
        }
    }
    ByteReader r(data, sizeof data);
    unsigned char out[8];
    EXPECT_FALSE(r.bytes(out, 6));
    ByteReader none(nullptr, 100); // no buffer holds nothing
    EXPECT_FALSE(none.skip(1));
    ByteReader s(data, sizeof data);
    EXPECT_FALSE(s.seek(6));
    EXPECT_FALSE(s.ok());
}

// A huge length cannot wrap the bounds check.
TEST(ByteOrder, HugeLengthsFail) {
    const unsigned char data[4] = {};
    ByteReader r(data, sizeof data);
    // Moving off zero first matters: 2 + SIZE_MAX wraps round to 1, which a plain comparison of
    // that sum with the size 4 would accept.
    ASSERT_TRUE(r.skip(2));
    EXPECT_FALSE(r.skip(SIZE_MAX));
    ByteWriter w(nullptr, 0);
    EXPECT_FALSE(w.zeros(SIZE_MAX));
}

TEST(ByteOrder, WriterFillsTheBufferAndRefusesBeyond) {
    unsigned char buf[7];
    std::memset(buf, 0xAA, sizeof buf);
    ByteWriter w(buf, sizeof buf);
    EXPECT_TRUE(w.u16(0x0102) && w.u32(0x03040506u));
    EXPECT_FALSE(w.u16(0x0708)); // one byte left
    EXPECT_EQ(0xAA, buf[6]);     // nothing of it written
    // The byte would fit in buf[6], so this refusal comes from the earlier failure and not from a
    // lack of room.
    EXPECT_FALSE(w.u8(9));       // sticky
    EXPECT_FALSE(w.ok());
    const unsigned char want[] = {0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0xAA};
    EXPECT_EQ(0, std::memcmp(buf, want, sizeof want));
    ByteReader r(buf, 6);
    uint16_t a = 0;
    uint32_t b = 0;
    EXPECT_TRUE(r.u16(a) && r.u32(b));
    EXPECT_EQ(0x0102, a);
    EXPECT_EQ(0x03040506u, b);
}

} // namespace
