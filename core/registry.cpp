// The configuration registry: ZORRegistryFile (tyr.ini held in a ZORMemFile, rewritten
// as a whole on every write and saved when destroyed) and ZORRegistrySection.
#include <zor/registry.h>
#include <zor/system.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "registry_internal.h"
#include "zor_platform.h"

namespace {

// The memory file as a line source and as a sink for the rewrite.
struct MemLines {
    ZORMemFile& f;
    // The source shares the file's own position, so every lookup moves it and has to start with a
    // rewind.
    void rewind() { f.pos = f.start; }
    char* gets(char* buf, int size) { return f.gets(buf, size); }
};

struct MemSink {
    ZORMemFile& f;
    void emit(const char* bytes, int n) {
        // Empty text is normal here, as for a blank line or an empty value, and adds nothing.
        if (n > 0) f.write(bytes, 1, n);
    }
};

bool IsTyrIni(const char* name) {
    // The length is tested first because SameText compares exactly seven characters and does not
    // stop at a terminator.
    return std::strlen(name) == 7 && zor_ini::SameText(name, "tyr.ini", 7);
}

// Folder for the rewrite's temporary file.
const char* TempFolder() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// The bounded copy of a value: at most `len` characters (no terminator when the value
// has `len` or more); the result is the smaller of the value's length and `len`.
unsigned CopyValue(const char* value, char* buf, int len) {
    if (!buf || len <= 0) return 0;
    // With len 4, "abcdef" gives "abcd" without a terminator and the result 4, while "ab" is
    // filled up with zeros and gives 2.
    std::strncpy(buf, value, size_t(len));
    size_t n = std::strlen(value);
    return unsigned(n < size_t(len) ? n : size_t(len));
}

} // namespace

std::string zor_core::FallbackIniPath() {
    const char* base = std::getenv("ZOR");
    return base ? std::string(base) + "/ZOR/DATA/tyr.ini" : std::string();
}

IZORRegistry::~IZORRegistry() {}

// Tries the given name, then the fallback for tyr.ini. `last` follows the attempts, so a file that
// has to be created goes to the fallback place when there is one.
ZORRegistryFile::ZORRegistryFile(const char* name) {
    if (!name) name = "";
    std::string last = name;
    bool ok = file.open(name, 1);
    if (!ok && IsTyrIni(name)) {
        std::string fallback = zor_core::FallbackIniPath();
        if (!fallback.empty()) {
            last = fallback;
            ok = file.open(last.c_str(), 1);
        }
    }
    // Mode 1 is outside the ranges for which close writes back, so a registry that was only read
    // is not marked for writing.
    if (!ok && file.open(last.c_str(), 7)) file.mode = 1;
}

ZORRegistryFile::~ZORRegistryFile() {
    if (dirty) {
        // The file is in a reading mode until now; mode 2 makes close write the contents to disk.
        file.mode = 2;
        file.close();
    }
    // Sections hold this handle and not a pointer. Only a handle made by GetSection is removed
    // here.
    if (ownsSelf) ZORMemHandles::RemoveAlias(self);
}

// --- reads ---

unsigned ZORRegistryFile::GetString(const char* section, const char* key, const char* def,
                                    char* buf, int len) {
    MemLines src{file};
    char line[zor_ini::LineBuffer];
    const char* value = nullptr;
    if (!zor_ini::FindValue(src, section, key, line, value)) value = def ? def : "";
    // The value points into the local line buffer, so it is copied out before returning.
    return CopyValue(value, buf, len);
}

int ZORRegistryFile::GetInt(const char* section, const char* key, int def) {
    MemLines src{file};
    char line[zor_ini::LineBuffer];
    const char* value = nullptr;
    // The default serves only a missing key. An entry without a number, such as "size=abc", yields
    // 0.
    return zor_ini::FindValue(src, section, key, line, value) ? std::atoi(value) : def;
}

float ZORRegistryFile::GetReal(const char* section, const char* key, float def) {
    MemLines src{file};
    char line[zor_ini::LineBuffer];
    const char* value = nullptr;
    return zor_ini::FindValue(src, section, key, line, value) ? float(std::atof(value)) : def;
}

// Two-level reads: [AppName] first; a missing or empty value there falls back to [System].
unsigned ZORRegistryFile::GetString(const char* key, const char* def, char* buf, int len) {
    // The empty default makes a missing key and an empty value both return 0, which leads on to
    // [System].
    unsigned n = GetString(ZORSystem::AppName, key, "", buf, len);
    return n ? n : GetString("System", key, def, buf, len);
}

int ZORRegistryFile::GetInt(const char* key, int def) {
    char text[81];
    // CopyValue leaves out the terminator when a value has 80 characters or more; this zero stands
    // behind the 80 it can fill.
    text[80] = '\0';
    // The test is on the text's length, not its number: "0" in the application's section returns 0
    // and does not fall back.
    if (GetString(ZORSystem::AppName, key, "", text, 80)) return std::atoi(text);
    return GetInt("System", key, def);
}

float ZORRegistryFile::GetReal(const char* key, float def) {
    char text[81];
    text[80] = '\0';
    if (GetString(ZORSystem::AppName, key, "", text, 80)) return float(std::atof(text));
    return GetReal("System", key, def);
}

// --- writes ---

