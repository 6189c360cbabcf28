// Plug-in libraries (dlopen, and the plug-ins built into the program) and the unbuffered
// key read.
#include "zor_platform.h"

#include <dlfcn.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zor_platform {

namespace {
// Opens plug-in libraries through the dynamic loader and reads single keys from standard input.
// LoadLibrary turns a name into candidate paths, partly with the two folder helpers, and hands
// each one to Open until a library loads. Open records failures in the shared PlatformState, where
// LibraryError finds them. GetKey asks that same state for a replacement source before it touches
// the terminal.
std::string ExecutableFolder() {
    char buf[PATH_MAX];
    // readlink writes no terminating zero, so one byte of the buffer is held back for it.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    buf[n] = '\0';
    std::string p(buf);
    return p.substr(0, p.rfind('/'));
}

// The folder holding mem_kt7w itself: installed plug-ins live beside the libraries.
std::string EngineFolder() {
#ifdef __EMSCRIPTEN__
    return std::string(); // linked into the program: no folder of its own
#else
    Dl_info info;
    if (!::dladdr(reinterpret_cast<void*>(&ExecutableFolder), &info) || !info.dli_fname)
        return std::string();
    std::string p(info.dli_fname);
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash);
#endif
}

// The built-in plug-ins; a handle to one is the address of its entry.
struct Builtin {
    std::string name;
    const BuiltinSymbol* symbols = nullptr;
    size_t count = 0;
};
constexpr size_t kMaxBuiltins = 64;
// Built on first use: plug-ins register from their static objects, in any order with
// this file's own.
struct BuiltinList {
    Builtin entries[kMaxBuiltins];
    size_t count = 0;
};
BuiltinList& Builtins() {
    static BuiltinList list;
    return list;
}

Builtin* BuiltinOf(void* handle) {
    BuiltinList& l = Builtins();
    for (size_t i = 0; i < l.count; ++i)
        if (handle == &l.entries[i]) return &l.entries[i];
    return nullptr;
}

Builtin* BuiltinNamed(const std::string& name) {
    BuiltinList& l = Builtins();
    for (size_t i = 0; i < l.count; ++i)
        if (::strcasecmp(l.entries[i].name.c_str(), name.c_str()) == 0) return &l.entries[i];
    return nullptr;
}

// Keeps the loader's text of the most telling failure of the last LoadLibrary: a file
// that exists but does not load beats the folders where it is absent.
void* Open(const std::string& full) {
#ifdef __EMSCRIPTEN__
    // The browser build loads no code from files: its plug-ins are the built-in ones.
    PlatformState& st = State();
    if (st.libraryError.empty())
        st.libraryError = full + ": plug-ins are not loaded from files here, and none of that "
                                 "name is built in";
    return nullptr;
#else
    void* h = ::dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = ::dlerror();
        const bool exists = FileExists(full.c_str());
        PlatformState& st = State();
        if (st.libraryError.empty() || (exists && !st.libraryErrorFound)) {
            st.libraryError = e ? e : "";
            st.libraryErrorFound = exists;
        }
    }
    return h;
#endif
}

void* TryOpen(const std::string& dir, const std::string& name) {
    // An empty folder would turn the name into a path at the root, "/name".
    if (dir.empty()) return nullptr;
    return Open(ResolvePath((dir + "/" + name).c_str()));
}
} // namespace

void* LoadLibrary(const char* name) {
    State().libraryError.clear();
    State().libraryErrorFound = false;
    if (!name || !*name) return nullptr;
    std::string n = NativePath(name);
    if (n.find('/') != std::string::npos) return Open(ResolvePath(n.c_str()));
    if (Builtin* b = BuiltinNamed(n)) return b;
    if (void* h = TryOpen(ExecutableFolder(), n)) return h;
    if (void* h = TryOpen(".", n)) return h;
    if (void* h = TryOpen(EngineFolder(), n)) return h;
    if (const char* extra = std::getenv("ZOR_PLUGIN_PATH")) {
        std::string list(extra);
        size_t i = 0;
        while (i <= list.size()) {
            size_t j = list.find(':', i);
            if (j == std::string::npos) j = list.size();
            if (void* h = TryOpen(list.substr(i, j - i), n)) return h;
            i = j + 1;
        }
    }
    return nullptr;
}

void* GetProcAddress(void* library, const char* symbol) {
    if (!library || !symbol) return nullptr;
    if (Builtin* b = BuiltinOf(library)) {
        for (size_t i = 0; i < b->count; ++i)
            if (b->symbols[i].name && std::strcmp(b->symbols[i].name, symbol) == 0)
                return b->symbols[i].address;
        return nullptr;
    }
#ifdef __EMSCRIPTEN__
    return nullptr;
#else
    return ::dlsym(library, symbol);
#endif
}

void FreeLibrary(void* library) {
#ifndef __EMSCRIPTEN__
    if (library && !BuiltinOf(library)) ::dlclose(library);
#else
    (void)library;
#endif
}

bool RegisterBuiltinPlugin(const char* fileName, const BuiltinSymbol* symbols, size_t count) {
    if (!fileName || !*fileName) return false;
    Builtin* b = BuiltinNamed(fileName);
    if (!b) {
        BuiltinList& l = Builtins();
        if (l.count == kMaxBuiltins) return false;
        b = &l.entries[l.count++];
        b->name = fileName;
    }
    b->symbols = symbols;
    b->count = symbols ? count : 0;
    return true;
}

bool IsBuiltinPlugin(const char* fileName) {
    return fileName && *fileName && BuiltinNamed(fileName) != nullptr;
}

std::string LibraryError() {
    return State().libraryError;
}

int GetKey() {
    if (State().keySource) return State().keySource();
    if (!::isatty(STDIN_FILENO)) return std::getchar();
    termios old;
    if (::tcgetattr(STDIN_FILENO, &old) != 0) return std::getchar();
    termios raw = old;
    // Without ICANON a read returns after one byte instead of waiting for a whole line.
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    unsigned char c = 0;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
    // The unsigned byte keeps keys above 127 positive, so -1 can only mean a failed read or end of
    // input.
    return n == 1 ? int(c) : -1;
}

void SetKeySource(int (*source)()) {
    State().keySource = source;
}

} // namespace zor_platform
