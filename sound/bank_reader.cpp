// The compiled bank's record reader and encoder, and the sample file name rule.
#include "bank_reader.h"

#include <cstdio>
#include <cstring>

namespace zor_snd {

namespace {
// Converts bank records between stored bytes and ZORSoundEntry, with ReadBankEntry and
// EncodeBankEntry using the same fixed offsets. The Get and Put helpers build values with shifts,
// so the byte order of the machine does not matter. SampleFileName is separate and works on text
// alone.
uint32_t Get32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Get16(const unsigned char* p) {
    return uint16_t(p[0] | p[1] << 8);
}
void Put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
void Put16(unsigned char* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
} // namespace

int ReadBankCount(BankSource& in) {
    unsigned char b[4];
    if (in.read(b, 4) != 4) return -1;
    // Zero is a valid count. Stored bytes FF FF FF FF become -1 here and fail the range test.
    const int32_t n = int32_t(Get32(b));
    return n >= 0 && n <= MaxBankEntries ? n : -1;
}

bool ReadBankEntry(BankSource& in, ZORSoundEntry& e) {
    unsigned char b[StoredEntry];
    if (in.read(b, StoredEntry) != StoredEntry) return false;
    e.useCount = 0;
    std::memcpy(e.name, b, 16);
    e.name[15] = '\0'; // a damaged name still ends inside its field
    e.size = Get32(b + 16);
    e.loopPoint = int32_t(Get32(b + 20));
    e.loopLength = int32_t(Get32(b + 24));
    e.loopCount = Get16(b + 28);
    e.volume = Get16(b + 30);
    e.id = Get16(b + 32);
    e.sample = ZORMemHandles::Null;
    return true;
}

void EncodeBankEntry(const ZORSoundEntry& e, unsigned char out[StoredEntry]) {
    // Also clears the bytes after the id, so equal entries encode to equal records.
    std::memset(out, 0, StoredEntry);
    std::memcpy(out, e.name, strnlen(e.name, 15)); // zeros after the name
    Put32(out + 16, e.size);
    Put32(out + 20, uint32_t(e.loopPoint));
    Put32(out + 24, uint32_t(e.loopLength));
    Put16(out + 28, e.loopCount);
    Put16(out + 30, e.volume);
    Put16(out + 32, e.id);
}

void SampleFileName(const char* name, char* out, size_t size) {
    if (!out || size == 0) return;
    std::snprintf(out, size, "%s", name ? name : "");
    char* last = out;
    for (char* p = out; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') last = p + 1;
    // The search starts after the last separator, so a dot in a directory survives:
    // "A.B\SHOT.X.WAV" becomes "A.B\SHOT", then "A.B\SHOT.RAW".
    if (char* dot = std::strchr(last, '.')) *dot = '\0';
    const size_t len = std::strlen(out);
    std::snprintf(out + len, size - len, ".RAW");
}

} // namespace zor_snd
