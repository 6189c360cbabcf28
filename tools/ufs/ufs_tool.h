// What the ufs tool's commands share: the failure that ends a command with its one error
// line, image paths and stored names, and the image the command works on (opened, locked
// for an edit, checked and saved here, image.cpp). One file per command family:
// list_dump.cpp (list, dump), edit.cpp (create, rm, mkdir), add.cpp (the disk scan and
// add), extract.cpp; main.cpp reads the command line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <zor/ufs.h>

namespace ufs_tool {

// --- failures and terminal output (image.cpp) ---

struct Failure {
    std::string message;
};
// Ends the command: main prints "ufs: error: <message>" and returns 1.
[[noreturn]] void Fail(const std::string& message);
// "ufs: <message>" on standard error.
void Warn(const std::string& message);
bool StdoutIsTerminal();

extern bool verboseFlag;
extern bool inPlaceFlag;
// The image the command works on, and what a fatal engine report means for it: the
// recovery point in main turns the report into the tool's own last line.
extern std::string gImage;
extern const char* gFatalMeaning;

// --- image paths and stored names (names.cpp) ---

// "/" or "\" separated, from the root.
std::vector<std::string> SplitImagePath(const std::string& path);
std::string JoinImagePath(const std::vector<std::string>& parts, size_t n);
std::string BaseName(const std::string& path);

// A stored name is a single component that fits the record's name field.
constexpr size_t MaxName = size_t(ZORUFSEntry::MaxName);
// Folders may nest this deep below the root; the reader refuses deeper ones.
constexpr int MaxDepth = 256;
// Every position in an image is an unsigned 32-bit value (0xFFFFFFFF: not set).
constexpr uint64_t MaxImageBytes = 0xFFFFFFFFull;

// Why a name cannot be stored as it is, or "" when it can.
std::string NameProblem(const std::string& name);
void CheckStoredName(const std::string& name, const std::string& from);
// The library finds names ignoring the case of ASCII letters: two names that fold to
// the same text cannot both live in one folder.
std::string Folded(const std::string& name);
// A name read from an image is safe to create on disk: one plain component.
bool SafeDiskName(const char* name);

// --- the open image (image.cpp) ---

// A snapshot of one directory's children, taken from the tree.
struct Child {
    std::string name;
    unsigned char type; // 0 file, 1 directory, 2 parent link
    uint32_t size;
    uint32_t position;
};

ZORUFSLib& Lib();
std::vector<Child> ChildrenOfCurrent();

// What a path from the root names: nothing, a file entry, or a directory.
enum class Kind { None, File, Dir };
Kind Lookup(const std::string& path, Child* found = nullptr);
void CdOrFail(const std::string& folder);

// Opens the image for the command (locked when `writable`); `create` allows a new file.
void OpenImage(const std::string& image, bool writable, bool create = false);
void Save();

// Handles the engine can still hand out (the table holds at most 65,534).
size_t FreeHandles();

// Checks that an entry's stored bytes lie inside the image.
void CheckStored(const Child& c, const std::string& where);
// Reads an entry's stored bytes from the image in pieces and hands them on, so that big
// entries never have to fit in memory at once.
void StreamEntry(const Child& c, const std::string& where,
                 const std::function<void(const unsigned char*, size_t)>& sink);

// --- the commands ---

enum class LongNames { Refuse, Skip, Shorten };

void CmdCreate(const std::string& image, bool force);
void CmdList(const std::string& image, std::string folder, bool recursive, bool engine);
void CmdDump(const std::string& image, const std::string& path, bool page);
void CmdAdd(const std::string& image, const std::vector<std::string>& sources, std::string folder,
            const std::string& as, LongNames policy);
void CmdExtract(const std::string& image, const std::string& path, std::string out);
void CmdRm(const std::string& image, const std::vector<std::string>& paths);
void CmdMkdir(const std::string& image, const std::vector<std::string>& paths, bool parents);

} // namespace ufs_tool
