// Palettes and shade tables: the graphics data files, the 16 palette slots with the gamma
// offset, the DRK and LHT shade files, sending and reading back the palette, and the
// gamma correction.
#include <cstdio>
#include <cstring>
#include <string>

#include <zor/file.h>
#include <zor/heap.h>
#include <zor/mem.h>
#include <zor/ufs.h>
#include <zor/video.h>

#include "video_internal.h"

unsigned char hazeLevel = 0;
unsigned char nightLevel = 0;

using zor_video::Video;

namespace {

// A graphics data file: from the archive under "/CDDATA/SYSTEM", else from disk (the
// read mode, which also looks along the search path). Disk files opened here are closed
// before their object goes; archive files share the image's stream and are only
// destroyed.
class DataFile {
  public:
    explicit DataFile(const char* name) {
        if (!name) return;
        if (ZORUFSLib::Lib.getPtr()) file_ = ZORUFSLib::Lib->openBin(name, "/CDDATA/SYSTEM", 0);
        if (file_.getPtr()) {
            // An archive file reads on in the image past its entry: the entry's size
            // bounds what is read.
            limit_ = long(ZORUFSLib::Lib->getSize(name, "/CDDATA/SYSTEM"));
            return;
        }
        file_.destroy();
        auto* disk = new ZORDiskFile;
        if (!disk) return;
        ZORMem::SetPtrData(disk, "ZORDiskFile");
        file_ = HClass<ZORFile>(static_cast<ZORFile*>(disk));
        if (!file_.getPtr() || !file_->open(name, 1)) {
            file_.destroy();
            return;
        }
        own_ = true;
    }
    ~DataFile() {
        if (own_ && file_.getPtr()) file_->close();
        file_.destroy();
    }
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;

    // Whole items of `size` bytes read from the start (the file's read), never past the
    // end of the file; 0 without a file.
    int read(void* out, int size, int count) {
        ZORFile* f = file_.getPtr();
        if (!f || size <= 0 || count <= 0) return 0;
        if (limit_ >= 0 && long(size) * count > limit_) count = int(limit_ / size);
        return count > 0 ? f->read(out, size, count) : 0;
    }
    bool isOpen() const { return file_.getPtr() != nullptr; }

  private:
    HClass<ZORFile> file_;
    bool own_ = false;
    long limit_ = -1; // bytes the file holds, -1 when the stream's end is the file's
};

// The shade file of a palette: the last path part cut at its first '.', then the
// extension ("data\pal.old\sky.pal" -> "data\pal.old\sky.DRK").
std::string ShadeName(const char* palette, const char* extension) {
    std::string name(palette);
    size_t part = name.find_last_of("\\/:");
    part = part == std::string::npos ? 0 : part + 1;
    size_t dot = name.find('.', part);
    if (dot != std::string::npos) name.resize(dot);
    return name + "." + extension;
}

bool LoadShade(const char* palette, const char* extension, uint8_t* table) {
    if (!table) return false;
    DataFile f(ShadeName(palette, extension).c_str());
    if (!f.isOpen()) return false;
    return f.read(table, 16384, 1) == 1;
}

} // namespace

signed char ZORVideo::loadPalette(const char* name, unsigned slot) {
    auto& v = Video();
    if (slot >= 16 || !name) return ZOR_FALSE;
    if (slot == 0 && name != v.paletteName)
        std::snprintf(v.paletteName, sizeof v.paletteName, "%s", name);
    DataFile f(name);
    if (!f.isOpen()) return ZOR_FALSE;
    uint8_t* target = v.palettes[slot];
    if (f.read(target, 3, 256) != 256) return ZOR_FALSE;
    // Files hold 8-bit components, the display 6-bit ones; the gamma offset brightens or
    // darkens every component, clamped to 0..63.
    for (int i = 0; i < 768; ++i) {
        float c = float(target[i] >> 2) + v.gammaOffset;
        if (c < 0.0f) c = 0.0f;
        if (c > 63.0f) c = 63.0f;
        target[i] = uint8_t(c);
    }
    return ZOR_TRUE;
}

signed char ZORVideo::loadPaletteShades(const char* name) {
    if (!name) return ZOR_FALSE;
    if (!LoadShade(name, "DRK", shadeDark)) return ZOR_FALSE;
    if (!LoadShade(name, "LHT", shadeLight)) return ZOR_FALSE;
    return ZOR_TRUE;
}

void ZORVideo::setPalette(unsigned slot) {
    // Slots are 0..15; the number is the caller's to keep in range.
    if (slot >= 16 || !::setPalette) return;
    ::setPalette(0, 256, Video().palettes[slot]);
}

signed char getPalette(unsigned char* out) {
    if (out) std::memcpy(out, Video().shownPalette, sizeof Video().shownPalette);
    return ZOR_TRUE;
}

void ZORVideo::SetGammaCorrection(float gamma) {
    auto& v = Video();
    v.gammaOffset = (gamma - 1.0f) * 32.0f;
    loadPalette(v.paletteName, 0);
    setPalette(0);
}
