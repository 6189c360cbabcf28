// Arbitrary bytes as a tyr.ini file: reads and a write through the registry must not
// fail, the value written must read back, and the reader used while the heap is being
// installed (plain C stream) must agree with the registry's memory-file reader.
//
// Input: three length bytes, then the section, key and value of the write (made valid
// for a round trip: no line ends, no "=" in the key, no "]" in the section), then the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <zor/zor.h>

#include "registry_internal.h"

namespace {

std::string folder;
std::string iniPath;

std::string Take(const uint8_t*& data, size_t& size, size_t n, const char* forbidden, char fill) {
    if (n > size) n = size;
    std::string s(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    for (char& c : s)
        if (c == '\0' || std::strchr(forbidden, c)) c = fill;
    return s;
}

// The value of `key` in `section` as the load-time reader sees it, or "\x01" if absent.
std::string StdioRead(const char* section, const char* key) {
    std::FILE* f = std::fopen(iniPath.c_str(), "rb");
    if (!f) std::abort();
    zor_ini::StdioLines src{f};
    char line[zor_ini::LineBuffer];
    const char* value = nullptr;
    std::string result = zor_ini::FindValue(src, section, key, line, value) ? value : "\x01";
    std::fclose(f);
    return result;
}

std::string RegistryRead(const char* section, const char* key) {
    char buf[600];
    unsigned n = ZORSystem::GetRegistryString(section, key, "\x01", buf, 599, iniPath.c_str());
    if (n > 599) std::abort();
    buf[n] = '\0';
    return buf;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/zorfuzz-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    folder = tmpl;
    iniPath = folder + "/tyr.ini";
    setenv("TMPDIR", folder.c_str(), 1);
    std::atexit([] {
        std::remove(iniPath.c_str());
        rmdir(folder.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    size_t sectionLen = data[0] % 40, keyLen = data[1] % 40 + 1, valueLen = data[2] % 200;
    data += 3;
    size -= 3;
    std::string section = Take(data, size, sectionLen, "]\r\n", 's');
    std::string key = Take(data, size, keyLen, "=\r\n", 'k');
    std::string value = Take(data, size, valueLen, "\r\n", 'v');
    if (key.empty()) key = "k";
    if (key[0] == '[') key[0] = 'k';
    const std::string file(reinterpret_cast<const char*>(data), size);

    std::FILE* f = std::fopen(iniPath.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);

    // Both readers agree on the original bytes.
    if (StdioRead(section.c_str(), key.c_str()) != RegistryRead(section.c_str(), key.c_str()))
        std::abort();
    ZORSystem::GetRegistryInt(section.c_str(), key.c_str(), 0, iniPath.c_str());

    // A write reads back, from the memory copy and from the file written back.
    HClass<IZORRegistry> h = ZORSystem::GetRegistry(iniPath.c_str());
    IZORRegistry* r = h.getPtr();
    if (!r) std::abort();
    if (r->WriteString(section.c_str(), key.c_str(), value.c_str()) != 1) std::abort();
    char buf[600];
    unsigned n = r->GetString(section.c_str(), key.c_str(), "\x01", buf, 599);
    if (n != value.size() || std::memcmp(buf, value.data(), n) != 0) std::abort();
    ZORMemHandles::SetPtr(h.h, nullptr);
    delete r;
    ZORMemHandles::RemoveHandle(h.h);
    if (RegistryRead(section.c_str(), key.c_str()) != value) std::abort();
    if (StdioRead(section.c_str(), key.c_str()) != value) std::abort();

    // Deleting the key leaves it absent from its section.
    ZORSystem::WriteRegistryString(section.c_str(), key.c_str(), nullptr, iniPath.c_str());
    if (RegistryRead(section.c_str(), key.c_str()) != "\x01") std::abort();
    return 0;
}
