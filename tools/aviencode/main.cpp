// aviencode: PNG frames (8-bit palette images, or RGB images mapped onto a palette) and a
// sound file into an RLE8 AVI movie with one palette and 8-bit mono PCM at 11025 Hz, the
// form the engine's movie player shows. Every input is read and checked before the movie is
// written, whole or not at all.
#include <CLI/CLI.hpp>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "convert.h"
#include "movie_encode.h"
#include "output_file.h"

namespace {

// The largest frame side taken (checked from the PNG header, before the pixels are read).
constexpr uint32_t MaxSide = 16384;
// The frames are held in memory until the movie is written: at most this many pixels.
constexpr uint64_t MaxMoviePixels = uint64_t(1) << 30;
// A RIFF file states its size in 32 bits.
constexpr uint64_t MaxMovieBytes = 0xFFFFFFFFull - 8;

// A failure on `file`: the one error line and status 1.
struct Failure {
    // An empty `file` makes main print the reason without a name in front, for messages that come
    // ready from the output checks.
    std::string file, reason;
};
// Throws out of whatever is running, so anything without a destructor, such as a libpng image, has
// to be freed before the call.
[[noreturn]] void Fail(const std::string& file, const std::string& reason) {
    throw Failure{file, reason};
}

// An input that must be a file that can be read.
void CheckInput(const std::string& path) {
    // With an error code, status reports a missing path in its result instead of throwing, and it
    // follows links, so a link to a regular file passes.
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(st)) Fail(path, "no such file");
    // Tested ahead of the regular-file check, which would also refuse a folder but with a vaguer
    // message.
    if (std::filesystem::is_directory(st)) Fail(path, "is a folder, not a file");
    if (!std::filesystem::is_regular_file(st)) Fail(path, "not a regular file");
}

// ReadPNG fills either `rgb` or the pair `index` and `palette`. The vectors left empty tell Run
// which kind of image it got, so each call needs a fresh Image.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;     // width x height x 3
    std::vector<uint8_t> index;   // indices when the file has a palette
    std::vector<uint8_t> palette; // its entries, 3 bytes each
};

// Reads a PNG file; a failure names the file.
void ReadPNG(const std::string& path, Image& img) {
    CheckInput(path);
    png_image im;
    // libpng's simplified interface needs the structure zeroed and its version set before the
    // first call.
    std::memset(&im, 0, sizeof im);
    im.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&im, path.c_str())) {
        const std::string why = im.message;
        png_image_free(&im);
        Fail(path, "not a PNG image that can be read (" + why + ")");
    }
    // Bounds the buffers below: at 16384 x 16384 the RGB one takes 805306368 bytes. It also makes
    // the casts to int lossless. A zero side is refused, so a successful read never leaves both
    // pixel vectors empty.
    if (im.width == 0 || im.height == 0 || im.width > MaxSide || im.height > MaxSide) {
        png_image_free(&im);
        Fail(path, std::to_string(im.width) + " x " + std::to_string(im.height) +
                       " pixels: a frame is at most " + std::to_string(MaxSide) + " on a side");
    }
    img.width = int(im.width);
    img.height = int(im.height);
    // After the header is read, `format` describes the file itself. A greyscale PNG has no colour
    // map flag and so takes the RGB branch.
    const bool mapped = (im.format & PNG_FORMAT_FLAG_COLORMAP) != 0;
    if (mapped) {
        im.format = PNG_FORMAT_RGB_COLORMAP;
        img.index.resize(size_t(im.width) * im.height);
        // Room for the most entries a colour map can have. The real count is known from
        // `colormap_entries`, and the vector is cut to it after the read: 16 entries leave 48
        // bytes.
        img.palette.assign(256 * 3, 0);
        // A row stride of 0 means rows packed without padding, so pixel (x, y) is at y * width +
        // x. A successful finish releases libpng's data itself; the free is for the failure path.
        if (!png_image_finish_read(&im, nullptr, img.index.data(), 0, img.palette.data())) {
            const std::string why = im.message;
            png_image_free(&im);
            Fail(path, "cannot be read (" + why + ")");
        }
        img.palette.resize(size_t(im.colormap_entries) * 3);
    } else {
        im.format = PNG_FORMAT_RGB;
        // No background is passed below, so libpng composites an alpha channel onto what the
        // buffer holds. The resize zeroes it, which makes fully transparent pixels black.
        img.rgb.resize(PNG_IMAGE_SIZE(im));
        if (!png_image_finish_read(&im, nullptr, img.rgb.data(), 0, nullptr)) {
            const std::string why = im.message;
            png_image_free(&im);
            Fail(path, "cannot be read (" + why + ")");
        }
    }
}

