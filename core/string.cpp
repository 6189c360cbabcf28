// String: the exported members (editing, storing as source text, saving to a file) and
// the global counters.
#include <zor/file.h>
#include <zor/objects.h>

#include <cstdio>
#include <ostream>
#include <sstream>

#include "byte_order.h"

int String::memUse = 0;
char String::Fill = ' ';

namespace {

// Resizes the string's block to hold `length` characters and the terminator, keeping
// memUse exact. A null string gets a block; false if the heap refused.
bool Resize(unsigned short& text, int oldLength, int length) {
    unsigned bytes = unsigned(length) + 1;
    if (ZORMemHandles::IsValid(text))
        ZORMemHandles::ReallocPtr(text, bytes);
    else
        ZORMemHandles::MallocPtr(text, bytes);
    char* p = static_cast<char*>(ZORMemHandles::GetPtr(text));
    if (!p) {
        if (ZORMemHandles::IsValid(text)) ZORMemHandles::RemoveHandle(text);
        text = ZORMemHandles::Null;
        String::memUse -= oldLength;
        return false;
    }
    ZORMem::SetPtrData(p, "string");
    String::memUse += length - oldLength;
    return true;
}

char* Text(unsigned short text) {
    return static_cast<char*>(ZORMemHandles::GetPtr(text));
}

} // namespace

bool String::isEqual(const Obj& other) const {
    if (!other.isKindOf(3)) return false;
    const String* o = dynamic_cast<const String*>(&other);
    if (!o) return false;
    const char* a = c_str();
    const char* b = o->c_str();
    return std::strcmp(a ? a : "", b ? b : "") == 0;
}

bool String::isKindOf(int id) const {
    return id == 0 || id == 3;
}
int String::classId() const {
    return 3;
}
const char* String::className() const {
    return "String";
}

void String::printOn(std::ostream& s) const {
    if (const char* p = c_str()) s << p;
}

void String::storeOn(std::ostream& s, const char*) const {
    s << "( new String( \"";
    if (const unsigned char* p = reinterpret_cast<const unsigned char*>(c_str())) {
        for (; *p; ++p) {
            unsigned c = *p;
            switch (c) {
            case 7:
                s << "\\a";
                break;
            case 8:
                s << "\\b";
                break;
            case 9:
                s << "\\t";
                break;
            case 10:
                s << "\\n";
                break;
            case 12:
                s << "\\f";
                break;
            case 13:
                s << "\\r";
                break;
            case '"':
                s << "\\\"";
                break;
            case '\'':
                s << "\\'";
                break;
            case '?':
                s << "\\?";
                break;
            case '\\':
                s << "\\\\";
                break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%x", c);
                    s << hex;
                } else {
                    s << char(c);
                }
            }
        }
    }
    s << "\" ))->asNewHandle()";
}

// A 4-byte little-endian length (text length + 1) and the text with its terminator.
bool String::writeTo(ZORFile& f) const {
    const char* p = c_str();
    unsigned n = p ? unsigned(std::strlen(p)) + 1 : 1;
    unsigned char len[4];
    zor_bytes::Put32(len, n);
    if (f.write(len, 4, 1) != 1) return false;
    p = c_str(); // writing may have moved blocks
    return f.write(p ? p : "", int(n), 1) == 1;
}

// The layout of writeTo. The text read replaces this one only when it was read whole; a
// length the file cannot hold is refused.
bool String::readFrom(ZORFile& f) {
    unsigned char len[4];
    if (f.read(len, 4, 1) != 1) return false;
    unsigned n = zor_bytes::Get32(len);
    int64_t fileLength = f.length();
    if (n == 0 || n > 0x7FFFFFFFu || (fileLength >= 0 && int64_t(n) > fileLength)) return false;
    unsigned short fresh = ZORMemHandles::Null;
    ZORMemHandles::MallocPtr(fresh, n);
    char* p = Text(fresh);
    if (!p || f.read(p, int(n), 1) != 1) {
        if (ZORMemHandles::IsValid(fresh)) {
            ZORMemHandles::FreePtr(fresh);
            ZORMemHandles::RemoveHandle(fresh);
        }
        return false;
    }
    p = Text(fresh);
    p[n - 1] = '\0';
    unsigned used = unsigned(std::strlen(p)) + 1;
    if (used < n) ZORMemHandles::ReallocPtr(fresh, used); // keep the block strlen + 1
    if (!Text(fresh)) {
        ZORMemHandles::RemoveHandle(fresh);
        return false;
    }
    ZORMem::SetPtrData(Text(fresh), "string");
    memUse -= length() + 1;
    if (ZORMemHandles::IsValid(text)) {
        ZORMemHandles::FreePtr(text);
        ZORMemHandles::RemoveHandle(text);
    }
    text = fresh;
    memUse += int(used);
    return true;
}

String& String::cat(const String& s) {
    int a = length(), b = s.length();
    if (b == 0) return *this;
    if (!Resize(text, a, a + b)) return *this;
    char* p = Text(text);
    std::memmove(p + a, s.c_str(), size_t(b)); // s may be this string
    p[a + b] = '\0';
    return *this;
}

void String::cut(int pos, int n) {
    int len = length();
    if (len == 0 || pos > len) return;
    if (pos < 0) {
        n += pos;
        pos = 0;
    }
    if (n > len - pos) n = len - pos;
    if (n < 1) return;
    char* p = Text(text);
    std::memmove(p + pos, p + pos + n, size_t(len - pos - n) + 1);
    Resize(text, len, len - n);
}

void String::cutAll(char c) {
    int len = length();
    if (len == 0) return;
    char* p = Text(text);
    int out = 0;
    for (int i = 0; i < len; ++i)
        if (p[i] != c) p[out++] = p[i];
    if (out == len) return;
    p[out] = '\0';
    Resize(text, len, out);
}

int String::countAll(char c) {
    int len = length();
    const char* p = c_str();
    int n = 0;
    for (int i = 0; i < len; ++i)
        if (p[i] == c) ++n;
    return n;
}

// Inside the text s goes before the character at pos; beyond the end the text is padded
// with Fill up to pos; before the start the result is s, -pos Fill characters, the text.
void String::insert(int pos, const String& s) {
    if (s.text == text && ZORMemHandles::IsValid(text)) {
        // The insert resizes the own text, which s is: it works from a copy.
        String copy(s); // NOLINT(performance-unnecessary-copy-initialization)
        insert(pos, copy);
        return;
    }
    int len = length(), add = s.length();
    int gap = pos > len ? pos - len : pos < 0 ? -pos : 0;
    if (add == 0 && gap == 0) return;
    if (!Resize(text, len, len + gap + add)) return;
    char* p = Text(text);
    const char* q = s.c_str();
    if (pos >= len) {
        std::memset(p + len, Fill, size_t(gap));
        std::memcpy(p + len + gap, q, size_t(add));
    } else if (pos >= 0) {
        std::memmove(p + pos + add, p + pos, size_t(len - pos));
        std::memcpy(p + pos, q, size_t(add));
    } else {
        std::memmove(p + add + gap, p, size_t(len));
        std::memcpy(p, q, size_t(add));
        std::memset(p + add, Fill, size_t(gap));
    }
    p[len + gap + add] = '\0';
}

String& operator<<(String& s, const Obj& o) {
    std::ostringstream out;
    o.printOn(out);
    String text(out.str().c_str());
    return s.cat(text);
}

String& operator<<(String& s, const Obj* o) {
    if (!o) return s;
    return s << *o;
}
