// Inside the core library: the registry object, the search-path step, and the line rules
// of tyr.ini shared by the registry and by the reads made while the heap is being
// installed (before any engine object can exist). A line source has
//   char* gets(char* buf, int size)  - one line or piece, line end dropped, null at the end
//   void rewind()
// and a sink has  void emit(const char* bytes, int n).
#pragma once
#include <zor/file.h>
#include <zor/registry.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace zor_ini {

constexpr int HeaderPiece = 120;  // 119 characters at a time while looking for a header
constexpr int SectionPiece = 512; // 511 characters at a time inside a section
constexpr int LineBuffer = 516;

// The name of a header line "[name]..." ends at the first "]" or at the end of the line.
// Case-insensitive comparison of n characters (the file's names ignore case).
inline bool SameText(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return true;
}

inline size_t HeaderNameLength(const char* line) {
    return std::strcspn(line + 1, "]");
}

inline bool HeaderIs(const char* line, const char* section) {
    size_t n = HeaderNameLength(line);
    return std::strlen(section) == n && SameText(line + 1, section, n);
}

// The key of an entry line is the text before its first "=" (the whole line without one).
// No blanks are trimmed.
inline bool KeyIs(const char* line, const char* key) {
    size_t n = std::strcspn(line, "=");
    return std::strlen(key) == n && SameText(line, key, n);
}

// Finds `key` in the first section named `section`. On success `value` points into
// `line` (LineBuffer bytes) at the entry's value ("" when there is none).
template <class Source>
bool FindValue(Source& src, const char* section, const char* key, char* line, const char*& value) {
    if (!section || !key) return false;
    src.rewind();
    for (;;) {
        if (!src.gets(line, HeaderPiece)) return false;
        if (line[0] == '[' && HeaderIs(line, section)) break;
    }
    while (src.gets(line, SectionPiece)) {
        if (line[0] == '[') return false;
        if (KeyIs(line, key)) {
            char* eq = std::strchr(line, '=');
            value = eq ? eq + 1 : line + std::strlen(line);
            return true;
        }
    }
    return false;
}

// Reads ZORMemFile-style lines from a C stream: at most size-1 bytes are consumed, the
// line end (one CR, then one LF, each if present) counting against that budget; the
// text is terminated before the line end. A longer line comes back in pieces.
struct StdioLines {
    std::FILE* f;
    void rewind() { std::rewind(f); }
    char* gets(char* buf, int size) {
        if (size <= 0) return nullptr;
        int c = std::fgetc(f);
        if (c == EOF) return nullptr;
        std::ungetc(c, f);
        int budget = size - 1, n = 0;
        while (budget > 0) {
            c = std::fgetc(f);
            if (c == EOF) break;
            --budget;
            if (c == '\n') break;
            if (c == '\r') {
                if (budget > 0) {
                    int next = std::fgetc(f);
                    if (next == '\n')
                        --budget;
                    else if (next != EOF)
                        std::ungetc(next, f);
                }
                break;
            }
            buf[n++] = char(c);
        }
        buf[n] = '\0';
        return buf;
    }
};

