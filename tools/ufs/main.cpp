// ufs: the command-line tool for building and inspecting UFS library images.
//   ufs create  IMAGE                    new empty image
//   ufs list    IMAGE [FOLDER] [-r]      one folder, or the whole tree below it
//   ufs add     IMAGE SOURCE... [-t F]   disk files and folders into folder F
//   ufs extract IMAGE [PATH] [-o OUT]    one entry to a file, or a folder tree to a folder
//   ufs rm      IMAGE PATH...            delete entries or folders
//   ufs mkdir   IMAGE PATH... [-p]       make folders
//   ufs dump    IMAGE ENTRY              hex dump of an entry
// Every failure ends with a message on standard error and exit status 1 (2 for usage).
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <zor/ufs.h>
#include <zor/ufs_dump.h>

#include "zor_platform.h"

namespace {

// ---------------------------------------------------------------------------------------
// Failures and terminal output

struct Failure {
    std::string message;
};

[[noreturn]] void Fail(const std::string& message) {
    throw Failure{message};
}

bool verboseFlag = false;

bool StderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}
bool StdoutIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

// A one-line progress bar on standard error, drawn only when it is a terminal and the
// job is big enough to be worth watching.
class Progress {
  public:
    Progress(const char* what, size_t total, bool enabled)
        : what_(what), total_(total), on_(enabled && total >= 20 && StderrIsTerminal()) {}
    ~Progress() { finish(); }
    void step() {
        ++done_;
        if (!on_) return;
        unsigned pct = total_ ? unsigned(done_ * 100 / total_) : 100;
        if (pct == shown_ && done_ != total_) return;
        shown_ = pct;
        const int width = 30;
        int fill = int(pct * width / 100);
        std::fprintf(stderr, "\r%-10s [%.*s%*s] %3u%% %zu/%zu", what_, fill,
                     "##############################", width - fill, "", pct, done_, total_);
        std::fflush(stderr);
    }
    void finish() {
        if (on_ && shown_ != 1000) {
            std::fputc('\n', stderr);
            std::fflush(stderr);
        }
        shown_ = 1000;
    }

  private:
    const char* what_;
    size_t total_;
    size_t done_ = 0;
    unsigned shown_ = 1001;
    bool on_;
};

// ---------------------------------------------------------------------------------------
// Image paths: "/" or "\" separated, from the root

std::vector<std::string> SplitImagePath(const std::string& path) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

std::string JoinImagePath(const std::vector<std::string>& parts, size_t n) {
    std::string out;
    for (size_t i = 0; i < n && i < parts.size(); ++i)
        out += "/" + parts[i];
    return out.empty() ? "/" : out;
}

std::string BaseName(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && (p.back() == '/' || p.back() == '\\'))
        p.pop_back();
    size_t slash = p.find_last_of("/\\");
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// A stored name is a single component that fits the record's name field.
constexpr size_t MaxName = ZORUFSEntry::MaxName;

void CheckStoredName(const std::string& name, const std::string& from) {
    if (name.empty() || name == "." || name == "..")
        Fail("'" + from + "': cannot be stored under the name '" + name + "'");
    if (name.size() > MaxName)
        Fail("'" + from + "': the name '" + name + "' is longer than " + std::to_string(MaxName) +
             " characters, the most an image can hold");
    if (name.find_first_of("/\\") != std::string::npos)
        Fail("'" + from + "': a stored name cannot contain '/' or '\\'");
}

// A name read from an image is safe to create on disk: one plain component.
bool SafeDiskName(const char* name) {
    return *name && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
           !std::strchr(name, '/') && !std::strchr(name, '\\');
}

// ---------------------------------------------------------------------------------------
// The open library

// A snapshot of one directory's children, taken from the tree.
struct Child {
    std::string name;
    unsigned char type; // 0 file, 1 directory, 2 parent link
    uint32_t size;
    uint32_t position;
};

ZORUFSLib& Lib() {
    return *ZORUFSLib::Lib.getPtr();
}

std::vector<Child> ChildrenOfCurrent() {
    std::vector<Child> out;
    ZORUFSDir* dir = Lib().current.getPtr();
    if (!dir) return out;
    unsigned n = dir->count();
    for (unsigned i = 0; i < n; ++i) {
        ZORUFSEntry* e = dir->child(i).getPtr();
        if (!e) continue;
        out.push_back({e->name, e->type, e->size, e->position});
    }
    return out;
}

