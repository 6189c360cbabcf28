// What the tools' fault tests share: running a tool as a separate process (with a file-size
// limit, a memory limit, as an ordinary user, stopped by a signal once a file appears, or
// in the background),
// a snapshot of a folder's files to show that nothing was changed or left behind, the check
// that a failure is one clear error line, and a small device that is full quickly.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace zor_tool_test {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1; // exit status, or 128 + signal
    std::string out, err;
};

struct RunOptions {
    rlim_t fileSizeLimit = 0; // bytes; none when 0 (SIGXFSZ is ignored, writes fail EFBIG)
    size_t memoryLimitMb = 0; // none when 0: the address space, or ASan's allocation cap
    bool asNobody = false;    // run as user and group 65534 (status 126 when that fails)
    int signal = 0;           // sent once a file whose name starts with `waitFor` exists
    std::string waitFor;      // ... in the current folder
    std::string input;        // standard input (empty: /dev/null)
    std::vector<std::pair<std::string, std::string>> env; // set for the tool
};

// In a forked child: becomes `tool` with `args` (status 127 when it cannot be run).
[[noreturn]] inline void ExecInChild(const std::string& tool,
                                     const std::vector<std::string>& args) {
    std::vector<std::string> copy = args;
    std::string path = tool;
    std::vector<char*> argv{path.data()};
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
}

// A wait status as an exit status, or 128 + signal.
inline int StatusOf(int waitStatus) {
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

// Runs `tool` with `args` in the current folder; standard output and error are captured.
inline Outcome RunProgram(const std::string& tool, const std::vector<std::string>& args,
                          const RunOptions& o = {}) {
    static int serial = 0;
    const std::string base =
        "/tmp/tool-fault-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    zor_test::WriteFile(base + ".in", o.input);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int in = ::open((base + ".in").c_str(), O_RDONLY);
        int out = ::open((base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        int err = ::open((base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::string asan = "detect_leaks=0";
        if (o.fileSizeLimit) {
            signal(SIGXFSZ, SIG_IGN);
            rlimit r{o.fileSizeLimit, o.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &r);
        }
        if (o.memoryLimitMb) {
#if defined(__SANITIZE_ADDRESS__)
            // The sanitizer's shadow memory needs a huge address space: cap its allocations
            // and the resident size instead.
            asan += ":allocator_may_return_null=1:max_allocation_size_mb=" +
                    std::to_string(o.memoryLimitMb) +
                    ":hard_rss_limit_mb=" + std::to_string(o.memoryLimitMb + 256);
#else
            rlimit r{rlim_t(o.memoryLimitMb) << 20, rlim_t(o.memoryLimitMb) << 20};
            setrlimit(RLIMIT_AS, &r);
#endif
        }
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
        setenv("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1", 1);
        for (const auto& [name, value] : o.env)
            setenv(name.c_str(), value.c_str(), 1);
        if (o.asNobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
        ExecInChild(tool, args);
    }
    Outcome r;
    bool done = false;
    if (o.signal) {
        // Stops the tool once the file appears, unless it ends first.
        while (!done) {
            bool seen = false;
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(".", ec))
                seen = seen || e.path().filename().string().rfind(o.waitFor, 0) == 0;
            if (seen) {
                kill(pid, o.signal);
                break;
            }
            int st;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                r.status = StatusOf(st);
                done = true;
            }
        }
    }
    if (!done) {
        int st = 0;
        waitpid(pid, &st, 0);
        r.status = StatusOf(st);
    }
    r.out = zor_test::ReadFile(base + ".out");
    r.err = zor_test::ReadFile(base + ".err");
    for (const char* ext : {".in", ".out", ".err"})
        std::remove((base + ext).c_str());
    return r;
}

// Starts `tool` with `args` in the current folder and returns at once (standard input and
// output from and to /dev/null, standard error too); WaitProgram gives its status.
inline pid_t StartProgram(const std::string& tool, const std::vector<std::string>& args) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        setenv("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1", 1);
        ExecInChild(tool, args);
    }
    return pid;
}

// The exit status of a program StartProgram started, or 128 + signal.
inline int WaitProgram(pid_t pid) {
    int st = 0;
    if (waitpid(pid, &st, 0) != pid) return -1;
    return StatusOf(st);
}

// Every file below `folder` (relative path -> contents): equal snapshots before and after
// a run mean that nothing was changed and nothing was left.
using Snapshot = std::map<std::string, std::string>;
inline Snapshot TakeSnapshot(const std::string& folder = ".") {
    Snapshot s;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), folder).string();
        if (it->is_symlink())
            s[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            s[rel + "/"] = "";
        else
            s[rel] = zor_test::ReadFile(it->path().string());
    }
    return s;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

