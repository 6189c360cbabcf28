// The crash-safe output: a whole write replaces the target; a failed, aborted or
// signalled one leaves it as it was and no new file beside it; outputs that name an input
// or each other are refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "zor_platform.h"

namespace {

namespace fs = std::filesystem;
using zor_platform::OutputFile;
using zor_test::ReadFile;
using zor_test::TempDir;
using zor_test::WriteFile;

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(OutputFile, CommitReplacesTheTargetAndKeepsItsPermissions) {
    TempDir dir;
    const std::string target = dir.file("out.bin");
    WriteFile(target, "old contents that are longer");
    ::chmod(target.c_str(), 0640);
    std::string error;
    ASSERT_TRUE(zor_platform::WriteWholeFile(target, "new", 3, error)) << error;
    EXPECT_EQ(ReadFile(target), "new");
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.bin"});

    // A reservation larger than what is written does not stay in the file.
    OutputFile out;
    ASSERT_TRUE(out.Open(dir.file("fresh.bin"), 1 << 20)) << out.Error();
    ASSERT_TRUE(out.Write("abc", 3));
    ASSERT_TRUE(out.Commit()) << out.Error();
    EXPECT_EQ(ReadFile(dir.file("fresh.bin")), "abc");
}

// Bytes copied from an open file land where they are asked for and count for the file's
// length (beyond the room reserved); a source that ends early fails the output, and the
// target stays as it was.
TEST(OutputFile, CopiesFromAnOpenFileAndFailsOnOneThatEndsEarly) {
    TempDir dir;
    std::string source(300000, '\0');
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = char(i * 7 + i / 251);
    WriteFile(dir.file("source.bin"), source);
    std::FILE* in = std::fopen(dir.file("source.bin").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    OutputFile out;
    ASSERT_TRUE(out.Open(dir.file("copy.bin"), 1 << 20)) << out.Error();
    ASSERT_TRUE(out.Write("head", 4));
    ASSERT_TRUE(out.CopyAt(in, 1000, 200000, 4)) << out.Error();
    ASSERT_TRUE(out.Commit()) << out.Error();
    EXPECT_TRUE(ReadFile(dir.file("copy.bin")) == "head" + source.substr(1000, 200000));

    WriteFile(dir.file("keep.bin"), "precious");
    ASSERT_TRUE(out.Open(dir.file("keep.bin")));
    EXPECT_FALSE(out.CopyAt(in, 299000, 5000, 0));
    EXPECT_NE(out.Error().find("reading its input: it ends early"), std::string::npos)
        << out.Error();
    EXPECT_FALSE(out.Commit());
    EXPECT_EQ(ReadFile(dir.file("keep.bin")), "precious");
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"copy.bin", "keep.bin", "source.bin"}));
    std::fclose(in);
}

TEST(OutputFile, WhatIsNotCommittedLeavesTheTargetAndNothingBeside) {
    TempDir dir;
    const std::string target = dir.file("keep.bin");
    WriteFile(target, "precious");
    {
        OutputFile out;
        ASSERT_TRUE(out.Open(target));
        ASSERT_TRUE(out.Write("partial", 7));
        EXPECT_TRUE(fs::exists(out.TempPath()));
    } // destroyed without Commit
    EXPECT_EQ(ReadFile(target), "precious");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"keep.bin"});

    // Targets that cannot be made say why and leave nothing.
    struct Case {
        std::string target, reason;
    } cases[] = {
        {dir.path(), "is a folder"},
        {dir.file("missing/x.bin"), "No such file or directory"},
        {"", "no file name"},
    };
    for (const Case& c : cases) {
        OutputFile out;
        EXPECT_FALSE(out.Open(c.target)) << c.target;
        EXPECT_NE(out.Error().find(c.reason), std::string::npos) << out.Error();
    }
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"keep.bin"});
}

// Runs `body` in a child process and returns its wait status.
template <class F> int InChild(F body) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(OutputFile, AFullDeviceOrAStoppingSignalLeavesTheOldFileWhole) {
    TempDir dir;
    const std::string target = dir.file("data.bin");
    WriteFile(target, "old");
    const std::string big(1 << 16, 'x');

    // A file-size limit stands in for a full device: the write fails, the old file stays.
    int status = InChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit r{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &r);
        int code = 0;
        {
            OutputFile out;
            bool ok = out.Open(target) && out.Write(big.data(), big.size()) && out.Commit();
            code = ok ? 0 : out.Error().find("File too large") != std::string::npos ? 3 : 4;
        } // the failed output is removed as it goes
        _exit(code);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"data.bin"});

    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        status = InChild([&] {
            signal(SIGQUIT, SIG_DFL); // no core file matters here; the default ends the child
            OutputFile first, second;
            if (!first.Open(target) || !second.Open(dir.file("other.bin"))) _exit(5);
            first.Write(big.data(), big.size());
            raise(sig);
            _exit(6); // not reached: the signal ends the process
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << sig;
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(ReadFile(target), "old");
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"data.bin"}) << sig;
    }
}

TEST(OutputFile, OutputsThatNameAnInputOrEachOtherAreRefused) {
    TempDir dir;
    const std::string in = dir.file("movie.avi");
    WriteFile(in, "movie");
    fs::create_symlink(in, dir.file("link.avi"));
    fs::create_hard_link(in, dir.file("hard.avi"));
    fs::create_directory(dir.file("sub"));
    struct Case {
        std::vector<std::string> outputs;
        bool ok;
    } cases[] = {
        {{dir.file("out.wav")}, true},
        {{in}, false},
        {{dir.file("link.avi")}, false},
        {{dir.file("hard.avi")}, false},
        {{dir.file("sub/../movie.avi")}, false},
        {{dir.file("a.DRK"), dir.file("sub/../a.DRK")}, false}, // neither exists yet
        {{dir.file("a.DRK"), dir.file("a.LHT")}, true},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(zor_platform::CheckOutputs({in}, c.outputs, error), c.ok) << c.outputs[0];
        EXPECT_EQ(error.empty(), c.ok) << error;
    }
    EXPECT_EQ(ReadFile(in), "movie");
}

} // namespace