// What a path from the root names: nothing, a file entry, or a directory.
enum class Kind { None, File, Dir };

Kind Lookup(const std::string& path, Child* found = nullptr) {
    std::vector<std::string> parts = SplitImagePath(path);
    Lib().cd("/");
    for (size_t i = 0; i < parts.size(); ++i) {
        // The library's own child lookup: exact name first, then ignoring case.
        ZORUFSDir* dir = Lib().current.getPtr();
        int k = dir ? dir->find(parts[i].c_str()) : -1;
        ZORUFSEntry* e = k >= 0 ? dir->child(k).getPtr() : nullptr;
        if (!e || e->type == 2) return Kind::None;
        Child entry{e->name, e->type, e->size, e->position};
        const Child* hit = &entry;
        if (found) *found = *hit;
        if (hit->type == 0) return i + 1 == parts.size() ? Kind::File : Kind::None;
        Lib().cd(hit->name.c_str());
    }
    return Kind::Dir;
}

// Opens the image for the command; `create` allows a new file.
void OpenImage(const std::string& image, bool writable, bool create = false) {
    struct stat st;
    bool exists = ::stat(image.c_str(), &st) == 0;
    if (!exists && !create) Fail("'" + image + "': no such image");
    if (exists && S_ISDIR(st.st_mode)) Fail("'" + image + "': is a folder, not an image");
    if (exists && ::access(image.c_str(), writable ? (R_OK | W_OK) : R_OK) != 0)
        Fail("'" + image + "': " + std::strerror(errno));
    ZORUFSLib* lib = new ZORUFSLib;
    ZORUFSLib::Lib = HClass<ZORUFSLib>(lib);
    Lib().verbose = verboseFlag ? 1 : 0;
    if (!Lib().open(image.c_str())) Fail("'" + image + "': cannot be opened");
}

void CdOrFail(const std::string& folder) {
    if (Lookup(folder) != Kind::Dir) Fail("'" + folder + "': no such folder in the image");
}

// Reads an entry's stored bytes through a file object on the image and hands them on in
// pieces, so that big entries never have to fit the engine heap at once.
void StreamEntry(const std::string& dirPath, int index, uint32_t size,
                 const std::function<void(const unsigned char*, size_t)>& sink) {
    HClass<ZORFile> f = Lib().openBin(index, dirPath.c_str(), 0);
    if (!f.isValid()) Fail("'" + dirPath + "': entry " + std::to_string(index) + " cannot be read");
    std::vector<unsigned char> buf(1 << 16);
    uint32_t left = size;
    bool ok = true;
    while (left > 0) {
        int want = int(std::min<uint32_t>(left, uint32_t(buf.size())));
        int got = f->read(buf.data(), 1, want);
        if (got != want) {
            ok = false;
            break;
        }
        sink(buf.data(), size_t(got));
        left -= uint32_t(got);
    }
    f.destroy();
    if (!ok) Fail("'" + dirPath + "': the image ends inside an entry (damaged image)");
}

// Index of a file entry among the file entries of the current directory.
int FileIndex(const std::vector<Child>& kids, size_t at) {
    int index = 0;
    for (size_t i = 0; i < at; ++i)
        if (kids[i].type == 0) ++index;
    return index;
}

// ---------------------------------------------------------------------------------------
// Commands

void CmdCreate(const std::string& image, bool force) {
    struct stat st;
    if (::stat(image.c_str(), &st) == 0) {
        if (!force) Fail("'" + image + "': already exists (use --force to replace it)");
        if (S_ISDIR(st.st_mode)) Fail("'" + image + "': is a folder");
        if (::unlink(image.c_str()) != 0) Fail("'" + image + "': " + std::strerror(errno));
    }
    OpenImage(image, true, true);
    Lib().save();
    if (StdoutIsTerminal()) std::printf("Created empty image '%s'.\n", image.c_str());
}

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

// A disk tree to add, checked before the image is touched: every stored name fits, and
// the folders are walked in name order with a folder that contains itself through a link
// skipped (the library's own folder add follows the same rules).
struct DiskNode {
    std::string path, name;
    bool isDir = false;
    std::vector<DiskNode> children;
};

struct DiskScan {
    size_t files = 0;
    std::vector<std::pair<uint64_t, uint64_t>> ancestors;

