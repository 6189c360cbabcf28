// aviencode: PNG frames (8-bit palette images, or RGB images mapped onto a palette) and a
// sound file into an RLE8 AVI movie with one palette and 8-bit mono PCM at 11025 Hz, the
// form the engine's movie player shows.
#include <CLI/CLI.hpp>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "convert.h"
#include "movie_encode.h"

namespace {

// Builds a movie in memory from the command line and writes it out in one go. The inputs are
// expanded to a list of PNG files, the palette comes from --palette or else from the first frame,
// and each frame is turned into indices into that one palette. The sound is converted after the
// frames, and WriteAVI then encodes everything. The palette must be settled before any pixel is
// mapped, because indices already stored are not revisited.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;     // width x height x 3
    // ReadPNG fills either index with palette or rgb alone; main tells the two cases apart by
    // which vector is empty.
    std::vector<uint8_t> index;   // indices when the file has a palette
    std::vector<uint8_t> palette; // its entries, 3 bytes each
};

// Works in libpng's two steps: the begin call reads the header, then the format chosen here
// decides what the finish call delivers. On failure it returns false with the path and libpng's
// message in error.
bool ReadPNG(const std::string& path, Image& img, std::string& error) {
    png_image im;
    std::memset(&im, 0, sizeof im);
    im.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&im, path.c_str())) {
        error = path + ": " + im.message;
        return false;
    }
    img.width = int(im.width);
    img.height = int(im.height);
    // Must be read before im.format is overwritten below with the wanted output format.
    const bool mapped = (im.format & PNG_FORMAT_FLAG_COLORMAP) != 0;
    if (mapped) {
        im.format = PNG_FORMAT_RGB_COLORMAP;
        img.index.resize(size_t(im.width) * im.height);
        // Room for the largest possible colour map; the real entry count is applied after the
        // read.
        img.palette.assign(256 * 3, 0);
        if (!png_image_finish_read(&im, nullptr, img.index.data(), 0, img.palette.data())) {
            error = path + ": " + im.message;
            return false;
        }
        // Trimmed to the entries in use, so 16 colours give 48 bytes. main relies on this size for
        // its copies and for spotting indices beyond the palette.
        img.palette.resize(size_t(im.colormap_entries) * 3);
    } else {
        im.format = PNG_FORMAT_RGB;
        img.rgb.resize(PNG_IMAGE_SIZE(im));
        if (!png_image_finish_read(&im, nullptr, img.rgb.data(), 0, nullptr)) {
            error = path + ": " + im.message;
            return false;
        }
    }
    return true;
}

// The palette entry nearest to (r, g, b).
uint8_t Nearest(const uint8_t (*pal)[3], int r, int g, int b) {
    int best = 0;
    // Negative means no entry has been compared yet, so entry 0 is taken whatever its distance.
    long bestDist = -1;
    for (int i = 0; i < 256; ++i) {
        long dr = pal[i][0] - r, dg = pal[i][1] - g, db = pal[i][2] - b;
        // Squared distance with green weighted most and blue least: a difference of 10 counts 400
        // in green, 300 in red and 200 in blue.
        long d = dr * dr * 3 + dg * dg * 4 + db * db * 2;
        // The strict comparison keeps the lowest index when several entries are equally near.
        if (bestDist < 0 || d < bestDist) bestDist = d, best = i;
    }
    return uint8_t(best);
}

// Ends the program with status 1. Callers depend on it not returning and carry on without an else
// branch.
[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "aviencode: error: %s\n", message.c_str());
    std::exit(1);
}

} // namespace