// Rewrites the whole file into `out` for WriteString(section, key, value):
//  - key and value, section and key present: the entry is replaced where it stood;
//  - key and value, section present without the key: the entry goes right after the header;
//  - otherwise: the entry whose key matches is dropped from the section (a null value
//    deletes), a missing section is appended after "\r\n\r\n", and a null key drops the
//    whole section.
// Headers read before the end of the target section are re-emitted as "[name]\r\n";
// every other line keeps its text and gets "\r\n".
template <class Source, class Sink>
void Rewrite(Source& src, Sink& out, const char* section, const char* key, const char* value) {
    char line[LineBuffer];
    const char* found = nullptr;
    // Whether the first section of that name holds the key.
    const bool keyFound = key && FindValue(src, section, key, line, found);

    auto emitLine = [&](const char* text) {
        out.emit(text, int(std::strlen(text)));
        out.emit("\r\n", 2);
    };
    auto emitHeader = [&](const char* name, size_t n) {
        out.emit("[", 1);
        out.emit(name, int(n));
        out.emit("]\r\n", 3);
    };
    auto emitEntry = [&]() {
        out.emit(key, int(std::strlen(key)));
        out.emit("=", 1);
        out.emit(value, int(std::strlen(value)));
        out.emit("\r\n", 2);
    };
    auto copyRest = [&]() {
        while (src.gets(line, SectionPiece))
            emitLine(line);
    };

    // Everything before the target header. The header itself is emitted below, unless
    // the whole section goes.
    src.rewind();
    bool atSection = false;
    char header[HeaderPiece];
    size_t headerLength = 0;
    while (src.gets(line, HeaderPiece)) {
        if (line[0] == '[') {
            if (HeaderIs(line, section)) {
                atSection = true;
                headerLength = HeaderNameLength(line);
                std::memcpy(header, line + 1, headerLength);
                break;
            }
            emitHeader(line + 1, HeaderNameLength(line));
        } else {
            emitLine(line);
        }
    }
    if (key) {
        if (atSection) {
            emitHeader(header, headerLength);
        } else { // a new section at the end
            out.emit("\r\n\r\n", 4);
            emitHeader(section, std::strlen(section));
        }
    }

    if (key && value && keyFound) {
        while (src.gets(line, SectionPiece)) {
            if (KeyIs(line, key)) break;
            emitLine(line);
        }
        emitEntry();
        copyRest();
        return;
    }
    if (key && value && atSection) {
        emitEntry();
        copyRest();
        return;
    }
    if (key) {
        while (src.gets(line, SectionPiece)) {
            if (line[0] == '[') {
                emitLine(line);
                break;
            }
            if (!KeyIs(line, key)) emitLine(line);
        }
        if (value) emitEntry();
        copyRest();
        return;
    }
    if (atSection) { // null key: the section goes
        while (src.gets(line, SectionPiece))
            if (line[0] == '[') {
                emitLine(line);
                break;
            }
        copyRest();
    }
}

} // namespace zor_ini

// A tyr.ini file held in memory; written back when destroyed after a write.
class ZORRegistryFile : public IZORRegistry {
  public:
    // Opens `file`: as given (or along the search path), then <ZOR>/ZOR/DATA/tyr.ini for
    // "tyr.ini", else creates it empty under the name tried last.
    explicit ZORRegistryFile(const char* file);
    ~ZORRegistryFile() override;

    float GetReal(const char* key, float def) override;
    int GetInt(const char* key, int def) override;
    unsigned GetString(const char* key, const char* def, char* buf, int len) override;
    int WriteReal(const char* key, float value) override;
    int WriteInt(const char* key, long value) override;
    int WriteString(const char* key, const char* value) override;
    int Remove(const char* key) override;
    HClass<ZORRegistrySection> GetSection(const char* section) override;
    float GetReal(const char* section, const char* key, float def) override;
    int GetInt(const char* section, const char* key, int def) override;
    unsigned GetString(const char* section, const char* key, const char* def, char* buf,
                       int len) override;
    int WriteReal(const char* section, const char* key, float value) override;
    int WriteInt(const char* section, const char* key, long value) override;
    int WriteString(const char* section, const char* key, const char* value) override;
    int Remove(const char* section, const char* key) override;

    // Writes the contents back now (as the destructor would); false when the file could
    // not be written whole. Afterwards the object is clean.
    bool writeBack();
    // The longest entry line ("key=value") a write accepts: the reader takes a line in
    // pieces of 511 bytes with its line end, so a longer one would not read back whole.
    static constexpr size_t MaxEntryLine = size_t(zor_ini::SectionPiece) - 1 - 2;

    ZORMemFile file;
    bool dirty = false;
    // The handle that reaches this object (sections hold it); created by GetSection when
    // the object has none, and then removed with the object.
    unsigned short self = ZORMemHandles::Null;
    bool ownsSelf = false;
};

namespace zor_core {
// The second place tyr.ini is looked for: <ZOR>/ZOR/DATA/tyr.ini, or "" when the ZOR
// environment variable is not set.
std::string FallbackIniPath();
// Length of `text` with its environment references expanded (no warnings printed).
size_t ExpandedLength(const char* text);
// Reads `append` (two-level) from tyr.ini and, when it is not empty, expands it into
// ZORSystem::AppendPath and sets AppendPathSet.
void LoadSearchPath();
// Expands a non-empty `append` value into ZORSystem::AppendPath and sets AppendPathSet;
// an empty value leaves the search path as it was.
void SetSearchPath(const char* value);
} // namespace zor_core
