// The archive library side by side with PhysicsFS 3.0. The same 2,000 files of 1 to 16 KB
// in 50 folders are packed into a UFS image and into a zip archive stored without
// compression (written here); both are opened, then every entry is looked up and read by
// its path, in a shuffled order. PhysicsFS opens the zip from its path (Open_Physfs, which
// reads the file in many small reads) and from a copy in memory (Open_PhysfsFromMemory,
// PHYSFS_mountMemory: the archive parsing alone). After the run the ratios are printed.
#include <benchmark/benchmark.h>
#include <physfs.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <zor/zor.h>

#include "image_builder.h"

#include "rate_reporter.h"

using zor_bench::PrintRatio;
using zor_bench::RateReporter;

namespace {

// File i goes to folder i % 50, which gives 40 files in each folder.
const int kFolders = 50;
const int kFiles = 2000;

struct FileSpec {
    std::string folder, name, path, data;
};

// A zip archive with every file stored: local headers and data, central directory, end.
class StoredZip {
  public:
    // Appends one entry to two growing strings: the local header with its data to out_, and the
    // matching directory record to central_. The two records must agree on CRC, sizes and name.
    void add(const std::string& path, const std::string& data) {
        const uint32_t crc = Crc32(data);
        // Taken before anything is appended, because the directory record has to point at the
        // start of this entry's local header.
        const uint32_t offset = uint32_t(out_.size());
        Header(out_, 0x04034b50u, 4);
        // Version needed 1.0, no flags, method 0 (stored), time 0, and date 0x21, which is month 1
        // << 5 plus day 1 in year 0: 1 January 1980, the earliest valid DOS date.
        U16(out_, 10), U16(out_, 0), U16(out_, 0), U16(out_, 0), U16(out_, 0x21);
        // The compressed and uncompressed sizes are equal because the data is stored as it is.
        Header(out_, crc, 4), Header(out_, uint32_t(data.size()), 4),
            Header(out_, uint32_t(data.size()), 4);
        U16(out_, uint16_t(path.size())), U16(out_, 0);
        out_ += path;
        out_ += data;
        Header(central_, 0x02014b50u, 4);
        U16(central_, 20), U16(central_, 10), U16(central_, 0), U16(central_, 0), U16(central_, 0),
            U16(central_, 0x21);
        Header(central_, crc, 4), Header(central_, uint32_t(data.size()), 4),
            Header(central_, uint32_t(data.size()), 4);
        U16(central_, uint16_t(path.size())), U16(central_, 0), U16(central_, 0), U16(central_, 0),
            U16(central_, 0);
        Header(central_, 0, 4), Header(central_, offset, 4);
        central_ += path;
        ++count_;
    }
    // Joins the parts in a copy and leaves the members unchanged. The end record gives the
    // directory's offset as out_.size(), which holds because central_ follows out_ directly. The
    // entry count is a 16-bit field, so this layout holds at most 65535 files.
    std::string finish() {
        std::string z = out_ + central_;
        Header(z, 0x06054b50u, 4);
        U16(z, 0), U16(z, 0), U16(z, uint16_t(count_)), U16(z, uint16_t(count_));
        Header(z, uint32_t(central_.size()), 4), Header(z, uint32_t(out_.size()), 4);
        U16(z, 0);
        return z;
    }

  private:
    // Writes the low n bytes of v, least significant first, whatever the host's byte order:
    // 0x04034b50 comes out as 50 4B 03 04.
    static void Header(std::string& s, uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            s += char((v >> (8 * i)) & 0xFF);
    }
    static void U16(std::string& s, uint16_t v) { Header(s, v, 2); }
    static uint32_t Crc32(const std::string& d) {
        static uint32_t table[256];
        // The table is filled on the first call. Entry 1 serves as the flag because entry 0 is
        // zero even in a finished table.
        if (!table[1])
            for (uint32_t i = 0; i < 256; ++i) {
                uint32_t c = i;
                for (int k = 0; k < 8; ++k)
                    c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
                table[i] = c;
            }
        // CRC-32 starts from all ones and is inverted at the end, so empty data gives 0.
        uint32_t c = 0xFFFFFFFFu;
        for (unsigned char b : d)
            c = table[(c ^ b) & 0xFF] ^ (c >> 8);
        return c ^ 0xFFFFFFFFu;
    }
    std::string out_, central_;
    int count_ = 0;
};

// Builds both archives from one list of files, opens them and checks them, then holds them open
// for the benchmarks. They share the library, the PhysicsFS mount and the buffer, so each
// benchmark has to leave both archives open for the next.
struct Fixture {
    std::string folder, image, zip;
    std::vector<FileSpec> files; // in the shuffled order of the lookups
    HClass<ZORUFSLib> lib;
    // Fits the largest payload: 1024 + 15 * 1024 = 16384 bytes.
    std::vector<char> buffer = std::vector<char>(16384);