// Returns 0 on success and 2 for a bad command line; later errors leave through Fail with status
// 1.
int main(int argc, char** argv) {
    CLI::App app{"aviencode: PNG frames and a sound file into an RLE8 AVI movie (one palette, "
                 "8-bit mono PCM at 11025 Hz)"};
    std::vector<std::string> inputs;
    std::string output, sound, paletteFile;
    double fps = 15.0;
    app.add_option("frames", inputs,
                   "PNG frames in showing order, or folders whose .png files are taken in name "
                   "order")
        ->required();
    app.add_option("-o,--output", output, "the AVI file to write")->required();
    app.add_option("-s,--sound", sound, "sound track (WAV, FLAC, OGG), resampled to 11025 Hz mono");
    app.add_option("-p,--palette", paletteFile,
                   "palette: a PNG with a palette, or 768 bytes of 8-bit red, green, blue "
                   "(default: the first frame's palette)");
    app.add_option("-r,--fps", fps, "frames per second (default 15)")
        ->check(CLI::Range(1.0, 100.0));
    // CLI11 reports --help as an exception derived from ParseError, so its handler has to come
    // first or help would be printed as an error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "aviencode: error: %s\nRun with --help for more information.\n",
                     e.what());
        return 2;
    }

    std::vector<std::string> files;
    for (const std::string& in : inputs) {
        std::error_code ec;
        // With the error code overload a path that does not exist is simply no directory. It is
        // then listed as a file, and ReadPNG reports it by name.
        if (std::filesystem::is_directory(in, ec)) {
            std::vector<std::string> found;
            for (auto& e : std::filesystem::directory_iterator(in, ec)) {
                std::string ext = e.path().extension().string();
                std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
                if (ext == ".png") found.push_back(e.path().string());
            }
            // Directory iteration has no defined order, and this order becomes the showing order.
            // Names compare as text, so f10.png comes before f2.png unless the numbers are padded
            // with zeros.
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else {
            files.push_back(in);
        }
    }
    if (files.empty()) Fail("no PNG frames found");

    aviencode::Movie movie;
    // Rounded to whole microseconds: 15 frames per second gives 66667. The option's range keeps
    // the value between 10000 and 1000000.
    movie.microsecondsPerFrame = uint32_t(std::lround(1000000.0 / fps));
    bool havePalette = false;
    if (!paletteFile.empty()) {
        std::string lower = paletteFile;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".png") == 0) {
            Image p;
            std::string error;
            if (!ReadPNG(paletteFile, p, error)) Fail(error);
            if (p.palette.empty()) Fail(paletteFile + ": the image has no palette");
            // A palette with fewer than 256 colours overwrites only the first entries of the
            // movie's palette.
            std::memcpy(movie.palette, p.palette.data(), p.palette.size());
        } else {
            std::ifstream in(paletteFile, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), {});
            // A failed open sets the fail bit without the end-of-file bit, so it is reported here
            // and not as a wrong size.
            if (!in && !in.eof()) Fail(paletteFile + ": cannot be read");
            if (bytes.size() != 768) Fail(paletteFile + ": a palette file holds 768 bytes");
            std::memcpy(movie.palette, bytes.data(), 768);
        }
        havePalette = true;
    }
    for (const std::string& path : files) {
        Image img;
        std::string error;
        if (!ReadPNG(path, img, error)) Fail(error);
        // The first frame sets the movie's size, and every later one must match it exactly.
        if (movie.frames.empty()) {
            movie.width = img.width;
            movie.height = img.height;
        } else if (img.width != movie.width || img.height != movie.height) {
            Fail(path + ": " + std::to_string(img.width) + " x " + std::to_string(img.height) +
                 " differs from the first frame's " + std::to_string(movie.width) + " x " +
                 std::to_string(movie.height));
        }
        // Reached with no palette only for the first frame when --palette is absent. Later frames
        // may then be RGB, since they are mapped onto the palette taken here.
        if (!havePalette) {
            if (img.palette.empty())
                Fail(path + ": an RGB frame needs --palette to be mapped onto");
            std::memcpy(movie.palette, img.palette.data(), img.palette.size());
            havePalette = true;
        }
        aviencode::Frame f;
        f.width = img.width;
        f.height = img.height;
        f.pixels.resize(size_t(img.width) * size_t(img.height));
        if (!img.index.empty()) {
            // Indices kept where the frame's palette agrees with the movie's, else mapped.
            uint8_t map[256];
            // The table is built once per frame, so the palette search runs at most 256 times and
            // not once per pixel.
            for (int i = 0; i < 256; ++i) {
                // Tests the entry's last byte: with 48 palette bytes, index 15 ends at byte 47 and
                // is used, while index 16 would need byte 50 and maps to 0.
                if (size_t(i) * 3 + 2 >= img.palette.size()) {
                    map[i] = 0;
                    continue;
                }
                const uint8_t* c = &img.palette[size_t(i) * 3];
                bool same = c[0] == movie.palette[i][0] && c[1] == movie.palette[i][1] &&
                            c[2] == movie.palette[i][2];
                // An exact match at the same index is kept even if an earlier entry has the same
                // colour; Nearest would return the earlier one and change the index.
                map[i] = same ? uint8_t(i) : Nearest(movie.palette, c[0], c[1], c[2]);
            }
            for (size_t i = 0; i < f.pixels.size(); ++i)
                f.pixels[i] = map[img.index[i]];
        } else {
            // RGB pixels have no table to go through, so each one searches the whole palette.
            for (size_t i = 0; i < f.pixels.size(); ++i)
                f.pixels[i] =
                    Nearest(movie.palette, img.rgb[i * 3], img.rgb[i * 3 + 1], img.rgb[i * 3 + 2]);
        }
        movie.frames.push_back(std::move(f));
    }
    if (!sound.empty()) {
        sndbank::Converted c;
        std::string error;
        if (!sndbank::Convert(sound, c, error)) Fail(sound + ": " + error);
        movie.sound = std::move(c.samples);
    }
    aviencode::CodeStats stats;
    const std::string avi = aviencode::WriteAVI(movie, &stats);
    // Truncates an existing file only now, after the frames, palette and sound have been accepted,
    // so a bad input leaves the old output as it was.
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(avi.data(), std::streamsize(avi.size()));
    // Closing flushes the buffered bytes, so the check below also catches a write that fails only
    // at this point.
    out.close();
    if (!out) Fail(output + ": cannot be written");
    std::printf("%s: %d x %d, %zu frames, %zu bytes of sound, %zu bytes\n", output.c_str(),
                movie.width, movie.height, movie.frames.size(), movie.sound.size(), avi.size());
    return 0;
}
