// The archive library: UFS library images read into a tree of directories and entries,
// and the library object through which the engine reads its data.
//
// An image is a little-endian file: a 4-byte size of the root's record table, the table
// at offset 4, then the contents. Each record is 24 bytes: size, position, a 14-byte
// NUL-terminated name, access (written as 0) and type (0 file, 1 directory, 2 ".." link).
//
// Like the rest of the engine, the archive is single-threaded: a library object, its tree
// and the file objects it hands out are used from one thread only, and nothing is locked.
// Two processes editing one image are kept apart by the ufs tool's lock on the image, not
// by the library.
#pragma once
#include <cstdio>
#include <zor/export.h>
#include <zor/file.h>
#include <zor/handles.h>
#include <zor/objects.h>

class ZORUFSDir;

// A file entry or a parent link: the record and one 16-bit handle. For a file entry the
// handle holds the loaded data ("UFS Data"), null while not loaded; for a parent link it
// holds the parent ZORUFSDir.
class ZOR_UFS_API ZORUFSEntry : public Obj {
  public:
    enum : unsigned char { File = 0, Directory = 1, ParentLink = 2 };
    static constexpr unsigned NotSet = 0xFFFFFFFFu; // position not set
    static constexpr unsigned RecordSize = 24;
    static constexpr int NameField = 14;          // bytes of the name in a record
    static constexpr int MaxName = NameField - 1; // characters a stored name keeps

    unsigned size = 0;
    unsigned position = NotSet;
    // The record's 14 name bytes as read or to be written, plus a terminator that is
    // always 0 (so a damaged name without its NUL still reads as a string).
    char name[NameField + 1] = {};
    // In memory: the use count of the loaded data.
    unsigned char access = 0;
    unsigned char type = File;
    unsigned short data = ZORMemHandles::Null;
    // A file entry added with ZORUFSLib::addFromDisk: a block ("UFS Source") holding the
    // disk file's path, from which the next save copies the data; null otherwise.
    unsigned short source = ZORMemHandles::Null;

    ZORUFSEntry() = default;
    // A file entry frees its data block (and its source path); a parent link leaves its
    // parent alone.
    ~ZORUFSEntry() override;

    // Stores a name: longer names are shortened to their first 13 characters; the rest
    // of the field is cleared.
    void setName(const char* text);
    bool isFile() const { return type == File; }
    bool isLoaded() const { return type == File && ZORMemHandles::IsValid(data); }
};

// A directory (also the root): the record, the children ("UFSDir entries": one 4-byte
// slot per record holding the child's HClass handle in its low 16 bits, in table order)
// and the stream of the image the directory is read from.
class ZOR_UFS_API ZORUFSDir : public ZORUFSEntry {
  public:
    unsigned short entries = ZORMemHandles::Null;
    FILE* stream = nullptr;
    // Set on a root and on a mounted image: the directory closes its stream when it goes.
    bool ownsStream = false;

    ZORUFSDir() { type = Directory; }
    // Destroys the children from the last to the first, then the table; closes the
    // stream when it owns it.
    ~ZORUFSDir() override;

    int count() const { return int(size / RecordSize); }
    // Index of the child named `name` as every lookup of the library finds it (the exact
    // name first, then ignoring case), or -1.
    int find(const char* name) const;
    // The child at index i (null handle when out of range).
    HClass<ZORUFSEntry> child(int i) const;
};

// The library object: one open image (with mounted images) as a tree and a current
// directory. Lib is the library the engine reads through.
class ZOR_UFS_API ZORUFSLib : public Obj {
  public:
    HClass<ZORUFSDir> root;
    HClass<ZORUFSDir> current;
    unsigned char verbose = 0;
    char imageName[259] = {};
    // What a save does when no new image can be written beside the old one (a folder the
    // user cannot write): 0 (the default) refuses the save and leaves the image as it is;
    // non-zero writes the image in place, after reserving the room it needs. An in-place
    // save that is interrupted (killed, power lost) can leave the image damaged.
    unsigned char saveInPlace = 0;

