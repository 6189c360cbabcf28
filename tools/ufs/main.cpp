// ufs: the command-line tool for building and inspecting UFS library images.
//   ufs create  IMAGE                    new empty image
//   ufs list    IMAGE [FOLDER] [-r]      one folder, or the whole tree below it
//   ufs add     IMAGE SOURCE... [-t F]   disk files and folders into folder F
//   ufs extract IMAGE [PATH] [-o OUT]    one entry to a file, or a folder tree to a folder
//   ufs rm      IMAGE PATH...            delete entries or folders
//   ufs mkdir   IMAGE PATH... [-p]       make folders
//   ufs dump    IMAGE ENTRY              hex dump of an entry
// Every failure ends with a message on standard error and exit status 1 (2 for usage).
// Nothing is changed before every check has passed: an edit either saves whole or leaves
// the image as it was. Editing commands hold an advisory lock on the image, so that two
// of them never overwrite each other's change. The commands live in their own files
// (ufs_tool.h); this one reads the command line and turns failures into the error line.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csetjmp>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include <zor/platform.h>
#include <zor/system.h>
#include <zor/ufs.h>

#include "ufs_tool.h"

// The engine's load banner stays off standard output when that is not a terminal, so
// that what the tool prints into a pipe is only what it was asked for (zor/heap.h).
extern "C" __attribute__((visibility("default"), used)) const int zor_quiet_load_banner = 1;
// The engine's report lines go to standard error, beside the tool's own (zor/error.h).
extern "C" __attribute__((visibility("default"), used)) const int zor_reports_to_stderr = 1;

using namespace ufs_tool;

int main(int argc, char** argv) {
    CLI::App app{"ufs: build and inspect UFS library images (game data archives).\n"
                 "Paths inside an image are separated by '/' (or '\\') and start at its root;\n"
                 "stored names hold at most 13 bytes."};
    app.require_subcommand(1);
    app.fallthrough();
    app.add_flag("-v,--verbose", verboseFlag,
                 "Print the library's progress messages on standard error");
    app.add_flag("--in-place", inPlaceFlag,
                 "When no new image can be written beside the image (a folder you cannot "
                 "write), save in place; a save in place that is interrupted can damage the "
                 "image");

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
    std::string longNameWay = "refuse";
    add->add_option("--long-names", longNameWay,
                    "What to do with names an image cannot hold (longer than 13 bytes, or equal "
                    "but for case to another name in the same folder): refuse the add "
                    "(default), skip them, or shorten them to unique stored names; each name "
                    "skipped or shortened is listed on standard error")
        ->check(CLI::IsMember({"refuse", "skip", "shorten"}));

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

    // A fatal engine report (a damaged image, a save that cannot be done) comes back here
    // at once instead of after the engine's five-second wait, and ends with the tool's
    // own line.
    zor_platform::SetFatalStopWait(0);
    ZORSystem::JumpSet = true;
    if (setjmp(ZORSystem::JumpBuf) != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "ufs: error: '%s': %s\n", gImage.c_str(), gFatalMeaning);
        std::fflush(stderr);
        // The engine's state is not to be trusted any more: no clean-up.
        ::_exit(1);
    }

    try {
        if (*create)
            CmdCreate(image, force);
        else if (*list)
            CmdList(image, folder, recursive, engine);
        else if (*add)
            CmdAdd(image, items, folder, as,
                   longNameWay == "skip"      ? LongNames::Skip
                   : longNameWay == "shorten" ? LongNames::Shorten
                                              : LongNames::Refuse);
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
    } catch (const std::bad_alloc&) {
        // No exception leaves the tool: memory running out is a failure like any other.
        std::fflush(stdout);
        std::fprintf(stderr, "ufs: error: '%s': out of memory\n", gImage.c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "ufs: error: '%s': %s\n", gImage.c_str(), e.what());
        return 1;
    }
    std::fflush(stdout);
    ZORUFSLib::Lib.destroy(); // closes the image
    return 0;
}