    DiskNode scan(const std::string& path, const std::string& storedName) {
        zor_platform::FileStat st;
        if (!zor_platform::StatPath(path.c_str(), st))
            Fail("'" + path + "': no such file or folder");
        CheckStoredName(storedName, path);
        DiskNode node{path, storedName, st.isDirectory, {}};
        if (!st.isDirectory) {
            if (!st.isRegular) Fail("'" + path + "': not a plain file or a folder");
            if (st.size > 0x7FFFFFFFu)
                Fail("'" + path + "': too big for an image entry (2 GiB at most)");
            ++files;
            return node;
        }
        std::pair<uint64_t, uint64_t> id{st.device, st.inode};
        ancestors.push_back(id);
        std::vector<zor_platform::DirEntry> entries;
        if (!zor_platform::ListDir(path.c_str(), entries)) Fail("'" + path + "': cannot be read");
        std::sort(entries.begin(), entries.end(),
                  [](const zor_platform::DirEntry& a, const zor_platform::DirEntry& b) {
                      return a.name < b.name;
                  });
        for (const auto& e : entries) {
            std::string child = path + "/" + e.name;
            zor_platform::FileStat cst;
            if (e.isDirectory && zor_platform::StatPath(child.c_str(), cst) &&
                std::find(ancestors.begin(), ancestors.end(),
                          std::pair<uint64_t, uint64_t>{cst.device, cst.inode}) != ancestors.end())
                continue; // leads back to a folder being added
            node.children.push_back(scan(child, e.name));
        }
        ancestors.pop_back();
        return node;
    }
};

// Stores a scanned node in the current directory of the library.
void AddNode(const DiskNode& node, const std::string& folder, Progress& bar) {
    if (!node.isDir) {
        // The library may save in between (when the heap runs short), which reopens the
        // image; the folder is found again by its path each time.
        CdOrFail(folder);
        Lib().add(node.path.c_str(), node.name.c_str(), 0);
        bar.step();
        return;
    }
    CdOrFail(folder);
    Lib().mkdir(node.name.c_str());
    std::string inner = (folder == "/" ? "" : folder) + "/" + node.name;
    for (const DiskNode& c : node.children)
        AddNode(c, inner, bar);
}

void CmdAdd(const std::string& image, const std::vector<std::string>& sources, std::string folder,
            const std::string& as) {
    if (!as.empty() && sources.size() != 1) Fail("--as needs exactly one source");
    DiskScan scan;
    std::vector<DiskNode> nodes;
    for (const std::string& s : sources)
        nodes.push_back(scan.scan(s, as.empty() ? BaseName(s) : as));
    OpenImage(image, true);
    folder = JoinImagePath(SplitImagePath(folder), size_t(-1));
    CdOrFail(folder);
    Progress bar("adding", scan.files, !Lib().verbose);
    for (const DiskNode& n : nodes)
        AddNode(n, folder, bar);
    bar.finish();
    Lib().save();
    if (StdoutIsTerminal())
        std::printf("Added %zu file(s) to '%s' in '%s'.\n", scan.files, folder.c_str(),
                    image.c_str());
}

// Writes one stored entry to a disk file.
void ExtractFile(const std::string& dirPath, int index, const Child& c, const std::string& target) {
    FILE* out = std::fopen(target.c_str(), "wb");
    if (!out) Fail("'" + target + "': cannot be created: " + std::strerror(errno));
    bool writeOk = true;
    try {
        if (c.size > 0)
            StreamEntry(dirPath, index, c.size, [&](const unsigned char* p, size_t n) {
                if (writeOk && std::fwrite(p, 1, n, out) != n) writeOk = false;
            });
    } catch (...) {
        std::fclose(out);
        throw;
    }
    if (std::fclose(out) != 0) writeOk = false;
    if (!writeOk) Fail("'" + target + "': write failed: " + std::strerror(errno));
}

size_t CountFiles(const std::string& path) {
    CdOrFail(path);
    size_t n = 0;
    std::vector<Child> kids = ChildrenOfCurrent();
    for (const Child& c : kids)
        if (c.type == 0) ++n;
    for (const Child& c : kids)
        if (c.type == 1) n += CountFiles((path == "/" ? "" : path) + "/" + c.name);
    return n;
}