    static HClass<ZORUFSLib> Lib;

    ZORUFSLib() = default;
    ZORUFSLib(const ZORUFSLib&) = delete;
    ZORUFSLib& operator=(const ZORUFSLib&) = delete;
    // Drops the tree (see close).
    ~ZORUFSLib() override;

    // Creates Lib from tyr.ini: opens UFSMain, mounts the UFSAdd<n> images. 255 / 0.
    static signed char Init();

    // Reads an image (created empty when missing); closes a previous one. 255 / 0.
    signed char open(const char* path);
    // Drops the tree, data blocks included, and closes the image streams.
    void close();
    void check();
    void cd(const char* path);
    void getDirName(char* buffer);
    int getDirEntries(const char* dir = nullptr);
    // Mounts the image at `path` as directory `name` (or `path`) of the current directory.
    void addFix(const char* path, const char* name);

    HClass<ZORFile> openBin(const char* name, const char* dir = nullptr, signed char memory = 0);
    HClass<ZORFile> openBin(int index, const char* dir = nullptr, signed char memory = 0);
    HAny<void> getData(const char* name, const char* dir = nullptr);
    HAny<void> copyData(const char* name, const char* dir = nullptr);
    void unload(HAny<void> data, const char* dir = nullptr);
    void unloadName(const char* name, const char* dir = nullptr);

    unsigned char getAccess(const char* name, const char* dir = nullptr);
    unsigned char getAccess(HAny<void> data, const char* dir = nullptr);
    unsigned getSize(const char* name, const char* dir = nullptr);
    unsigned getSize(HAny<void> data, const char* dir = nullptr);
    unsigned setSize(const char* name, unsigned size, const char* dir = nullptr);
    unsigned setSize(HAny<void> data, unsigned size, const char* dir = nullptr);
    const char* getName(const char* name, const char* dir = nullptr);
    const char* getName(HAny<void> data, const char* dir = nullptr);

    void loadAllIn(unsigned position, unsigned length) const;

    // Writes the tree back into the image (mounted images are dropped first), then
    // reopens it and returns to the same current directory. The new image is written
    // beside the old one and replaces it in one rename once it is complete, so that a
    // failed or interrupted save leaves the old image whole. A save that cannot be done
    // (no room on the device, folders nested deeper than 256 levels, an image that would
    // pass 4 GiB - 1 bytes, data that cannot be read) is reported and changes nothing:
    // image and tree stay as they were.
    void save();

    // Editing
    // A new empty directory in the current one (replacing a child of the same name).
    void mkdir(const char* name);
    // Prints the current directory, stopping for a key after every 23 children.
    void list() const;
    // Prints a hex dump of an entry (paged like list, the prompt on the error stream).
    void type(const char* path);
    // Adds a disk file, or a disk folder with everything below it, to the current
    // directory as `name` (default: `path`). Saves first when the heap runs short.
    void add(const char* path, const char* name = nullptr, unsigned flags = 0);
    // Adds the disk file `path` to the current directory as `name` (default: `path`)
    // without reading it into the heap: the entry keeps the path and the file's size, and
    // the next save copies the data from the disk file into the image (the file must not
    // change until then). Replaces a child of the same name. 255, or 0 when `path` is not
    // a plain file that can be read or is too big for an entry (nothing changes then).
    signed char addFromDisk(const char* path, const char* name = nullptr);
    // Inserts a ready entry or directory object into the current directory.
    void add(HClass<ZORUFSEntry> entry);
    // A new file entry over a heap block, which the entry takes over.
    void newEntry(HAny<void> data, int size, const char* name, const char* dir = nullptr);
    // Deletes a direct child (a directory with everything below it).
    void del(const char* name, const char* dir = nullptr);
    // Writes an entry's data to the disk file `target` (default: `name`).
    void extract(const char* name, const char* target = nullptr);
};
