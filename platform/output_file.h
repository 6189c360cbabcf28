// Crash-safe output: a file is written into a new file beside its target
// ("<target>.saveXXXXXX") and renamed over the target once it is complete and on disk, so
// that a full device, a write error or a stopping signal leaves the old file whole and no
// piece behind. Used by the archive's save and by every tool that writes a file.
//
// The code is compiled into mem_kt7w (exported for the engine libraries) and, as a hidden
// static copy, into the tools that do not link the engine.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#ifdef ZOR_OUTPUT_FILE_STATIC
#define ZOR_OUTPUT_API __attribute__((visibility("hidden")))
#else
#include <zor/export.h>
#define ZOR_OUTPUT_API ZOR_MEM_API
#endif

namespace zor_platform {

class ZOR_OUTPUT_API OutputFile {
  public:
    // How many outputs a process may hold open at once (the signal guard's table).
    static constexpr int MaxOpen = 256;

    OutputFile() = default;
    ~OutputFile(); // an output not committed is removed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Makes the new file beside `target` (an existing target's permissions are kept) and
    // reserves `reserve` bytes for it, so that a full device stops the write here. While
    // it exists, SIGINT, SIGTERM, SIGHUP and SIGQUIT remove it before they take their
    // course. False, with nothing left behind and error() saying why, when it cannot be
    // made (a target that is a folder, a folder that cannot be written, no room).
    bool Open(const std::string& target, uint64_t reserve = 0);
    // Appends / writes at `offset`; every byte is checked (a short write is "No space left
    // on device"). False with error() set; the output then only aborts.
    bool Write(const void* data, size_t size);
    bool WriteAt(const void* data, size_t size, uint64_t offset);
    // Writes `size` bytes of the open file `from`, read at `at`, at `offset` (the kernel
    // copies between the files where it can; what is written is sent to the device in the
    // background every few MiB, so that Commit's flush has little left). False with
    // error() set, "reading its input: ..." when `from` cannot be read or ends early.
    bool CopyAt(FILE* from, uint64_t at, uint64_t size, uint64_t offset);
    // Flushes the file to disk, closes it and renames it over the target, then makes the
    // rename durable. False (and the new file removed) when any step fails or a signal
    // arrived meanwhile.
    bool Commit();
    // Removes the new file (nothing happens to the target).
    void Abort();

    int Descriptor() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Target() const { return target_; }
    const std::string& TempPath() const { return temp_; }
    // "'<target>': <reason>"
    const std::string& Error() const { return error_; }
    // The errno behind error(), 0 when it has none.
    int ErrorNumber() const { return errno_; }

  private:
    bool Fail(const std::string& what, int err);
    int fd_ = -1;
    int slot_ = -1;
    int errno_ = 0;
    uint64_t end_ = 0;
    uint64_t unsent_ = 0;
    std::string target_, temp_, error_;
};

// Writes `size` bytes as the whole new content of `target` through an OutputFile. False
// with `error` ("'<target>': <reason>") set; the old target is then unchanged.
ZOR_OUTPUT_API bool WriteWholeFile(const std::string& target, const void* data, size_t size,
                                   std::string& error);

// True when both paths exist and name the same file (device and inode, links followed).
ZOR_OUTPUT_API bool SameFile(const std::string& a, const std::string& b);

// Refuses, with `error` set, an output path that names one of `inputs` (through any path
// or link) or that appears twice among `outputs`, whether the files exist yet or not.
ZOR_OUTPUT_API bool CheckOutputs(const std::vector<std::string>& inputs,
                                 const std::vector<std::string>& outputs, std::string& error);

} // namespace zor_platform