    Fixture() {
        // A writable array, because mkdtemp replaces the X's in place.
        char tmpl[] = "/tmp/zorbench-XXXXXX";
        folder = mkdtemp(tmpl);
        image = folder + "/bench.img";
        zip = folder + "/bench.zip";
        // The fixed seed gives the same file sizes and lookup order from run to run of the same
        // build.
        std::mt19937 rng(1234);
        std::vector<std::vector<ufs_test::Item>> perFolder(kFolders);
        StoredZip z;
        for (int i = 0; i < kFiles; ++i) {
            FileSpec f;
            char name[16], dir[8];
            // File 51, for example, becomes D01/F0051.DAT.
            std::snprintf(dir, sizeof dir, "D%02d", i % kFolders);
            std::snprintf(name, sizeof name, "F%04d.DAT", i);
            f.folder = dir;
            f.name = name;
            f.path = f.folder + "/" + f.name;
            f.data = ufs_test::Payload(1024 + rng() % (15 * 1024 + 1), uint32_t(i));
            perFolder[size_t(i % kFolders)].push_back(ufs_test::File(f.name, f.data));
            z.add(f.path, f.data);
            files.push_back(f);
        }
        std::vector<ufs_test::Item> root;
        // Takes folder d's name from file d, which works only while files is still in creation
        // order; the shuffle below must therefore stay after this loop.
        for (int d = 0; d < kFolders; ++d)
            root.push_back(ufs_test::Dir(files[size_t(d)].folder, perFolder[size_t(d)]));
        Write(image, ufs_test::BuildImage(root));
        Write(zip, z.finish());
        std::shuffle(files.begin(), files.end(), rng);

        lib = HClass<ZORUFSLib>(new ZORUFSLib);
        ZORUFSLib::Lib = lib;
        if (!lib->open(image.c_str())) std::abort();
        // A null mount point means the root of the search tree, so the zip's entries answer to the
        // same paths as the image's.
        if (!PHYSFS_init(nullptr) || !PHYSFS_mount(zip.c_str(), nullptr, 0)) std::abort();
        Verify();
    }
    // Runs at program exit, since the fixture is a function static. Both archives are closed
    // before their files are deleted, and the error code overload keeps a failed removal from
    // throwing out of a destructor.
    ~Fixture() {
        PHYSFS_deinit();
        lib->close();
        lib.destroy();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    static void Write(const std::string& path, const std::string& bytes) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
        std::fclose(f);
    }
    // Both sides read back every file exactly before anything is timed.
    void Verify() {
        for (const FileSpec& f : files) {
            HClass<ZORFile> h = lib->openBin(f.path.c_str());
            std::string a(f.data.size(), '\0');
            // The order of the tests matters: the handle is checked before it is read through, and
            // the length before the contents.
            if (!h.isValid() || h->read(&a[0], 1, int(a.size())) != int(a.size()) || a != f.data)
                std::abort();
            h.destroy();
            PHYSFS_File* p = PHYSFS_openRead(f.path.c_str());
            std::string b(f.data.size(), '\0');
            if (!p || PHYSFS_readBytes(p, &b[0], b.size()) != PHYSFS_sint64(b.size()) ||
                b != f.data)
                std::abort();
            PHYSFS_close(p);
        }
    }
};

// Built on the first call and shared from then on. main makes that call early, so the set-up cost
// falls in no benchmark.
Fixture& F() {
    static Fixture f;
    return f;
}

// Each pass opens the image again over the already open library, with no close between, so
// whatever open does with the previous state is part of the time. The last pass leaves the image
// open for the lookups and reads.
void Open_Ufs(benchmark::State& state) {
    Fixture& f = F();
    ZORUFSLib& lib = *f.lib.getPtr();
    for (auto _ : state) {
        lib.open(f.image.c_str());
        benchmark::DoNotOptimize(lib.root.h);
    }
    state.SetItemsProcessed(state.iterations());
}
void Open_Physfs(benchmark::State& state) {
    Fixture& f = F();
    for (auto _ : state) {
        // The unmount is needed, and timed: mounting an archive that is already in the search path
        // does nothing. Each pass ends with the zip mounted again.
        PHYSFS_unmount(f.zip.c_str());
        if (!PHYSFS_mount(f.zip.c_str(), nullptr, 0)) std::abort();
    }
    state.SetItemsProcessed(state.iterations());
}

void Open_PhysfsFromMemory(benchmark::State& state) {
    Fixture& f = F();
    std::ifstream in(f.zip, std::ios::binary);
    // The parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Mounted under /mem so that the lookups and reads below still find the path mount.
    if (!PHYSFS_mountMemory(bytes.data(), bytes.size(), nullptr, "memory.zip", "mem", 1))
        std::abort();
    for (auto _ : state) {
        PHYSFS_unmount("memory.zip");
        if (!PHYSFS_mountMemory(bytes.data(), bytes.size(), nullptr, "memory.zip", "mem", 1))
            std::abort();
    }
    // PhysicsFS reads straight from the caller's memory, so the archive must be unmounted before
    // bytes goes out of scope.
    PHYSFS_unmount("memory.zip");
    state.SetItemsProcessed(state.iterations());
}

void Lookup_Ufs(benchmark::State& state) {
    Fixture& f = F();
    ZORUFSLib& lib = *f.lib.getPtr();
    size_t i = 0;
    for (auto _ : state) {
        // The index walks the shuffled list and wraps at its end, so runs longer than 2,000 passes
        // repeat the same order.
        benchmark::DoNotOptimize(lib.getSize(f.files[i].path.c_str()));
        if (++i == f.files.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
void Lookup_Physfs(benchmark::State& state) {
    Fixture& f = F();
    size_t i = 0;
    PHYSFS_Stat st;
    for (auto _ : state) {
        benchmark::DoNotOptimize(PHYSFS_stat(f.files[i].path.c_str(), &st));
        if (++i == f.files.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

// Look up, open, read the whole entry, close.
void Read_UfsOpenBin(benchmark::State& state) {
    Fixture& f = F();
    ZORUFSLib& lib = *f.lib.getPtr();
    size_t i = 0;
    for (auto _ : state) {
        const FileSpec& s = f.files[i];
        // The handle is used unchecked because Verify has already opened this same path. The size
        // comes from the file list, so no size query is timed here or in Read_Physfs.
        HClass<ZORFile> h = lib.openBin(s.path.c_str());
        benchmark::DoNotOptimize(h->read(f.buffer.data(), 1, int(s.data.size())));
        h.destroy();
        if (++i == f.files.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
// Look up and load the entry's data block, then give it back.
void Read_UfsGetData(benchmark::State& state) {
    Fixture& f = F();
    ZORUFSLib& lib = *f.lib.getPtr();
    size_t i = 0;
    for (auto _ : state) {
        HAny<void> h = lib.getData(f.files[i].path.c_str());
        benchmark::DoNotOptimize(h.getPtr());
        // The folder passed must be the one holding the entry just loaded, so it is read from the
        // same index before i moves on.
        lib.unload(h, f.files[i].folder.c_str());
        if (++i == f.files.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
void Read_Physfs(benchmark::State& state) {
    Fixture& f = F();
    size_t i = 0;
    for (auto _ : state) {
        const FileSpec& s = f.files[i];
        PHYSFS_File* p = PHYSFS_openRead(s.path.c_str());
        // Reads into the same buffer and with the same length as Read_UfsOpenBin, which keeps the
        // two comparable.
        benchmark::DoNotOptimize(PHYSFS_readBytes(p, f.buffer.data(), s.data.size()));
        PHYSFS_close(p);
        if (++i == f.files.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Open_Ufs);
BENCHMARK(Open_Physfs);
BENCHMARK(Open_PhysfsFromMemory);
BENCHMARK(Lookup_Ufs);
BENCHMARK(Lookup_Physfs);
BENCHMARK(Read_UfsOpenBin);
BENCHMARK(Read_UfsGetData);
BENCHMARK(Read_Physfs);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    F(); // build, open and verify both archives before timing
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios (operations per second, ours / PhysicsFS; above 1 means faster):\n");
    // Results are matched by name, so these strings must equal the names of the registered
    // functions.
    PrintRatio(reporter, "Open_Ufs", "Open_Physfs", 1, "/s", "-",
               "PhysicsFS mounting from the path: many small reads");
    PrintRatio(reporter, "Open_Ufs", "Open_PhysfsFromMemory", 1, "/s", "1");
    PrintRatio(reporter, "Lookup_Ufs", "Lookup_Physfs", 1, "/s", "1");
    PrintRatio(reporter, "Read_UfsOpenBin", "Read_Physfs", 1, "/s", "1");
    PrintRatio(reporter, "Read_UfsGetData", "Read_Physfs", 1, "/s", "1");
    benchmark::Shutdown();
    return 0;
}
