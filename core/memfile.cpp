// ZORMemFile: the whole file held in an engine-heap block (a byte array in chunks of 512).
// Reads and writes work on memory; close writes the contents back after a writing mode.
#include <zor/file.h>

#include <cstring>

#include "byte_order.h"
#include "file_open.h"
#include "zor_platform.h"

namespace {
bool AppendMode(unsigned mode) {
    return mode == 3 || mode == 6 || mode == 19 || mode == 22;
}
} // namespace

ZORMemFile::ZORMemFile() {}

ZORMemFile::~ZORMemFile() {}

// Loads the whole file: opened with the stdio mode of `mode` (creating or truncating
// modes leave it empty) and closed again at once. Only an unknown mode or a name that
// opens nowhere fails; the object is then left as it was.
bool ZORMemFile::open(const char* fileName, unsigned openMode) {
    String opened;
    // The appending modes load the existing contents, which a write-only stream cannot
    // read: they open for appending and reading.
    unsigned streamMode = AppendMode(openMode) ? 6 : openMode;
    FILE* f = zor_file_detail::OpenByMode(fileName, streamMode, &opened);
    if (!f) return false;
    data.setCapacity(0);
    long len = zor_platform::FileLength(f);
    if (len > 0 && data.insert(0, int(len))) {
        std::fseek(f, 0, SEEK_SET);
        size_t got = std::fread(data.data(), 1, size_t(len), f);
        if (got < size_t(len)) data.remove(int(got), int(len) - int(got));
    }
    std::fclose(f);
    name = opened;
    mode = static_cast<unsigned char>(openMode);
    pos = start = 0;
    if (AppendMode(openMode)) pos = data.size();
    return isOpen();
}

bool ZORMemFile::isOpen() {
    const char* n = name.c_str();
    return (n && *n) || data.size() > 0;
}

bool ZORMemFile::eof() {
    return !isOpen() || pos >= data.size();
}

int64_t ZORMemFile::length() {
    return data.size();
}

int ZORMemFile::read(void* buf, int size, int count) {
    if (size <= 0 || count <= 0 || pos < 0 || !isOpen()) return 0;
    long long avail = (long long)data.size() - pos;
    if (avail <= 0) return 0;
    long long want = (long long)size * count;
    int bytes = int(want < avail ? want : avail);
    std::memcpy(buf, data.data() + pos, size_t(bytes));
    pos += bytes;
    return bytes / size;
}

// Everything from pos to the end is dropped, then the bytes go in at pos. A position
// beyond the end is reached by zero bytes.
int ZORMemFile::write(const void* buf, int size, int count) {
    if (size <= 0 || count <= 0 || pos < 0 || !isOpen()) return 0;
    long long want = (long long)size * count;
    if (want > 0x7FFFFFFF - (long long)pos) return 0;
    int bytes = int(want);
    int have = data.size();
    if (pos < have) {
        data.remove(int(pos), have - int(pos));
    } else if (pos > have) {
        if (!data.insert(have, int(pos) - have)) return 0;
        std::memset(data.data() + have, 0, size_t(pos - have));
    }
    if (!data.insert(int(pos), bytes)) return 0;
    std::memcpy(data.data() + pos, buf, size_t(bytes));
    pos += bytes;
    return bytes / size;
}

// One line without its line end: one "\r" if present, then one "\n" if present, is
// consumed. A line longer than size - 1 comes back in pieces.
char* ZORMemFile::gets(char* buf, int size) {
    if (size <= 0 || eof() || pos < 0) return nullptr;
    const unsigned char* d = data.data() + pos;
    int avail = int(data.size() - pos);
    int room = size - 1;
    int limit = avail < room ? avail : room;
    // The first "\n" bounds the search for an earlier "\r" (both scans are memchr's).
    const void* nl = std::memchr(d, '\n', size_t(limit));
    int len = nl ? int(static_cast<const unsigned char*>(nl) - d) : limit;
    if (const void* cr = std::memchr(d, '\r', size_t(len)))
        len = int(static_cast<const unsigned char*>(cr) - d);
    int take = len;
    if (len < room) {
        // The line end counts towards what is consumed, within the room of the buffer.
        int end = 0;
        if (len + end < avail && d[len + end] == '\r') ++end;
        if (len + end < avail && d[len + end] == '\n') ++end;
        take = len + end < room ? len + end : room;
    }
    std::memcpy(buf, d, size_t(take));
    buf[len < room ? len : room] = '\0';
    pos += take;
    return buf;
}

// The next byte as a signed char: bytes 0x80 to 0xFF come back negative.
int ZORMemFile::getc() {
    if (!isOpen() || pos < 0 || pos >= data.size()) return -1;
    return static_cast<signed char>(data.data()[pos++]);
}

// The next two bytes as a signed 16-bit little-endian value.
int ZORMemFile::getw() {
    unsigned char b[2];
    if (read(b, 2, 1) != 1) return -1;
    return static_cast<short>(zor_bytes::Get16(b));
}

// At most 1023 characters are formatted and written.
int ZORMemFile::vprintf(const char* fmt, va_list args) {
    char text[1024];
    int n = std::vsnprintf(text, sizeof text, fmt, args);
    if (n < 0) return -1;
    if (n > int(sizeof text) - 1) n = int(sizeof text) - 1;
    if (n > 0) write(text, 1, n);
    return n;
}

int ZORMemFile::putc(int c) {
    unsigned char b = static_cast<unsigned char>(c);
    return write(&b, 1, 1) == 1 ? c : -1;
}

// Two bytes, little-endian.
int ZORMemFile::putw(int w) {
    unsigned char b[2];
    zor_bytes::Put16(b, static_cast<uint16_t>(w));
    return write(b, 2, 1) == 1 ? w : -1;
}

// The text and "\r\n".
int ZORMemFile::puts(const char* s) {
    if (!isOpen()) return -1;
    int n = int(std::strlen(s));
    if (n > 0) write(s, 1, n);
    write("\r\n", 1, 2);
    return n + 2;
}

int ZORMemFile::ungetc(int c) {
    if (!isOpen() || pos <= 0 || pos > data.size()) return -1;
    --pos;
    data.data()[pos] = static_cast<unsigned char>(c);
    return c;
}

void ZORMemFile::restorePosition() {}

void ZORMemFile::storePosition() {}

int ZORMemFile::flush() {
    return 0;
}

// After a writing mode the contents replace the file on disk (binary for 2 to 7, text for
// 18 to 23). A failed write-back is not reported. The object is closed afterwards: no
// contents and no name.
bool ZORMemFile::close() {
    if (!isOpen()) return false;
    unsigned writeMode = (mode >= 2 && mode <= 7) ? 2 : (mode >= 18 && mode <= 23) ? 18 : 0;
    if (writeMode) {
        ZORDiskFile out;
        if (out.open(name.c_str(), writeMode)) {
            if (data.size() > 0) out.write(data.data(), data.size(), 1);
            out.close();
        }
    }
    data.setCapacity(0);
    name = static_cast<const char*>(nullptr);
    pos = start = -1;
    return true;
}