void ExtractTree(const std::string& path, const std::string& target, Progress& bar) {
    if (::mkdir(target.c_str(), 0777) != 0 && errno != EEXIST)
        Fail("'" + target + "': cannot be created: " + std::strerror(errno));
    CdOrFail(path);
    std::vector<Child> kids = ChildrenOfCurrent();
    for (size_t i = 0; i < kids.size(); ++i) {
        const Child& c = kids[i];
        if (c.type == 2) continue;
        std::string full = (path == "/" ? "" : path) + "/" + c.name;
        if (!SafeDiskName(c.name.c_str())) Fail("'" + full + "': unsafe name, not extracted");
        if (c.type == 0) {
            ExtractFile(path, FileIndex(kids, i), c, target + "/" + c.name);
            bar.step();
        } else {
            ExtractTree(full, target + "/" + c.name, bar);
        }
    }
}

void CmdExtract(const std::string& image, const std::string& path, std::string out) {
    OpenImage(image, false);
    Child c{};
    std::string norm = JoinImagePath(SplitImagePath(path), size_t(-1));
    Kind k = Lookup(norm, &c);
    if (k == Kind::None) Fail("'" + path + "': no such entry or folder in the image");
    if (k == Kind::File) {
        std::vector<std::string> parts = SplitImagePath(norm);
        std::string dir = JoinImagePath(parts, parts.size() - 1);
        CdOrFail(dir);
        std::vector<Child> kids = ChildrenOfCurrent();
        size_t at = 0;
        while (at < kids.size() && !(kids[at].name == c.name && kids[at].type == 0))
            ++at;
        if (out.empty()) {
            if (!SafeDiskName(c.name.c_str())) Fail("'" + path + "': unsafe name; give -o");
            out = c.name;
        }
        ExtractFile(dir, FileIndex(kids, at), c, out);
        return;
    }
    if (out.empty()) out = ".";
    Progress bar("extracting", CountFiles(norm), true);
    ExtractTree(norm, out, bar);
    bar.finish();
    if (StdoutIsTerminal()) std::printf("Extracted '%s' to '%s'.\n", norm.c_str(), out.c_str());
}

void CmdRm(const std::string& image, const std::vector<std::string>& paths) {
    OpenImage(image, true);
    for (const std::string& p : paths) {
        std::vector<std::string> parts = SplitImagePath(p);
        if (parts.empty()) Fail("'" + p + "': the root cannot be deleted");
        Child c{};
        std::string norm = JoinImagePath(parts, parts.size());
        if (Lookup(norm, &c) == Kind::None)
            Fail("'" + p + "': no such entry or folder in the image");
        std::string dir = JoinImagePath(parts, parts.size() - 1);
        CdOrFail(dir);
        Lib().del(c.name.c_str(), nullptr);
    }
    Lib().save();
}

