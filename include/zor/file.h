// The engine's file interface ZORFile and its two implementations:
//   ZORDiskFile  a stdio stream with a remembered position of its own, so that several
//                objects can share one stream (archive entries in one open image).
//                Exported from the core library for games, plug-ins and tools; every
//                other engine library compiles its own hidden copy of the same source.
//   ZORMemFile   the whole file in an engine-heap block, written back on close after a
//                writing mode; exported from the core library.
// Open modes: 1 "rb", 2 "wb", 3 "ab", 4 "r+b", 5 "w+b", 6 "a+b", 7 "wb" at the location
// found along the search path; 17 to 23 the same in text mode. Except for 7 and 23 the
// name is tried as given first, then where ZORSystem::SearchPath finds it.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <zor/array.h>
#include <zor/export.h>
#include <zor/heap.h>
#include <zor/objects.h>

class ZORFile : public ZORHeapObject {
  public:
    // Current position and the position the object starts at; -1 when closed. Users
    // rewind with pos = start and may seek by setting pos. 64-bit, so that files and
    // archive images past 2 GiB are addressed correctly.
    int64_t pos = -1;
    int64_t start = -1;

    ZORFile() = default;
    ZORFile(const ZORFile&) = delete;
    ZORFile& operator=(const ZORFile&) = delete;

    virtual ~ZORFile() {}                                        // 0
    virtual bool open(const char* name, unsigned mode) = 0;      // 1
    virtual bool isOpen() = 0;                                   // 2
    virtual bool eof() = 0;                                      // 3
    virtual int64_t length() = 0;                                // 4
    virtual int read(void* buf, int size, int count) = 0;        // 5
    virtual int write(const void* buf, int size, int count) = 0; // 6
    virtual char* gets(char* buf, int size) = 0;                 // 7
    virtual int getc() = 0;                                      // 8
    virtual int getw() = 0;                                      // 9
    virtual int vprintf(const char* fmt, va_list args) = 0;      // 10
    virtual int putc(int c) = 0;                                 // 11
    virtual int putw(int w) = 0;                                 // 12
    virtual int puts(const char* s) = 0;                         // 13
    virtual int ungetc(int c) = 0;                               // 14
    virtual void restorePosition() {}                            // 15
    virtual void storePosition() {}                              // 16
    virtual int flush() { return 0; }                            // 17
    virtual bool close() {                                       // 18
        pos = -1;
        start = -1;
        return true;
    }

    // Formatted write through vprintf.
    int printf(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, fmt);
        int n = vprintf(fmt, args);
        va_end(args);
        return n;
    }
};

// Inside an engine library other than the core, ZOR_OWN_DISKFILE keeps its copy hidden.
#ifdef ZOR_OWN_DISKFILE
#define ZOR_DISKFILE_API
#else
#define ZOR_DISKFILE_API ZOR_MEM_API
#endif

class ZOR_DISKFILE_API ZORDiskFile : public ZORFile {
  public:
    FILE* stream = nullptr;

    ZORDiskFile() = default;
    // An object on a stream it shares with others (it never closes it): it reads from
    // `start` on.
    ZORDiskFile(FILE* shared, int64_t startAt) : stream(shared) { pos = start = startAt; }
    // Does not close the stream: owners call close() first when they own it.
    ~ZORDiskFile() override;

    bool open(const char* name, unsigned mode) override;
    bool isOpen() override;
    bool eof() override;
    int64_t length() override;
    int read(void* buf, int size, int count) override;
    int write(const void* buf, int size, int count) override;
    char* gets(char* buf, int size) override;
    int getc() override;
    int getw() override;
    int vprintf(const char* fmt, va_list args) override;
    int putc(int c) override;
    int putw(int w) override;
    int puts(const char* s) override;
    int ungetc(int c) override;
    void restorePosition() override;
    void storePosition() override;
    int flush() override;
    bool close() override;
};

class ZOR_MEM_API ZORMemFile : public ZORFile {
  public:
    // Name used for writing back: the path actually opened.
    String name;
    // The contents.
    ZORArray<unsigned char, 512> data;
    // The mode given to open; decides what close writes back.
    unsigned char mode = 0;

    ZORMemFile();
    // Frees contents and name without writing anything.
    ~ZORMemFile() override;

    bool open(const char* name, unsigned mode) override;
    bool isOpen() override;
    bool eof() override;
    int64_t length() override;
    int read(void* buf, int size, int count) override;
    int write(const void* buf, int size, int count) override;
    char* gets(char* buf, int size) override;
    int getc() override;
    int getw() override;
    int vprintf(const char* fmt, va_list args) override;
    int putc(int c) override;
    int putw(int w) override;
    int puts(const char* s) override;
    int ungetc(int c) override;
    void restorePosition() override;
    void storePosition() override;
    int flush() override;
    bool close() override;
};
