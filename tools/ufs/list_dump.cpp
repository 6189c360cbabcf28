// The reading commands: list (the tool's listing, or the engine's own) and dump (a hex
// dump of an entry, streamed from the image).
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <zor/platform.h>
#include <zor/ufs.h>
#include <zor/ufs_dump.h>

#include "ufs_tool.h"

namespace ufs_tool {

// Prints folder listings and hex dumps of an image opened read-only. Paths are first brought to
// the "/a/b" form and looked up, which also moves the library's current folder. A listing works
// from a snapshot of the children, so descending into subfolders cannot disturb the loop that is
// running.
void ListFolder(const std::string& path, bool recursive) {
    CdOrFail(path);
    std::vector<Child> kids = ChildrenOfCurrent();
    for (const Child& c : kids) {
        if (c.type == 2) continue;
        std::string full = (path == "/" ? "" : path) + "/" + c.name;
        if (c.type == 1)
            std::printf("%10s  %s/\n", "-", full.c_str());
        else
            std::printf("%10lu  %s\n", (unsigned long)c.size, full.c_str());
    }
    if (!recursive) return;
    // A second pass, so that a folder's own lines come out together before those of its
    // subfolders.
    for (const Child& c : kids) {
        if (c.type != 1) continue;
        std::string full = (path == "/" ? "" : path) + "/" + c.name;
        ListFolder(full, true);
    }
}

void CmdList(const std::string& image, std::string folder, bool recursive, bool engine) {
    OpenImage(image, false);
    folder = JoinImagePath(SplitImagePath(folder), size_t(-1));
    if (engine) {
        CdOrFail(folder);
        // Page only when a person is reading; otherwise every prompt is answered at once.
        if (!StdoutIsTerminal() || ::isatty(STDIN_FILENO) != 1)
            zor_platform::SetKeySource([] { return int(' '); });
        Lib().list();
        return;
    }
    ListFolder(folder, recursive);
    std::fflush(stdout);
}

void CmdDump(const std::string& image, const std::string& path, bool page) {
    OpenImage(image, false);
    Child c{};
    std::string norm = JoinImagePath(SplitImagePath(path), size_t(-1));
    if (Lookup(norm, &c) != Kind::File) Fail("'" + path + "': no such file entry in the image");
    // The paged branch does not go through StreamEntry, which makes this check itself.
    CheckStored(c, norm);
    if (page && StdoutIsTerminal() && ::isatty(STDIN_FILENO) == 1) {
        // The library's own dump, paged at the terminal.
        Lib().cd("/");
        // Lookup left the current folder at the entry's parent; from the root, the path without
        // its leading '/' names the entry.
        Lib().type(norm.c_str() + 1);
        return;
    }
    std::printf("Hex dump from entry: '%s'.\n", c.name.c_str());
    uint32_t offset = 0;
    std::vector<unsigned char> pending;
    // Pieces may end anywhere, so up to 15 bytes wait for the next one: of 20 bytes, 16 are
    // printed and 4 kept.
    auto emit = [&](const unsigned char* p, size_t n) {
        pending.insert(pending.end(), p, p + n);
        size_t i = 0;
        for (; i + 16 <= pending.size(); i += 16, offset += 16)
            std::fputs(zor_ufs_format::HexLine(offset, pending.data() + i, 16).c_str(), stdout);
        pending.erase(pending.begin(), pending.begin() + long(i));
    };
    StreamEntry(c, norm, emit);
    // The short last line; for 20 bytes it stands at offset 16.
    if (!pending.empty())
        std::fputs(
            zor_ufs_format::HexLine(offset, pending.data(), unsigned(pending.size())).c_str(),
            stdout);
    std::fflush(stdout);
}

} // namespace ufs_tool
