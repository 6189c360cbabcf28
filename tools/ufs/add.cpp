// Adding: the disk tree is scanned and checked (names, depth, sizes, the engine's handles
// and the 4 GiB an image can address) before the image is touched, then stored and saved.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <zor/ufs.h>

#include "progress.h"
#include "ufs_tool.h"

namespace ufs_tool {

namespace {

using zor_tools::Progress;

uint64_t StoredBytes(const ZORUFSDir* dir, bool root = true);

struct DiskNode {
    std::string path, name;
    bool isDir = false;
    uint64_t size = 0;
    std::vector<DiskNode> children;
};

// The first `room` bytes of `text`, not cutting a UTF-8 sequence in two.
std::string CutBytes(const std::string& text, size_t room) {
    if (text.size() <= room) return text;
    size_t n = room;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return text.substr(0, n);
}

// A stored name for `name` that fits and is not in `taken` (folded): the start of the
// name, "~" and a number, and an extension of up to four bytes.
std::string ShortName(const std::string& name, const std::set<std::string>& taken) {
    std::string clean = name;
    for (char& c : clean)
        if (c == '/' || c == '\\') c = '_';
    std::string ext;
    size_t dot = clean.rfind('.');
    if (dot != std::string::npos && dot > 0 && clean.size() - dot <= 5) ext = clean.substr(dot);
    std::string base = ext.empty() ? clean : clean.substr(0, dot);
    for (unsigned n = 1;; ++n) {
        std::string suffix = "~" + std::to_string(n);
        size_t room = MaxName - ext.size() - suffix.size();
        std::string candidate = CutBytes(base, room);
        candidate += suffix;
        candidate += ext;
        if (!taken.count(Folded(candidate))) return candidate;
    }
}

struct DiskScan {
    LongNames policy = LongNames::Refuse;
    size_t files = 0, folders = 0;
    uint64_t bytes = 0;
    std::vector<std::pair<uint64_t, uint64_t>> ancestors;

    // Gives every node of one folder its stored name: names that fit are kept (the first
    // of names equal but for case), the others are refused, skipped or shortened to a
    // name unique in the folder, each listed on standard error. `taken` holds the folded
    // names already in the image folder that a shortened name must not replace.
    void nameChildren(std::vector<DiskNode>& kids, std::set<std::string> taken, bool keepExisting) {
        std::set<std::string> mine;
        std::vector<bool> fits(kids.size());
        for (size_t i = 0; i < kids.size(); ++i) {
            fits[i] = NameProblem(kids[i].name).empty();
            if (!fits[i]) continue;
            std::string f = Folded(kids[i].name);
            if (mine.count(f)) {
                fits[i] = false;
                if (policy == LongNames::Refuse) {
                    std::string other;
                    for (size_t j = 0; j < i; ++j)
                        if (Folded(kids[j].name) == f) other = kids[j].path;
                    Fail("'" + other + "' and '" + kids[i].path +
                         "': names that differ only in case cannot both be stored in one "
                         "folder of an image (--long-names shorten stores the second under a "
                         "unique name, --long-names skip leaves it out)");
                }
                continue;
            }
            mine.insert(f);
        }
        if (!keepExisting) taken.clear();
        taken.insert(mine.begin(), mine.end());
        std::vector<DiskNode> kept;
        for (size_t i = 0; i < kids.size(); ++i) {
            DiskNode& k = kids[i];
            if (!fits[i]) {
                std::string problem = NameProblem(k.name);
                if (problem.empty()) problem = "differs only in case from another name";
                if (policy == LongNames::Refuse) CheckStoredName(k.name, k.path);
                if (policy == LongNames::Skip) {
                    Warn("skipped '" + k.path + "': its name " + problem);
                    uncount(k);
                    continue;
                }
                std::string stored = ShortName(k.name, taken);
                taken.insert(Folded(stored));
                Warn("'" + k.path + "' stored as '" + stored + "'");
                k.name = stored;
            }
            kept.push_back(std::move(k));
        }
        kids = std::move(kept);
    }

    void uncount(const DiskNode& n) {
        if (!n.isDir) {
            --files;
            bytes -= n.size;
            return;
        }
        --folders;
        for (const DiskNode& c : n.children)
            uncount(c);
    }

