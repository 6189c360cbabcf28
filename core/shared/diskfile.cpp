// ZORDiskFile: a stdio stream with a remembered position of its own. Every operation on
// the data moves the stream to the object's position first and records where it ended
// up, so several objects can share one stream. Also the opening by numeric mode that
// both file classes use. Each library compiles its own (hidden) copy of this file.
#include <zor/file.h>
#include <zor/heap.h>
#include <zor/system.h>

#include <cstring>

#include "byte_order.h"
#include "file_open.h"
#include "zor_platform.h"

namespace zor_file_detail {

const char* StdioMode(unsigned mode) {
    // Linux streams make no difference between text and binary: the text modes open
    // the same way.
    switch (mode) {
    case 1:
    case 17:
        return "rb";
    case 2:
    case 18:
        return "wb";
    case 3:
    case 19:
    case 22:
        return "ab";
    case 4:
    case 20:
        return "r+b";
    case 5:
    case 21:
        return "w+b";
    case 6:
        return "a+b";
    case 7:
    case 23:
        return "wb";
    default:
        return nullptr;
    }
}

FILE* OpenByMode(const char* name, unsigned mode, String* opened) {
    const char* how = StdioMode(mode);
    if (!how || !name) return nullptr;
    bool alongPath = mode == 7 || mode == 23;
    FILE* f = nullptr;
    if (!alongPath) {
        f = zor_platform::OpenFile(name, how);
        if (f) {
            if (opened) *opened = name;
            return f;
        }
    }
    // The search path: room for the longest path-list entry, a separator and the name.
    unsigned size = unsigned(sizeof(ZORSystem::AppendPath)) + unsigned(std::strlen(name)) + 2;
    char* found = static_cast<char*>(ZORMEMTmp::Malloc(size));
    const char* path = found && ZORSystem::SearchPath(found, name) ? found : nullptr;
    if (path)
        f = zor_platform::OpenFile(path, how);
    else if (alongPath)
        f = zor_platform::OpenFile(path = name, how);
    if (f && opened) *opened = path;
    if (found) ZORMEMTmp::Free(found);
    return f;
}

} // namespace zor_file_detail

ZORDiskFile::~ZORDiskFile() {}

bool ZORDiskFile::open(const char* name, unsigned mode) {
    FILE* f = zor_file_detail::OpenByMode(name, mode, nullptr);
    if (!f) return false;
    stream = f;
    pos = start = 0;
    if (mode == 3 || mode == 6 || mode == 19 || mode == 22) {
        std::fseek(stream, 0, SEEK_END);
        pos = int64_t(std::ftell(stream));
    }
    return true;
}

bool ZORDiskFile::isOpen() {
    return stream != nullptr;
}

bool ZORDiskFile::eof() {
    restorePosition();
    return !stream || std::feof(stream);
}

int64_t ZORDiskFile::length() {
    if (!stream) return -1;
    std::fflush(stream); // count what is still buffered
    return int64_t(zor_platform::FileLength(stream));
}

void ZORDiskFile::restorePosition() {
    if (stream && std::ftell(stream) != pos) std::fseek(stream, long(pos), SEEK_SET);
}

void ZORDiskFile::storePosition() {
    if (stream) pos = int64_t(std::ftell(stream));
}

int ZORDiskFile::read(void* buf, int size, int count) {
    if (!stream || size <= 0 || count <= 0) return 0;
    restorePosition();
    int n = int(std::fread(buf, size_t(size), size_t(count), stream));
    storePosition();
    return n;
}

int ZORDiskFile::write(const void* buf, int size, int count) {
    if (!stream || size <= 0 || count <= 0) return 0;
    restorePosition();
    int n = int(std::fwrite(buf, size_t(size), size_t(count), stream));
    storePosition();
    return n;
}

char* ZORDiskFile::gets(char* buf, int size) {
    if (!stream) return nullptr;
    restorePosition();
    char* r = std::fgets(buf, size, stream);
    storePosition();
    return r;
}

int ZORDiskFile::getc() {
    if (!stream) return -1;
    restorePosition();
    int c = std::fgetc(stream);
    storePosition();
    return c;
}

// Four bytes, little-endian; -1 when fewer could be read.
int ZORDiskFile::getw() {
    if (!stream) return -1;
    restorePosition();
    unsigned char b[4];
    size_t n = std::fread(b, 1, 4, stream);
    storePosition();
    if (n != 4) return -1;
    return int(zor_bytes::Get32(b));
}

int ZORDiskFile::vprintf(const char* fmt, va_list args) {
    if (!stream) return -1;
    restorePosition();
    int n = std::vfprintf(stream, fmt, args);
    storePosition();
    return n;
}

int ZORDiskFile::putc(int c) {
    if (!stream) return -1;
    restorePosition();
    int r = std::fputc(c, stream);
    storePosition();
    return r;
}

// Four bytes, little-endian; returns w, or -1 when the write failed.
int ZORDiskFile::putw(int w) {
    if (!stream) return -1;
    restorePosition();
    unsigned char b[4];
    zor_bytes::Put32(b, uint32_t(w));
    size_t n = std::fwrite(b, 1, 4, stream);
    storePosition();
    return n == 4 ? w : -1;
}

int ZORDiskFile::puts(const char* s) {
    if (!stream) return -1;
    restorePosition();
    int r = std::fputs(s, stream);
    storePosition();
    return r;
}

int ZORDiskFile::ungetc(int c) {
    if (!stream || std::ftell(stream) != pos) return -1;
    int r = std::ungetc(c, stream);
    storePosition();
    return r;
}

int ZORDiskFile::flush() {
    return stream ? std::fflush(stream) : 0;
}

bool ZORDiskFile::close() {
    if (!stream) return false;
    int r = std::fclose(stream);
    stream = nullptr;
    pos = start = -1;
    return r == 0;
}
