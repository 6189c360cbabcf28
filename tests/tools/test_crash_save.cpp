// Saves of the ufs tool killed at random moments: a child adds one file at the end of
// the root of a large image (so that every block of the image moves) and is stopped by
// a CPU-time timer it inherits; afterwards the image must hold either the old contents
// or the new ones, byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <zor/ufs.h>

#include "test_support.h"
#include "zor_platform.h"

namespace {

using zor_test::TempDir;
using zor_test::WriteFile;

constexpr int kFiles = 48;
constexpr unsigned kFileSize = 1024 * 1024;
constexpr int kRounds = 30;

// Distinct contents for every file, cheap to make again when the image is checked.
std::string Contents(int index, unsigned size) {
    std::string s(size, '\0');
    uint64_t x = uint64_t(index) * 0x9E3779B97F4A7C15ull + 1;
    for (unsigned i = 0; i + 8 <= size; i += 8) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        std::memcpy(&s[i], &x, 8);
    }
    return s;
}

struct ToolRun {
    int status = 0;
    double cpuSeconds = 0;
};

// Runs the tool with `args`; when `killAfterUs` is set, SIGPROF stops it after that much
// CPU time (the interval timer survives exec).
ToolRun RunTool(const std::vector<std::string>& args, long killAfterUs) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        // The leak check at exit runs with signals blocked and would hide the stop.
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        if (killAfterUs > 0) {
            itimerval t{};
            t.it_value.tv_sec = killAfterUs / 1000000;
            t.it_value.tv_usec = killAfterUs % 1000000;
            setitimer(ITIMER_PROF, &t, nullptr);
        }
        std::vector<char*> argv;
        std::string tool = UFS_TOOL;
        argv.push_back(tool.data());
        std::vector<std::string> copy = args;
        for (std::string& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    ToolRun r;
    rusage usage{};
    wait4(pid, &r.status, 0, &usage);
    r.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return r;
}

// What a reopen of the image finds, decided in a child so that a damaged image (whose
// report ends the process) cannot end the test.
enum Found { Old = 10, New = 11, Damaged = 12 };

using zor_test::FastClock;

int Inspect(const std::string& image) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        zor_platform::SetClock(FastClock);
        ZORUFSLib::Lib = HClass<ZORUFSLib>(new ZORUFSLib);
        ZORUFSLib& lib = *ZORUFSLib::Lib.getPtr();
        if (!lib.open(image.c_str())) _exit(Damaged);
        auto same = [&](const char* path, const std::string& want) {
            if (lib.getSize(path) != want.size()) return false;
            HClass<ZORFile> f = lib.openBin(path);
            if (!f.isValid()) return false;
            std::string got(want.size(), '\0');
            bool ok = f->read(got.data(), 1, int(got.size())) == int(got.size()) && got == want;
            f.destroy();
            return ok;
        };
        for (int i = 0; i < kFiles; ++i) {
            std::string path = "DATA/F" + std::to_string(i);
            if (!same(path.c_str(), Contents(i, kFileSize))) _exit(Damaged);
        }
        bool extra = lib.getSize("EXTRA") != 0;
        if (extra && !same("EXTRA", Contents(1000, 1000))) _exit(Damaged);
        _exit(extra ? New : Old);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Any other end (the engine's report of a corrupt image ends with status 1) is damage.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : Damaged;
    return code == Old || code == New ? code : Damaged;
}

TEST(CrashDuringSave, TheImageIsEitherOldOrNew) {
    TempDir dir(true);
    std::filesystem::create_directory("data");
    for (int i = 0; i < kFiles; ++i)
        WriteFile("data/F" + std::to_string(i), Contents(i, kFileSize));
    WriteFile("EXTRA", Contents(1000, 1000));
    ASSERT_EQ(RunTool({"create", "base.ufs"}, 0).status, 0);
    ASSERT_EQ(RunTool({"add", "base.ufs", "data", "--as", "DATA"}, 0).status, 0);
    ASSERT_EQ(Inspect("base.ufs"), Old);

    // One whole run, to spread the stops over its length.
    std::filesystem::copy_file("base.ufs", "round.ufs");
    ToolRun whole = RunTool({"add", "round.ufs", "EXTRA"}, 0);
    ASSERT_EQ(whole.status, 0);
    ASSERT_EQ(Inspect("round.ufs"), New);
    // The stops fall between the end of start-up (as long as a listing takes) and the end.
    ToolRun startup = RunTool({"list", "round.ufs"}, 0);
    const long from = long(startup.cpuSeconds * 1e6 * 0.9);
    const long span = std::max(2000L, long(whole.cpuSeconds * 1e6 * 1.05) - from);

    std::mt19937 gen(12345);
    int counts[3] = {0, 0, 0}, killed = 0, midSave = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::filesystem::remove("round.ufs");
        std::filesystem::copy_file("base.ufs", "round.ufs");
        long at = from + long(gen() % unsigned(span)) + 1;
        ToolRun r = RunTool({"add", "round.ufs", "EXTRA"}, at);
        if (WIFSIGNALED(r.status)) ++killed;
        // A copy left beside the image: the stop came while the save was writing.
        for (const auto& e : std::filesystem::directory_iterator(".")) {
            if (e.path().filename().string().rfind("round.ufs.save", 0) != 0) continue;
            ++midSave;
            std::filesystem::remove(e.path());
        }
        int found = Inspect("round.ufs");
        ASSERT_TRUE(found >= Old && found <= Damaged) << found;
        ++counts[found - Old];
    }
    std::printf("%d rounds, %d stopped (%d while saving): old %d, new %d, damaged %d\n", kRounds,
                killed, midSave, counts[0], counts[1], counts[2]);
    EXPECT_EQ(counts[Damaged - Old], 0);
    EXPECT_GT(midSave, 0);
}

} // namespace
