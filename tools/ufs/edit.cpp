// The commands that make or change an image's folders: create, rm and mkdir. Every check
// is made before the tree changes; the save then writes the whole image or nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <zor/ufs.h>

#include "ufs_tool.h"

namespace ufs_tool {

void CmdCreate(const std::string& image, bool force) {
    struct stat st;
    if (::stat(image.c_str(), &st) == 0) {
        if (!force) Fail("'" + image + "': already exists (use --force to replace it)");
        if (S_ISDIR(st.st_mode)) Fail("'" + image + "': is a folder");
        if (::unlink(image.c_str()) != 0) Fail("'" + image + "': " + std::strerror(errno));
    }
    OpenImage(image, true, true);
    Save();
    if (StdoutIsTerminal()) std::printf("Created empty image '%s'.\n", image.c_str());
}

// Paths are handled in order against the tree as already changed, so naming an entry twice, or a
// folder and then something inside it, fails at the second path. Save comes after the loop, so
// such a failure leaves the image file unwritten.
void CmdRm(const std::string& image, const std::vector<std::string>& paths) {
    OpenImage(image, true);
    for (const std::string& p : paths) {
        std::vector<std::string> parts = SplitImagePath(p);
        if (parts.empty()) Fail("'" + p + "': the root cannot be deleted");
        Child c{};
        std::string norm = JoinImagePath(parts, parts.size());
        if (Lookup(norm, &c) == Kind::None)
            Fail("'" + p + "': no such entry or folder in the image");
        // The parent's path; the subtraction cannot wrap because an empty path was refused above.
        std::string dir = JoinImagePath(parts, parts.size() - 1);
        CdOrFail(dir);
        // Deletes from the current directory, so CdOrFail must come first; the name is the one
        // Lookup filled in, not the text given.
        Lib().del(c.name.c_str(), nullptr);
    }
    Save();
}

// Names and depth are checked for all paths before the image is opened. With `parents`, existing
// folders are accepted and missing ones are made on the way down: for a/b/c where only a exists,
// the loop passes a, makes b inside a, then c inside a/b.
void CmdMkdir(const std::string& image, const std::vector<std::string>& paths, bool parents) {
    for (const std::string& p : paths) {
        std::vector<std::string> parts = SplitImagePath(p);
        for (const std::string& part : parts)
            CheckStoredName(part, p);
        if (parts.size() > size_t(MaxDepth))
            Fail("'" + p + "': folders nested deeper than " + std::to_string(MaxDepth) +
                 " levels in an image cannot be read back");
    }
    OpenImage(image, true);
    for (const std::string& p : paths) {
        std::vector<std::string> parts = SplitImagePath(p);
        if (parts.empty()) {
            if (parents) continue;
            Fail("'/': already exists");
        }
        for (size_t i = 0; i < parts.size(); ++i) {
            std::string upTo = JoinImagePath(parts, i + 1);
            // Looked up afresh each time, so a folder made for an earlier path counts: "a"
            // followed by "a/b" works without -p.
            Kind k = Lookup(upTo);
            bool last = i + 1 == parts.size();
            if (k == Kind::Dir) {
                if (last && !parents) Fail("'" + upTo + "': already exists");
                continue;
            }
            if (k == Kind::File) Fail("'" + upTo + "': is a file entry");
            if (!last && !parents)
                Fail("'" + JoinImagePath(parts, i + 1) + "': no such folder (use -p)");
            CdOrFail(JoinImagePath(parts, i));
            Lib().mkdir(parts[i].c_str());
        }
    }
    Save();
}

} // namespace ufs_tool