// The whole file is rewritten into a temporary memory file (on a name made by mkstemp),
// whose contents then replace the registry's.
int ZORRegistryFile::WriteString(const char* section, const char* key, const char* value) {
    // Returns 1 once the contents in memory have changed; the disk is written later by writeBack
    // or the destructor. A null value deletes the key and a null key the whole section. The limit
    // is 509 characters, so a key of 9 leaves 499 for the value.
    if (!section || !file.isOpen()) return 0;
    // A value the reader could not return whole is refused.
    if (key && value && std::strlen(key) + 1 + std::strlen(value) > MaxEntryLine) return 0;
    std::string tmpName = zor_platform::MakeTempFile(TempFolder());
    if (tmpName.empty()) return 0;
    int result = 0;
    {
        ZORMemFile tmp;
        // tmp is never closed, so the new text stays in memory and the temporary file only lends
        // it a name, which keeps it open while empty.
        if (tmp.open(tmpName.c_str(), 2)) {
            MemLines src{file};
            MemSink out{tmp};
            // Source and sink must be different files, since a write drops everything behind its
            // position, including lines not yet read.
            zor_ini::Rewrite(src, out, section, key, value);
            // The old contents may go only now that Rewrite has read them all.
            file.data.setCapacity(0);
            file.pos = file.start = 0;
            tmp.pos = tmp.start;
            char chunk[512];
            int n;
            while ((n = tmp.read(chunk, 1, int(sizeof chunk))) > 0)
                file.write(chunk, 1, n);
            file.pos = file.start;
            dirty = true;
            result = 1;
        }
    }
    zor_platform::DeleteFile(tmpName.c_str());
    return result;
}

bool ZORRegistryFile::writeBack() {
    if (!dirty) return true;
    const char* path = file.name.c_str();
    if (!path || !*path) return false;
    // Through a new file renamed over the old one: another process reading the file (a
    // second game on the same tyr.ini) sees the old content or the new, never a part.
    std::string error;
    const bool ok = zor_platform::WriteWholeFile(zor_platform::ResolvePath(path), file.data.data(),
                                                 size_t(file.data.size()), error);
    if (ok) dirty = false;
    return ok;
}

int ZORRegistryFile::WriteInt(const char* section, const char* key, long value) {
    char text[32];
    std::snprintf(text, sizeof text, "%ld", value);
    return WriteString(section, key, text);
}

int ZORRegistryFile::WriteReal(const char* section, const char* key, float value) {
    char text[64];
    // Six decimals are kept, so 0.0000001 is stored as "0.000000" and reads back as 0.
    std::snprintf(text, sizeof text, "%f", double(value));
    return WriteString(section, key, text);
}

// The forms without a section write only to the application's section, although their reads also
// consult [System].
int ZORRegistryFile::WriteString(const char* key, const char* value) {
    return WriteString(ZORSystem::AppName, key, value);
}
int ZORRegistryFile::WriteInt(const char* key, long value) {
    return WriteInt(ZORSystem::AppName, key, value);
}
int ZORRegistryFile::WriteReal(const char* key, float value) {
    return WriteReal(ZORSystem::AppName, key, value);
}

// Removal deletes the key in its section (by writing a null value).
int ZORRegistryFile::Remove(const char* section, const char* key) {
    return WriteString(section, key, nullptr);
}
int ZORRegistryFile::Remove(const char* key) {
    // A later two-level read of the key can still find a value in [System].
    return WriteString(ZORSystem::AppName, key, nullptr);
}

HClass<ZORRegistrySection> ZORRegistryFile::GetSection(const char* section) {
    // The handle is made on the first call and shared by later sections, whereas each call builds
    // a new section object.
    if (self == ZORMemHandles::Null) {
        self = ZORMemHandles::CreateAlias(this);
        if (self == ZORMemHandles::Null) return HClass<ZORRegistrySection>();
        ownsSelf = true;
    }
    void* mem = ZORMEMTmp::Malloc(sizeof(ZORRegistrySection));
    if (!mem) return HClass<ZORRegistrySection>();
    return HClass<ZORRegistrySection>(::new (mem) ZORRegistrySection(section, self));
}

// --- ZORRegistrySection ---

ZORRegistrySection::ZORRegistrySection(const char* section, unsigned short reg)
    : name(section), registry(reg) {}

ZORRegistrySection::~ZORRegistrySection() {}

float ZORRegistrySection::GetReal(const char* key, float def) {
    IZORRegistry* r = registry.getPtr();
    // When the handle no longer leads to a registry, reads give the default and writes return 0.
    return r ? r->GetReal(name.c_str(), key, def) : def;
}
int ZORRegistrySection::GetInt(const char* key, int def) {
    IZORRegistry* r = registry.getPtr();
    return r ? r->GetInt(name.c_str(), key, def) : def;
}
unsigned ZORRegistrySection::GetString(const char* key, const char* def, char* buf, int len) {
    IZORRegistry* r = registry.getPtr();
    // The default goes through the same bounded copy as a stored value, so the rule about the
    // terminator holds either way.
    return r ? r->GetString(name.c_str(), key, def, buf, len) : CopyValue(def ? def : "", buf, len);
}
int ZORRegistrySection::WriteReal(const char* key, float value) {
    IZORRegistry* r = registry.getPtr();
    return r ? r->WriteReal(name.c_str(), key, value) : 0;
}
int ZORRegistrySection::WriteInt(const char* key, long value) {
    IZORRegistry* r = registry.getPtr();
    return r ? r->WriteInt(name.c_str(), key, value) : 0;
}
int ZORRegistrySection::WriteString(const char* key, const char* value) {
    IZORRegistry* r = registry.getPtr();
    return r ? r->WriteString(name.c_str(), key, value) : 0;
}
int ZORRegistrySection::Remove(const char* key) {
    IZORRegistry* r = registry.getPtr();
    return r ? r->Remove(name.c_str(), key) : 0;
}
