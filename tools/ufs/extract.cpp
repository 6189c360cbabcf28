// Extracting one entry to a file or a folder of the image to a disk folder. The whole
// job is planned and checked first (safe names, data inside the image, no output onto the
// image or twice the same); each file is written whole through OutputFile, and a failed
// tree extract removes what it made.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <zor/ufs.h>

#include "output_file.h"
#include "progress.h"
#include "ufs_tool.h"

namespace ufs_tool {

namespace {

using zor_tools::Progress;

// One disk file or folder an extraction makes, planned before anything is written.
struct Planned {
    Child entry;        // for a file
    std::string where;  // its path in the image
    std::string target; // its path on disk
    bool isFolder = false;
};

// Makes the disk folder `target`; inside an extraction a symbolic link in its place is
// replaced by a real folder. True when the folder is new.
bool MakeTargetFolder(const std::string& target, bool replaceLink) {
    struct stat st;
    if (replaceLink && ::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        ::unlink(target.c_str()) != 0)
        Fail("'" + target + "': cannot be replaced: " + std::strerror(errno));
    if (::mkdir(target.c_str(), 0777) == 0) return true;
    if (errno == EEXIST && ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
    Fail("'" + target + "': cannot be created: " + std::strerror(errno));
}

// Writes one stored entry to a disk file, whole or not at all: the bytes go into a new
// file beside the target that replaces it (a symbolic link there too, never written
// through) once complete.
void ExtractFile(const Child& c, const std::string& where, const std::string& target) {
    CheckStored(c, where);
    zor_platform::OutputFile out;
    if (!out.Open(target, c.size)) Fail(out.Error());
    if (c.size > 0)
        StreamEntry(c, where, [&](const unsigned char* p, size_t n) {
            if (!out.Write(p, n)) Fail(out.Error());
        });
    if (!out.Commit()) Fail(out.Error());
}

// Refuses, before anything is written, an output that is the image being read (through
// any path or link) or that two entries of the run would both write.
void CheckTargets(const std::vector<Planned>& plan) {
    std::set<std::string> files;
    for (const Planned& p : plan) {
        std::string problem;
        if (!zor_platform::CheckOutputs({gImage}, {p.target}, problem)) Fail(problem);
        if (!p.isFolder && !files.insert(p.target).second)
            Fail("'" + p.target + "': two entries of the image would both be extracted to it ('" +
                 p.where + "')");
    }
}

void PlanTree(const std::string& path, const std::string& target, std::vector<Planned>& plan) {
    CdOrFail(path);
    std::vector<Child> kids = ChildrenOfCurrent();
    for (const Child& c : kids) {
        if (c.type == 2) continue;
        std::string full = (path == "/" ? "" : path) + "/" + c.name;
        if (!SafeDiskName(c.name.c_str())) Fail("'" + full + "': unsafe name, not extracted");
        if (c.type == 0) {
            CheckStored(c, full);
            plan.push_back({c, full, target + "/" + c.name, false});
        } else {
            plan.push_back({c, full, target + "/" + c.name, true});
            PlanTree(full, target + "/" + c.name, plan);
        }
    }
}

// Writes the planned tree below `top`. A failure removes what this run made (files and
// folders that were not there before), so that the disk is left as it was but for files
// replaced whole.
void ExtractTree(const std::string& top, const std::vector<Planned>& plan, Progress& bar) {
    std::vector<std::pair<std::string, bool>> made; // path, is a folder
    try {
        if (MakeTargetFolder(top, false)) made.push_back({top, true});
        for (const Planned& p : plan) {
            if (p.isFolder) {
                if (MakeTargetFolder(p.target, true)) made.push_back({p.target, true});
                continue;
            }
            struct stat st;
            const bool existed = ::lstat(p.target.c_str(), &st) == 0;
            ExtractFile(p.entry, p.where, p.target);
            if (!existed) made.push_back({p.target, false});
            bar.step();
        }
    } catch (const Failure&) {
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            if (it->second ? ::rmdir(it->first.c_str()) != 0 : ::unlink(it->first.c_str()) != 0) {
                // Something else was put there meanwhile: it stays.
            }
        throw;
    }
}

} // namespace

void CmdExtract(const std::string& image, const std::string& path, std::string out) {
    OpenImage(image, false);
    Child c{};
    std::string norm = JoinImagePath(SplitImagePath(path), size_t(-1));
    Kind k = Lookup(norm, &c);
    if (k == Kind::None) Fail("'" + path + "': no such entry or folder in the image");
    if (k == Kind::File) {
        if (out.empty()) {
            if (!SafeDiskName(c.name.c_str())) Fail("'" + path + "': unsafe name; give -o");
            out = c.name;
        }
        CheckTargets({{c, norm, out, false}});
        ExtractFile(c, norm, out);
        return;
    }
    if (out.empty()) out = ".";
    std::vector<Planned> plan;
    PlanTree(norm, out, plan);
    CheckTargets(plan);
    size_t files = 0;
    for (const Planned& p : plan)
        files += !p.isFolder;
    Progress bar("extracting", files, true);
    ExtractTree(out, plan, bar);
    bar.finish();
    if (StdoutIsTerminal()) std::printf("Extracted '%s' to '%s'.\n", norm.c_str(), out.c_str());
}

} // namespace ufs_tool
