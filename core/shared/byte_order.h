// Little-endian fields of the engine's file formats (UFS images, bitmaps, fonts, palettes,
// the sound bank, movies, event scripts), read and written byte by byte, never by copying
// a struct. Header-only and hidden: every library that includes it has its own copy.
//   Get16/Get32/Put16/Put32  one field at a pointer the caller has checked
//   ByteReader               checked reads from a buffer: a read past its end fails, and
//                            every read after a failure fails too, so a record is read
//                            field by field and checked once with ok()
//   ByteWriter               the same for writing into a buffer of fixed size
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zor_bytes {

inline uint16_t Get16(const unsigned char* b) {
    return uint16_t(unsigned(b[0]) | unsigned(b[1]) << 8);
}
inline uint32_t Get32(const unsigned char* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
inline void Put16(unsigned char* b, uint16_t v) {
    b[0] = static_cast<unsigned char>(v);
    b[1] = static_cast<unsigned char>(v >> 8);
}
inline void Put32(unsigned char* b, uint32_t v) {
    b[0] = static_cast<unsigned char>(v);
    b[1] = static_cast<unsigned char>(v >> 8);
    b[2] = static_cast<unsigned char>(v >> 16);
    b[3] = static_cast<unsigned char>(v >> 24);
}

class ByteReader {
  public:
    ByteReader(const void* data, size_t size)
        : data_(static_cast<const unsigned char*>(data)), size_(data ? size : 0) {}

    // Each read stores the field and returns true, or returns false and leaves `out` alone
    // when the field does not lie whole inside the buffer (or an earlier read failed).
    bool u8(uint8_t& out) {
        const unsigned char* p = take(1);
        if (p) out = *p;
        return p != nullptr;
    }
    bool u16(uint16_t& out) {
        const unsigned char* p = take(2);
        if (p) out = Get16(p);
        return p != nullptr;
    }
    bool u32(uint32_t& out) {
        const unsigned char* p = take(4);
        if (p) out = Get32(p);
        return p != nullptr;
    }
    bool i16(int16_t& out) {
        uint16_t u = 0;
        if (!u16(u)) return false;
        out = static_cast<int16_t>(u);
        return true;
    }
    bool i32(int32_t& out) {
        uint32_t u = 0;
        if (!u32(u)) return false;
        out = static_cast<int32_t>(u);
        return true;
    }
    bool bytes(void* out, size_t n) {
        const unsigned char* p = take(n);
        if (p && n) std::memcpy(out, p, n);
        return p != nullptr;
    }
    bool skip(size_t n) { return take(n) != nullptr; }
    // Moves to an absolute offset; false (and failed) beyond the end.
    bool seek(size_t offset) {
        if (failed_ || offset > size_) {
            failed_ = true;
            return false;
        }
        pos_ = offset;
        return true;
    }

    bool ok() const { return !failed_; }
    size_t position() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }
    size_t size() const { return size_; }

  private:
    const unsigned char* take(size_t n) {
        if (failed_ || n > size_ - pos_) {
            failed_ = true;
            return nullptr;
        }
        const unsigned char* p = data_ + pos_;
        pos_ += n;
        return p;
    }

    const unsigned char* data_;
    size_t size_;
    size_t pos_ = 0;
    bool failed_ = false;
};

class ByteWriter {
  public:
    ByteWriter(void* data, size_t size)
        : data_(static_cast<unsigned char*>(data)), size_(data ? size : 0) {}

    // Each write returns false, writing nothing, when the field does not fit (or an
    // earlier write failed).
    bool u8(uint8_t v) {
        unsigned char* p = take(1);
        if (p) *p = v;
        return p != nullptr;
    }
    bool u16(uint16_t v) {
        unsigned char* p = take(2);
        if (p) Put16(p, v);
        return p != nullptr;
    }
    bool u32(uint32_t v) {
        unsigned char* p = take(4);
        if (p) Put32(p, v);
        return p != nullptr;
    }
    bool bytes(const void* in, size_t n) {
        unsigned char* p = take(n);
        if (p && n) std::memcpy(p, in, n);
        return p != nullptr;
    }
    // n zero bytes.
    bool zeros(size_t n) {
        unsigned char* p = take(n);
        if (p && n) std::memset(p, 0, n);
        return p != nullptr;
    }

    bool ok() const { return !failed_; }
    size_t position() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }

  private:
    unsigned char* take(size_t n) {
        if (failed_ || n > size_ - pos_) {
            failed_ = true;
            return nullptr;
        }
        unsigned char* p = data_ + pos_;
        pos_ += n;
        return p;
    }

    unsigned char* data_;
    size_t size_;
    size_t pos_ = 0;
    bool failed_ = false;
};

} // namespace zor_bytes
