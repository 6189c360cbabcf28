// One line of an entry's hex dump as ZORUFSLib::type prints it, for tools that show
// entries the same way. Header-only: the library and each tool compile the same text.
#pragma once
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zor_ufs_format {

// One dump line for up to 16 bytes at `offset` within the entry, ending in "\n".
inline std::string HexLine(uint32_t offset, const unsigned char* bytes, unsigned count) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X ", unsigned(offset));
    std::string out(buf);
    for (unsigned i = 0; i < 16; ++i) {
        if (i < count) {
            if (i % 8 == 0) out += ' ';
            std::snprintf(buf, sizeof buf, "%02x ", unsigned(bytes[i]));
            out += buf;
        } else {
            out += "   ";
            if (i % 8 == 0) out += ' ';
        }
    }
    out += ' ';
    for (unsigned i = 0; i < count && i < 16; ++i) {
        unsigned char c = bytes[i];
        // The C locale's printable characters: 0x20 to 0x7E.
        out += (c >= 0x20 && c < 0x7F) ? char(c) : '.';
    }
    out += '\n';
    return out;
}

} // namespace zor_ufs_format