// The palette entry nearest to (r, g, b).
uint8_t Nearest(const uint8_t (*pal)[3], int r, int g, int b) {
    // Compares squared distances weighted 3, 4 and 2 for red, green and blue. For (10, 0, 0),
    // entry (0, 0, 0) scores 300 and beats (10, 9, 0) with 324. The strict comparison gives a tie
    // to the lowest index; -1 marks that nothing has been compared yet.
    int best = 0;
    long bestDist = -1;
    for (int i = 0; i < 256; ++i) {
        long dr = pal[i][0] - r, dg = pal[i][1] - g, db = pal[i][2] - b;
        long d = dr * dr * 3 + dg * dg * 4 + db * db * 2;
        if (bestDist < 0 || d < bestDist) bestDist = d, best = i;
    }
    return uint8_t(best);
}

// Filled by the command line parser. An empty `sound` or `paletteFile` means the option was not
// given.
struct Options {
    std::vector<std::string> inputs;
    std::string output, sound, paletteFile;
    double fps = 15.0;
};

// Declared ahead because main calls it; the definition is in the reopened unnamed namespace below,
// which is the same one within this source file.
int Run(const Options& o);

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"aviencode: PNG frames and a sound file into an RLE8 AVI movie (one palette, "
                 "8-bit mono PCM at 11025 Hz)"};
    Options o;
    // The parser stores its results through these references, so `o` is complete once parse
    // returns.
    std::vector<std::string>& inputs = o.inputs;
    std::string &output = o.output, &sound = o.sound, &paletteFile = o.paletteFile;
    double& fps = o.fps;
    app.add_option("frames", inputs,
                   "PNG frames in showing order, or folders whose .png files are taken in name "
                   "order")
        ->required();
    app.add_option("-o,--output", output, "the AVI file to write")->required();
    app.add_option("-s,--sound", sound, "sound track (WAV, FLAC, OGG), resampled to 11025 Hz mono");
    app.add_option("-p,--palette", paletteFile,
                   "palette: a PNG with a palette, or 768 bytes of 8-bit red, green, blue "
                   "(default: the first frame's palette)");
    // The lower bound keeps Run's division by the rate away from zero.
    app.add_option("-r,--fps", fps, "frames per second (default 15)")
        ->check(CLI::Range(1.0, 100.0));
    try {
        // Help exits with the parser's own status, a wrong command line with 2, and a failure
        // while working with 1.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // CallForHelp derives from ParseError, so its handler has to come first or a request for
        // help would be reported as an error.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "aviencode: error: %s\nRun with --help for more information.\n",
                     e.what());
        return 2;
    }
    try {
        return Run(o);
    } catch (const Failure& f) {
        if (f.file.empty())
            std::fprintf(stderr, "aviencode: error: %s\n", f.reason.c_str());
        else
            std::fprintf(stderr, "aviencode: error: '%s': %s\n", f.file.c_str(), f.reason.c_str());
    } catch (const std::bad_alloc&) {
        // Neither this nor the next handler knows which input was being worked on, so both name
        // the output.
        std::fprintf(stderr, "aviencode: error: '%s': not enough memory\n", o.output.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "aviencode: error: '%s': %s\n", o.output.c_str(), e.what());
    }
    return 1;
}

