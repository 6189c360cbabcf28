// The platform layer's internal interface: the operating-system services the engine
// libraries, plug-ins and tools of this tree use, each with one implementation here. It is
// compiled into mem_kt7w and used from there by every library, so that its state (the
// replaceable clock, the debug-channel sink, the key source, the fatal-stop wait) exists
// once. What outside programs may use is the installed <zor/platform.h>, included here.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include <zor/export.h>
#include <zor/platform.h>

#include "output_file.h"

namespace zor_platform {

// --- the layer's mutable state: one object, one reset ---
struct PlatformState {
    uint64_t (*clock)() = nullptr;             // replacement clock, or null
    void (*debugSink)(const char*) = nullptr;  // replacement debug channel, or null
    int (*keySource)() = nullptr;              // replacement key read, or null
    uint32_t fatalStopWaitMilliseconds = 5000; // the fatal stop's wait
    std::string libraryError;                  // why the last LoadLibrary failed
    bool libraryErrorFound = false;            // ... for a file that exists
};
ZOR_MEM_API PlatformState& State();
// Back to the defaults: real clock, default debug channel and key read, five-second wait.
ZOR_MEM_API void ResetState();

// Lets `milliseconds` pass on the platform clock, calling `step` (when not null) at the
// start and after every short sleep. A replaced clock that runs ahead of the real one is
// followed without sleeping, so a fast test clock ends the wait at once; one that stands
// still or runs slower (a virtual clock stepped elsewhere) is outlasted by the real clock,
// so the wait neither spins nor lasts longer than its length in real time.
ZOR_MEM_API void Wait(uint32_t milliseconds, void (*step)());

// --- debugger breakpoint ---
ZOR_MEM_API void Breakpoint();

// --- memory statistics: free 4 KiB pages (available memory / 4096) ---
ZOR_MEM_API uint64_t FreePages();

// --- files: "\\" and "/" both separate; the exact name is tried first, then a
// case-insensitive match of each path component ---
ZOR_MEM_API std::string NativePath(const char* path);  // "\\" -> "/"
ZOR_MEM_API std::string ResolvePath(const char* path); // existing match, or NativePath
ZOR_MEM_API FILE* OpenFile(const char* path, const char* mode);
ZOR_MEM_API bool FileExists(const char* path);
ZOR_MEM_API long FileLength(FILE* f);
// Reads up to `size` bytes at `offset` of the file under `f` in one call, leaving the
// stream's position and buffer alone (writes still buffered in `f` are not seen: flush
// first). Returns the bytes read, -1 on an error.
ZOR_MEM_API long ReadAt(FILE* f, void* buffer, unsigned long size, unsigned long offset);
ZOR_MEM_API bool Truncate(FILE* f, long size);
ZOR_MEM_API bool MakeDir(const char* path);
ZOR_MEM_API bool ChangeDir(const char* path);
ZOR_MEM_API bool RemoveDir(const char* path);
ZOR_MEM_API bool DeleteFile(const char* path);
ZOR_MEM_API bool IsDirectory(const char* path);
struct DirEntry {
    std::string name;
    bool isDirectory;
};
// Entries of a folder without "." and ".."; false if it cannot be read.
ZOR_MEM_API bool ListDir(const char* path, std::vector<DirEntry>& out);
// What stat() tells about a path (symbolic links followed): kind, size, and the
// device and inode that identify a folder reached through different names.
struct FileStat {
    bool isDirectory = false;
    bool isRegular = false;
    uint64_t size = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t modified = 0; // last change of the contents, nanoseconds since 1970
};
// False when the path does not exist (as given, or matched ignoring case).
ZOR_MEM_API bool StatPath(const char* path, FileStat& out);
// The same for `path` exactly as given, and only when it opens for reading.
ZOR_MEM_API bool StatReadable(const char* path, FileStat& out);
// The path that names the regular file open in `f` (links resolved) when `f` was opened
// for reading and writing and the name still leads to it; "" otherwise.
ZOR_MEM_API std::string WritablePathOf(FILE* f);
// Makes room on the device for the file open in `f` to grow to `length` bytes (nothing
// happens when it is as long already, or the file system cannot reserve). False with
// `error` set ("reserving N bytes: <reason>") and the old length kept when there is no room.
ZOR_MEM_API bool ReserveRoom(FILE* f, uint64_t length, std::string& error);

// --- terminals: true when the stream is connected to one ---
ZOR_MEM_API bool IsTerminal(FILE* f);

// --- crash-safe output (a new file beside the target, renamed over it): output_file.h ---

// --- plug-in libraries: a bare name is searched in the executable's folder, the current
// folder, the engine's plug-in folder, then ZOR_PLUGIN_PATH ---
ZOR_MEM_API void* LoadLibrary(const char* name);
ZOR_MEM_API void* GetProcAddress(void* library, const char* symbol);
ZOR_MEM_API void FreeLibrary(void* library);
// The loader's text for why the last LoadLibrary failed ("" when it did not).
ZOR_MEM_API std::string LibraryError();

// --- built-in plug-ins: for a build without dlopen (the browser) or a static build, a
// plug-in linked into the program registers its exported names under the file name the
// engine looks up ("MCGAKT7W.DRV", matched ignoring case). LoadLibrary of that bare name
// then gives the built-in one before any file, GetProcAddress finds its names in the list
// given, and FreeLibrary leaves it registered. ---
struct BuiltinSymbol {
    const char* name;
    void* address;
};
// `symbols` (`count` of them) must live as long as the program; registering a name again
// replaces the earlier list. False when the name is empty or the table of 64 is full.
ZOR_MEM_API bool RegisterBuiltinPlugin(const char* fileName, const BuiltinSymbol* symbols,
                                       size_t count);
// True when a plug-in of that bare file name is built in (matched ignoring case).
ZOR_MEM_API bool IsBuiltinPlugin(const char* fileName);
// A plug-in's source registers itself while the program starts with a static object:
//   const zor_platform::BuiltinPlugin kRegistered("MCGAKT7W.DRV", kSymbols, 2);
struct BuiltinPlugin {
    BuiltinPlugin(const char* fileName, const BuiltinSymbol* symbols, size_t count) {
        RegisterBuiltinPlugin(fileName, symbols, count);
    }
};

// --- binding a plug-in: the one place where a file name becomes a loaded table ---
// A plug-in exports a function `entry` (C linkage, no arguments) returning a pointer to
// its table, whose first member is the table's version (uint32_t). A plug-in that exports
// no such function is bound through its exported names (PluginSymbol) where its kind
// allows that.
struct BoundPlugin {
    void* library = nullptr;     // FreeLibrary when done
    const void* table = nullptr; // the plug-in's table; null when it exports none
};
enum class PluginBinding {
    Table,        // bound through its table, of the version asked for
    Names,        // loaded, exports no table: bind its names with PluginSymbol
    NotLoaded,    // not found or not loadable (LibraryError says why)
    NoTable,      // its entry returned no table (refused, library freed)
    WrongVersion, // its table is of another version (refused, library freed)
};
// Loads `name` (as LoadLibrary) and binds its table. On a refusal `why` receives a line of
// text naming the file and the reason, which also goes to the debug channel.
ZOR_MEM_API PluginBinding BindPlugin(const char* name, const char* entry, uint32_t version,
                                     BoundPlugin& out, std::string& why);
// An exported name of a bound plug-in, null when it has none.
ZOR_MEM_API void* PluginSymbol(const BoundPlugin& plugin, const char* symbol);

// --- messages: every message the engine prints goes through Report, to standard output
// (flushed at once, as the engine always did) or to the debug channel ---
enum class Channel { Console, Debug };
ZOR_MEM_API void Report(Channel channel, const char* text);
inline void Report(Channel channel, const std::string& text) {
    Report(channel, text.c_str());
}
// printf-style formatting of one message.
ZOR_MEM_API void ReportF(Channel channel, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// --- temporary files (mkstemp): creates an empty file, returns its name ("" on failure) ---
ZOR_MEM_API std::string MakeTempFile(const char* directory);

} // namespace zor_platform