void CmdMkdir(const std::string& image, const std::vector<std::string>& paths, bool parents) {
    OpenImage(image, true);
    for (const std::string& p : paths) {
        std::vector<std::string> parts = SplitImagePath(p);
        if (parts.empty()) {
            if (parents) continue;
            Fail("'/': already exists");
        }
        for (size_t i = 0; i < parts.size(); ++i) {
            CheckStoredName(parts[i], p);
            std::string upTo = JoinImagePath(parts, i + 1);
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
    Lib().save();
}

void CmdDump(const std::string& image, const std::string& path, bool page) {
    OpenImage(image, false);
    Child c{};
    std::string norm = JoinImagePath(SplitImagePath(path), size_t(-1));
    if (Lookup(norm, &c) != Kind::File) Fail("'" + path + "': no such file entry in the image");
    if (page && StdoutIsTerminal() && ::isatty(STDIN_FILENO) == 1) {
        // The library's own dump, paged at the terminal.
        Lib().cd("/");
        Lib().type(norm.c_str() + 1);
        return;
    }
    std::vector<std::string> parts = SplitImagePath(norm);
    std::string dir = JoinImagePath(parts, parts.size() - 1);
    CdOrFail(dir);
    std::vector<Child> kids = ChildrenOfCurrent();
    size_t at = 0;
    while (at < kids.size() && !(kids[at].name == c.name && kids[at].type == 0))
        ++at;
    std::printf("Hex dump from entry: '%s'.\n", c.name.c_str());
    uint32_t offset = 0;
    std::vector<unsigned char> pending;
    auto emit = [&](const unsigned char* p, size_t n) {
        pending.insert(pending.end(), p, p + n);
        size_t i = 0;
        for (; i + 16 <= pending.size(); i += 16, offset += 16)
            std::fputs(zor_ufs_format::HexLine(offset, pending.data() + i, 16).c_str(), stdout);
        pending.erase(pending.begin(), pending.begin() + long(i));
    };
    if (c.size > 0) StreamEntry(dir, FileIndex(kids, at), c.size, emit);
    if (!pending.empty())
        std::fputs(
            zor_ufs_format::HexLine(offset, pending.data(), unsigned(pending.size())).c_str(),
            stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"ufs: build and inspect UFS library images (game data archives).\n"
                 "Paths inside an image are separated by '/' (or '\\') and start at its root;\n"
                 "stored names hold at most 13 characters."};
    app.require_subcommand(1);
    app.fallthrough();
    app.add_flag("-v,--verbose", verboseFlag,
                 "Print the library's progress messages on standard error");

    std::string image, folder = "/", out, as, entry;
    std::vector<std::string> items;
    bool force = false, recursive = false, engine = false, parents = false, noPager = false;

    CLI::App* create = app.add_subcommand("create", "Create a new, empty image");
    create->add_option("image", image, "Image file")->required();
    create->add_flag("-f,--force", force, "Replace an existing file");

    CLI::App* list =
        app.add_subcommand("list", "List one folder of an image, or the tree below it");
    list->add_option("image", image, "Image file")->required();
    list->add_option("folder", folder, "Folder in the image (default: the root)");
    list->add_flag("-r,--recursive", recursive, "Also list every folder below");
    list->add_flag("--engine", engine, "The engine's own listing (positions, use counts, paging)");

    CLI::App* add = app.add_subcommand(
        "add", "Add disk files and folders (recursively) to a folder of an image; an entry or "
               "folder of the same name is replaced");
    add->add_option("image", image, "Image file")->required();
    add->add_option("sources", items, "Disk files or folders")->required();
    add->add_option("-t,--to", folder, "Folder in the image to add into (default: the root)");
    add->add_option("--as", as, "Stored name for a single source (default: its file name)");

    CLI::App* extract = app.add_subcommand(
        "extract", "Extract one entry to a file, or a folder of an image (default: all of it) "
                   "into a disk folder");
    extract->add_option("image", image, "Image file")->required();
    extract->add_option("path", entry, "Entry or folder in the image (default: the root)");
    extract->add_option("-o,--output", out,
                        "Target file for an entry (default: its name), target folder for a "
                        "folder (default: the current folder)");

    CLI::App* rm = app.add_subcommand("rm", "Delete entries or folders (with their contents)");
    rm->add_option("image", image, "Image file")->required();
    rm->add_option("paths", items, "Entries or folders in the image")->required();

    CLI::App* mkdir = app.add_subcommand("mkdir", "Make folders in an image");
    mkdir->add_option("image", image, "Image file")->required();
    mkdir->add_option("paths", items, "Folders to make")->required();
    mkdir->add_flag("-p,--parents", parents, "Make missing parents; no error if a folder exists");

    CLI::App* dump = app.add_subcommand("dump", "Hex dump of an entry");
    dump->add_option("image", image, "Image file")->required();
    dump->add_option("entry", entry, "Entry in the image")->required();
    dump->add_flag("--no-pager", noPager, "Do not stop after every 23 lines at a terminal");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // A first word that names no subcommand gets its own message; CLI11 would only
        // say that a subcommand is required.
        std::string names;
        bool known = false;
        for (const CLI::App* sub : app.get_subcommands({})) {
            names += (names.empty() ? "" : ", ") + sub->get_name();
            known = known || (argc > 1 && sub->get_name() == argv[1]);
        }
        if (argc > 1 && argv[1][0] != '-' && !known) {
            std::fprintf(stderr, "ufs: error: unknown subcommand '%s' (one of: %s)\n", argv[1],
                         names.c_str());
        } else {
            std::fprintf(stderr, "ufs: error: %s\n", e.what());
        }
        std::fprintf(stderr, "Run with --help for more information.\n");
        return 2;
    }

    try {
        if (*create)
            CmdCreate(image, force);
        else if (*list)
            CmdList(image, folder, recursive, engine);
        else if (*add)
            CmdAdd(image, items, folder, as);
        else if (*extract)
            CmdExtract(image, entry, out);
        else if (*rm)
            CmdRm(image, items);
        else if (*mkdir)
            CmdMkdir(image, items, parents);
        else if (*dump)
            CmdDump(image, entry, !noPager);
    } catch (const Failure& f) {
        std::fflush(stdout);
        std::fprintf(stderr, "ufs: error: %s\n", f.message.c_str());
        ZORUFSLib::Lib.destroy();
        return 1;
    }
    std::fflush(stdout);
    ZORUFSLib::Lib.destroy(); // closes the image
    return 0;
}