namespace {

// Fixes the order of work: list the frames, check the output path, settle the palette, map each
// frame, convert the sound, then encode and write. The palette must be settled before the first
// frame is mapped.
int Run(const Options& o) {
    const std::vector<std::string>& inputs = o.inputs;
    const std::string &output = o.output, &sound = o.sound, &paletteFile = o.paletteFile;
    const double fps = o.fps;
    std::vector<std::string> files;
    for (const std::string& in : inputs) {
        std::error_code ec;
        // A path that does not exist is not a directory either; it joins the list and ReadPNG
        // reports it.
        if (std::filesystem::is_directory(in, ec)) {
            std::vector<std::string> found;
            std::filesystem::directory_iterator it(in, ec);
            if (ec) Fail(in, ec.message());
            for (auto& e : it) {
                std::string ext = e.path().extension().string();
                std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
                if (ext == ".png") found.push_back(e.path().string());
            }
            // Folders are listed in no particular order. The sort compares text, so "f10.png"
            // comes before "f2.png" and numbered frames need leading zeros. Sorting per folder
            // keeps the order of the arguments.
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else {
            files.push_back(in);
        }
    }
    if (files.empty()) Fail(inputs.front(), "no PNG frames found");
    // The movie is none of the inputs.
    std::vector<std::string> read = files;
    if (!sound.empty()) read.push_back(sound);
    if (!paletteFile.empty()) read.push_back(paletteFile);
    std::string error;
    if (!zor_platform::CheckOutputs(read, {output}, error)) Fail("", error);

    aviencode::Movie movie;
    // 15 frames per second gives 66666.67, rounded to 66667; the accepted rates span 10000 to
    // 1000000.
    movie.microsecondsPerFrame = uint32_t(std::lround(1000000.0 / fps));
    bool havePalette = false;
    if (!paletteFile.empty()) {
        std::string lower = paletteFile;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        // The name alone decides how the file is read. The length test keeps `size() - 4` from
        // wrapping on short names.
        if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".png") == 0) {
            Image p;
            ReadPNG(paletteFile, p);
            if (p.palette.empty()) Fail(paletteFile, "the image has no palette");
            // At most 768 bytes, since ReadPNG caps the map at 256 entries. A shorter palette
            // leaves the later movie entries as they were.
            std::memcpy(movie.palette, p.palette.data(), p.palette.size());
        } else {
            CheckInput(paletteFile);
            std::ifstream in(paletteFile, std::ios::binary);
            if (!in) Fail(paletteFile, std::strerror(errno));
            std::error_code ec;
            const auto size = std::filesystem::file_size(paletteFile, ec);
            if (ec || size != 768)
                Fail(paletteFile, "a palette file holds 768 bytes, this one " +
                                      (ec ? ec.message() : std::to_string(size)));
            char bytes[768];
            if (!in.read(bytes, sizeof bytes)) Fail(paletteFile, "cannot be read");
            std::memcpy(movie.palette, bytes, 768);
        }
        havePalette = true;
    }
    for (const std::string& path : files) {
        Image img;
        ReadPNG(path, img);
        const uint64_t pixels = uint64_t(img.width) * uint64_t(img.height);
        // Counts this frame too: at 1024 x 1024 the 1024th frame still fits and the 1025th fails.
        // The 64-bit product cannot overflow with sides this small.
        if (pixels * (movie.frames.size() + 1) > MaxMoviePixels)
            Fail(path, "the frames up to this one hold more than " +
                           std::to_string(MaxMoviePixels) + " pixels, the most a movie takes");
        if (movie.frames.empty()) {
            movie.width = img.width;
            movie.height = img.height;
        } else if (img.width != movie.width || img.height != movie.height) {
            Fail(path, std::to_string(img.width) + " x " + std::to_string(img.height) +
                           " differs from the first frame's " + std::to_string(movie.width) +
                           " x " + std::to_string(movie.height));
        }
        // Without a palette option the first frame must bring one. Later RGB frames are then
        // accepted, as they are mapped onto it.
        if (!havePalette) {
            if (img.palette.empty()) Fail(path, "an RGB frame needs --palette to be mapped onto");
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
            // One table per frame costs at most 256 searches, however many pixels there are.
            for (int i = 0; i < 256; ++i) {
                // Indices past the frame's own palette go to 0. With 16 entries (48 bytes), index
                // 15 ends at byte 47 and is mapped, while index 16 is not.
                if (size_t(i) * 3 + 2 >= img.palette.size()) {
                    map[i] = 0;
                    continue;
                }
                const uint8_t* c = &img.palette[size_t(i) * 3];
                bool same = c[0] == movie.palette[i][0] && c[1] == movie.palette[i][1] &&
                            c[2] == movie.palette[i][2];
                // Keeping an equal index matters when a colour occurs twice: if entries 0 and 5
                // are both black, pixel 5 stays 5, where the search would return 0.
                map[i] = same ? uint8_t(i) : Nearest(movie.palette, c[0], c[1], c[2]);
            }
            for (size_t i = 0; i < f.pixels.size(); ++i)
                f.pixels[i] = map[img.index[i]];
        } else {
            // RGB pixels have no index to look up, so each one searches the whole palette.
            for (size_t i = 0; i < f.pixels.size(); ++i)
                f.pixels[i] =
                    Nearest(movie.palette, img.rgb[i * 3], img.rgb[i * 3 + 1], img.rgb[i * 3 + 2]);
        }
        movie.frames.push_back(std::move(f));
    }
    if (!sound.empty()) {
        CheckInput(sound);
        sndbank::Converted c;
        std::string why;
        if (!sndbank::Convert(sound, c, why)) Fail(sound, why);
        // A warning does not stop the run; the converted samples are still used.
        if (!c.warning.empty())
            std::fprintf(stderr, "aviencode: warning: '%s': %s\n", sound.c_str(),
                         c.warning.c_str());
        movie.sound = std::move(c.samples);
    }
    aviencode::CodeStats stats;
    // The whole movie is built in memory, so its size is checked before the output file is
    // touched.
    const std::string avi = aviencode::WriteAVI(movie, &stats);
    if (avi.size() > MaxMovieBytes)
        Fail(output, "the movie would take " + std::to_string(avi.size()) +
                         " bytes, more than the 4 GiB a RIFF file can state");
    if (!zor_platform::WriteWholeFile(output, avi.data(), avi.size(), error)) Fail("", error);
    std::printf("%s: %d x %d, %zu frames, %zu bytes of sound, %zu bytes\n", output.c_str(),
                movie.width, movie.height, movie.frames.size(), movie.sound.size(), avi.size());
    return 0;
}

} // namespace