// A failure as the tools report one: the status, and on standard error exactly one line
// "<tool>: error: ..." holding `reason` (lines before it may be warnings, none after it).
inline ::testing::AssertionResult FailedCleanly(const Outcome& r, const std::string& tool,
                                                const std::string& reason, int status = 1) {
    const std::vector<std::string> lines = Lines(r.err);
    int errors = 0;
    for (const std::string& l : lines)
        if (l.rfind(tool + ": error: ", 0) == 0) ++errors;
    if (r.status != status)
        return ::testing::AssertionFailure()
               << "status " << r.status << " (expected " << status << "), stderr: " << r.err;
    if (errors != 1 || lines.back().rfind(tool + ": error: ", 0) != 0)
        return ::testing::AssertionFailure() << "not one final error line: " << r.err;
    if (lines.back().find(reason) == std::string::npos)
        return ::testing::AssertionFailure() << "'" << reason << "' not in: " << lines.back();
    return ::testing::AssertionSuccess();
}

// The outcome of a run stopped by `signal` once its output appeared: ended by itself first
// with the folder as `whole`, or ended by the signal with every file as in `before`
// (stopped mid-write) or as in `whole` (stopped after its rename, before the tool ended):
// each output is its old self or whole, and no other file is left.
inline ::testing::AssertionResult OldOrWhole(const Outcome& r, int signal, const Snapshot& before,
                                             const Snapshot& whole, const Snapshot& now) {
    if (r.status == 0)
        return now == whole ? ::testing::AssertionSuccess()
                            : ::testing::AssertionFailure() << "ended by itself, output not whole";
    if (r.status != 128 + signal)
        return ::testing::AssertionFailure() << "status " << r.status << ": " << r.err;
    auto in = [](const Snapshot& s, const std::string& name, const std::string* bytes) {
        auto it = s.find(name);
        return bytes ? it != s.end() && it->second == *bytes : it == s.end();
    };
    Snapshot names = before;
    names.insert(whole.begin(), whole.end());
    names.insert(now.begin(), now.end());
    for (const auto& [name, unused] : names) {
        auto it = now.find(name);
        const std::string* bytes = it == now.end() ? nullptr : &it->second;
        if (!in(before, name, bytes) && !in(whole, name, bytes))
            return ::testing::AssertionFailure()
                   << "stopped: '" << name << "' is neither its old self nor whole";
    }
    return ::testing::AssertionSuccess();
}

// Runs `tool` with `args` once to see its outputs whole, then once for each stopping signal,
// sent as soon as `waitFor` appears, with every one of `outputs` holding an earlier file
// first: each run must leave every output its old self or whole, and no other file.
inline void ExpectSignalsLeaveOldOrWhole(const std::string& tool,
                                         const std::vector<std::string>& args,
                                         const std::vector<std::string>& outputs,
                                         const std::string& waitFor,
                                         const RunOptions& options = {}) {
    const rlimit noCore{0, 0}; // SIGQUIT would leave a core file in the folder
    ::setrlimit(RLIMIT_CORE, &noCore);
    auto earlier = [&] {
        for (const std::string& f : outputs)
            zor_test::WriteFile(f, "an earlier " + f);
    };
    earlier();
    const Outcome first = RunProgram(tool, args, options);
    ASSERT_EQ(first.status, 0) << first.err;
    const Snapshot whole = TakeSnapshot();
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        earlier();
        const Snapshot before = TakeSnapshot();
        RunOptions o = options;
        o.signal = sig;
        o.waitFor = waitFor;
        const Outcome r = RunProgram(tool, args, o);
        EXPECT_TRUE(OldOrWhole(r, sig, before, whole, TakeSnapshot()));
    }
}

// A 1 MiB tmpfs mounted on `folder` (root only; ok() is false where it cannot be mounted).
class SmallDevice {
  public:
    explicit SmallDevice(const std::string& folder, const char* size = "size=1m")
        : folder_(folder) {
        fs::create_directories(folder);
        ok_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, size) == 0;
        if (!ok_) why_ = std::strerror(errno);
    }
    ~SmallDevice() {
        if (ok_) ::umount(folder_.c_str());
    }
    SmallDevice(const SmallDevice&) = delete;
    SmallDevice& operator=(const SmallDevice&) = delete;
    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }

  private:
    std::string folder_, why_;
    bool ok_ = false;
};

} // namespace zor_tool_test