    // Scans `path`; false when it is to be skipped (a broken link, a folder containing
    // itself). `depth` is the level the node would have in the image.
    bool scan(const std::string& path, const std::string& name, int depth, DiskNode& out) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            struct stat link;
            if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
                Warn("skipped '" + path + "': a symbolic link that leads nowhere");
                return false;
            }
            Fail("'" + path + "': no such file or folder");
        }
        out = DiskNode{path, name, S_ISDIR(st.st_mode), 0, {}};
        if (!out.isDir) {
            if (!S_ISREG(st.st_mode)) Fail("'" + path + "': not a plain file or a folder");
            if (uint64_t(st.st_size) > 0xFFFFFFFFull)
                Fail("'" + path + "': too big for an image entry (4 GiB - 1 bytes at most)");
            out.size = uint64_t(st.st_size);
            ++files;
            bytes += out.size;
            return true;
        }
        if (depth > MaxDepth)
            Fail("'" + path + "': folders nested deeper than " + std::to_string(MaxDepth) +
                 " levels in an image cannot be read back");
        std::pair<uint64_t, uint64_t> id{uint64_t(st.st_dev), uint64_t(st.st_ino)};
        if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) {
            Warn("skipped '" + path + "': it leads back to a folder that contains it");
            return false;
        }
        ++folders;
        ancestors.push_back(id);
        std::vector<std::string> names;
        DIR* d = ::opendir(path.c_str());
        if (!d) Fail("'" + path + "': cannot be read: " + std::strerror(errno));
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        ::closedir(d);
        // Name order, so that the same folder always gives the same image.
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            DiskNode child;
            std::string childPath = path;
            childPath += '/';
            childPath += n;
            if (scan(childPath, n, depth + 1, child)) out.children.push_back(std::move(child));
        }
        nameChildren(out.children, {}, false);
        ancestors.pop_back();
        return true;
    }
};

// What the tree below `dir` takes in an image as the save lays it out: the tables and
// the data, without the gaps an image written elsewhere may have.
uint64_t StoredBytes(const ZORUFSDir* dir, bool root) {
    if (!dir) return 0;
    uint64_t n = (root ? 4 : 0) + dir->size;
    for (int i = 0; i < dir->count(); ++i) {
        const ZORUFSEntry* e = dir->child(i).getPtr();
        if (!e) continue;
        if (e->type == ZORUFSEntry::File) n += e->size;
        if (e->type == ZORUFSEntry::Directory)
            n += StoredBytes(static_cast<const ZORUFSDir*>(e), false);
    }
    return n;
}

// Stores scanned nodes in the current directory of the library, moving down into each
// new folder and back.
void AddNodes(const std::vector<DiskNode>& nodes, Progress& bar) {
    for (const DiskNode& n : nodes) {
        if (!n.isDir) {
            if (!Lib().addFromDisk(n.path.c_str(), n.name.c_str()))
                Fail("'" + n.path + "': cannot be read: " + std::strerror(errno));
            bar.step();
            continue;
        }
        HClass<ZORUFSDir> outer = Lib().current;
        Lib().mkdir(n.name.c_str());
        Lib().cd(n.name.c_str());
        if (Lib().current == outer) Fail("'" + n.path + "': the folder could not be made");
        AddNodes(n.children, bar);
        Lib().current = outer;
    }
}

} // namespace

void CmdAdd(const std::string& image, const std::vector<std::string>& sources, std::string folder,
            const std::string& as, LongNames policy) {
    if (!as.empty() && sources.size() != 1) Fail("--as needs exactly one source");
    if (!as.empty()) CheckStoredName(as, sources[0]);
    folder = JoinImagePath(SplitImagePath(folder), size_t(-1));
    const int base = int(SplitImagePath(folder).size());
    DiskScan scan;
    scan.policy = policy;
    std::vector<DiskNode> nodes;
    for (const std::string& s : sources) {
        DiskNode n;
        if (scan.scan(s, as.empty() ? BaseName(s) : as, base + 1, n)) nodes.push_back(n);
    }
    OpenImage(image, true);
    CdOrFail(folder);
    // Names already in the folder may be replaced on purpose, but never by a shortened one.
    std::set<std::string> existing;
    for (const Child& c : ChildrenOfCurrent())
        existing.insert(Folded(c.name));
    scan.nameChildren(nodes, existing, true);

    // Limits, checked before anything changes.
    const size_t handles = 2 * scan.files + 3 * scan.folders + 16;
    if (handles > FreeHandles())
        Fail("this add needs " + std::to_string(handles) + " engine handles and " +
             std::to_string(FreeHandles()) +
             " are free (65,534 in all: about 2 per file and 3 per folder added, 1 per file "
             "and 3 per folder already in the image); add fewer files at once");
    const uint64_t grown = StoredBytes(Lib().root.getPtr()) + scan.bytes +
                           24 * (uint64_t(scan.files) + 2 * uint64_t(scan.folders));
    if (grown > MaxImageBytes)
        Fail("the image would hold about " + std::to_string(grown) +
             " bytes; an image holds at most 4 GiB - 1 (4294967295) bytes");

    Progress bar("adding", scan.files, !Lib().verbose);
    AddNodes(nodes, bar);
    bar.finish();
    Save();
    if (StdoutIsTerminal())
        std::printf("Added %zu file(s) to '%s' in '%s'.\n", scan.files, folder.c_str(),
                    image.c_str());
}

} // namespace ufs_tool
