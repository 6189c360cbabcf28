// Encodes the demo's intro movie: PNG frames mapped to the game palette, run-length
// encoded as 8-bit RLE frames, and a WAV track as 8-bit 11025 Hz mono PCM, interleaved one
// sound chunk per frame in an AVI file with an index.
//
//   make_movie <palette.pal> <frame pattern, e.g. intro_%03d.png> <frames> <fps>
//              <track.wav> <out.avi>
#include "rle8_encode.h"

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Low byte first, the order RIFF files use; only the low 16 bits are kept, so 0x12345 goes in as
// 45 23.
void Put16(Bytes& b, unsigned v) {
    b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF), Put16(b, v >> 16);
}
// Copies exactly four bytes and looks for no terminator, so an array of four zero bytes works as
// well as a literal.
void PutCode(Bytes& b, const char* c) {
    b.insert(b.end(), c, c + 4);
}
// A chunk: code, size, data, a pad byte to an even length.
void Chunk(Bytes& b, const char* code, const Bytes& data) {
    PutCode(b, code);
    Put32(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() & 1) b.push_back(0);
}

// In ReadPng libpng writes straight into an array of these, so the struct must stay three bytes in
// this order.
struct Rgb {
    uint8_t r, g, b;
};

bool ReadPng(const std::string& path, int& w, int& h, std::vector<Rgb>& px) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
    // Set between the two calls, this makes libpng convert grey, palette and 16-bit images to
    // 8-bit RGB.
    img.format = PNG_FORMAT_RGB;
    w = int(img.width), h = int(img.height);
    px.resize(size_t(w) * size_t(h));
    const bool ok = png_image_finish_read(&img, nullptr, px.data(), 0, nullptr) != 0;
    png_image_free(&img);
    return ok;
}

// 8-bit unsigned mono at 11025 Hz from a 16-bit PCM WAV (mono or stereo, any rate).
bool ReadWav(const std::string& path, Bytes& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    Bytes d;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        d.insert(d.end(), buf, buf + n);
    std::fclose(f);
    auto get16 = [&](size_t at) { return unsigned(d[at] | d[at + 1] << 8); };
    auto get32 = [&](size_t at) { return uint32_t(get16(at) | get16(at + 2) << 16); };
    if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 ||
        std::memcmp(&d[8], "WAVE", 4) != 0)
        return false;
    unsigned channels = 0, rate = 0, bits = 0;
    for (size_t at = 12; at + 8 <= d.size();) {
        const uint32_t size = get32(at + 4);
        // Offsets count from the 8-byte chunk header: the channel count lies 2 bytes into the
        // data, hence 10. A data chunk met before this one finds bits still 0 and the file is
        // refused.
        if (std::memcmp(&d[at], "fmt ", 4) == 0 && size >= 16) {
            channels = get16(at + 10), rate = get32(at + 12), bits = get16(at + 22);
        } else if (std::memcmp(&d[at], "data", 4) == 0) {
            if (bits != 16 || channels < 1 || rate == 0) return false;
            // A size larger than the rest of the file is cut to what is there, and an incomplete
            // last frame is dropped.
            const size_t frames = std::min<size_t>(size, d.size() - at - 8) / (2 * channels);
            const size_t outFrames = frames * 11025 / rate;
            for (size_t i = 0; i < outFrames; ++i) {
                // Picks one source frame without filtering: from 44100 Hz, output 1 reads frame 4
                // and output 2 reads frame 8.
                const size_t src = i * rate / 11025;
                int sum = 0;
                for (unsigned c = 0; c < channels; ++c)
                    sum += int16_t(get16(at + 8 + (src * channels + c) * 2));
                // Averages the channels, moves the range to 0..65535 and keeps the upper byte; a
                // silent 0 becomes 128.
                out.push_back(uint8_t((sum / int(channels) + 32768) >> 8));
            }
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

} // namespace

// Returns 2 for bad arguments and 1 for a file that cannot be read or written. The movie is built
// in memory and the output opened last, so unreadable input leaves an existing output file
// untouched.
int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: make_movie <palette.pal> <frame pattern> <frames> <fps> "
                             "<track.wav> <out.avi>\n");
        return 2;
    }
    const int count = std::atoi(argv[3]), fps = std::atoi(argv[4]);
    if (count <= 0 || fps <= 0) return 2;
    FILE* pf = std::fopen(argv[1], "rb");
    uint8_t pal[768];
    if (!pf || std::fread(pal, 1, 768, pf) != 768) {
        std::fprintf(stderr, "make_movie: cannot read the palette %s\n", argv[1]);
        if (pf) std::fclose(pf);
        return 1;
    }
    std::fclose(pf);
    Bytes track;
    if (!ReadWav(argv[5], track)) {
        std::fprintf(stderr, "make_movie: cannot read the track %s\n", argv[5]);
        return 1;
    }

    int w = 0, h = 0;
    std::vector<Bytes> frames;
    // Maps a colour to its palette index. It outlives the frame loop, so each distinct colour is
    // searched for only once in the whole movie.
    std::map<uint32_t, uint8_t> nearest;
    for (int i = 0; i < count; ++i) {
        char name[1024];
        std::snprintf(name, sizeof name, argv[2], i);
        std::vector<Rgb> rgb;
        int fw = 0, fh = 0;
        // The first frame sets the size; later ones must match it, because the headers hold a
        // single width and height.
        if (!ReadPng(name, fw, fh, rgb) || (i > 0 && (fw != w || fh != h))) {
            std::fprintf(stderr, "make_movie: cannot read the frame %s\n", name);
            return 1;
        }
        w = fw, h = fh;
        std::vector<uint8_t> px(rgb.size());
        for (size_t p = 0; p < rgb.size(); ++p) {
            const uint32_t key = uint32_t(rgb[p].r) << 16 | uint32_t(rgb[p].g) << 8 | rgb[p].b;
            auto it = nearest.find(key);
            if (it == nearest.end()) {
                int best = 0, bestD = 1 << 30;
                for (int c = 0; c < 256; ++c) {
                    const int dr = pal[c * 3] - rgb[p].r, dg = pal[c * 3 + 1] - rgb[p].g,
                              db = pal[c * 3 + 2] - rgb[p].b;
                    // Green differences weigh most: 10 steps cost 400 in green, 300 in red and 200
                    // in blue. On a tie the lower index stays.
                    const int d = dr * dr * 3 + dg * dg * 4 + db * db * 2;
                    if (d < bestD) bestD = d, best = c;
                }
                it = nearest.emplace(key, uint8_t(best)).first;
            }
            px[p] = it->second;
        }
        frames.push_back(demo_movie::EncodeRle8(px, w, h));
    }

    // One byte per sample, so this is also the chunk's byte count: 735 at 15 frames per second.
    const uint32_t perChunk = uint32_t(11025 / fps);
    // Cuts a long track or fills a short one with 0x80, which is silence in unsigned 8-bit sound.
    // The slices taken per frame below rely on this exact length.
    track.resize(size_t(perChunk) * size_t(count), 0x80);
    size_t biggest = 0;
    for (const Bytes& f : frames)
        biggest = std::max(biggest, f.size());

    Bytes avih;
    Put32(avih, uint32_t(1000000 / fps));
    Put32(avih, uint32_t(biggest * size_t(fps) + 11025));
    Put32(avih, 0);
    Put32(avih, 0x10); // has an index
    Put32(avih, uint32_t(count));
    Put32(avih, 0);
    Put32(avih, 2);
    Put32(avih, uint32_t(biggest));
    Put32(avih, uint32_t(w));
    Put32(avih, uint32_t(h));
    for (int i = 0; i < 4; ++i)
        Put32(avih, 0);

    // The time scale is fixed at 1, so `rate` is units per second and `length` counts the same
    // units: frames for video, samples for sound. A sample size of 0 marks chunks of varying size.
    auto strh = [&](const char* type, const char* handler, uint32_t rate, uint32_t length,
                    uint32_t buffer, uint32_t sampleSize) {
        Bytes s;
        PutCode(s, type);
        PutCode(s, handler);
        Put32(s, 0), Put32(s, 0), Put32(s, 0);
        Put32(s, 1), Put32(s, rate), Put32(s, 0), Put32(s, length), Put32(s, uint32_t(buffer));
        Put32(s, 0xFFFFFFFFu), Put32(s, sampleSize);
        Put16(s, 0), Put16(s, 0), Put16(s, unsigned(w)), Put16(s, unsigned(h));
        return s;
    };
    Bytes vf;
    Put32(vf, 40), Put32(vf, uint32_t(w)), Put32(vf, uint32_t(h));
    Put16(vf, 1), Put16(vf, 8), Put32(vf, 1); // one plane, 8 bits, RLE8
    Put32(vf, uint32_t(biggest)), Put32(vf, 0), Put32(vf, 0), Put32(vf, 256), Put32(vf, 0);
    for (int c = 0; c < 256; ++c)
        vf.push_back(pal[c * 3 + 2]), vf.push_back(pal[c * 3 + 1]), vf.push_back(pal[c * 3]),
            vf.push_back(0);
    Bytes af;
    Put16(af, 1), Put16(af, 1), Put32(af, 11025), Put32(af, 11025), Put16(af, 1), Put16(af, 8);

    auto list = [](const char* type, const Bytes& body) {
        Bytes l;
        PutCode(l, "LIST");
        // The size includes the type code. No pad byte is needed, since the bodies passed in
        // consist of chunks and lists of even length.
        Put32(l, uint32_t(body.size() + 4));
        PutCode(l, type);
        l.insert(l.end(), body.begin(), body.end());
        return l;
    };
    static const char kNoHandler[4] = {0, 0, 0, 0}; // sound needs no codec
    Bytes vstrl, astrl;
    Chunk(vstrl, "strh",
          strh("vids", "mrle", uint32_t(fps), uint32_t(count), uint32_t(biggest), 0));
    Chunk(vstrl, "strf", vf);
    Chunk(astrl, "strh", strh("auds", kNoHandler, 11025, uint32_t(track.size()), perChunk, 1));
    Chunk(astrl, "strf", af);
    Bytes hdrl;
    Chunk(hdrl, "avih", avih);
    Bytes v = list("strl", vstrl), a = list("strl", astrl);
    // The order of the stream lists gives the stream numbers: video is 00 and sound 01, as the
    // chunk codes below expect.
    hdrl.insert(hdrl.end(), v.begin(), v.end());
    hdrl.insert(hdrl.end(), a.begin(), a.end());

    Bytes movi, idx;
    for (int i = 0; i < count; ++i) {
        Bytes sound(track.begin() + long(i) * perChunk, track.begin() + long(i + 1) * perChunk);
        for (int k = 0; k < 2; ++k) {
            const Bytes& data = k ? frames[size_t(i)] : sound;
            const char* code = k ? "00dc" : "01wb";
            PutCode(idx, code);
            Put32(idx, k ? 0x10 : 0);
            // Has to be taken before Chunk extends `movi`. The first chunk gets offset 4, just
            // behind the list's type code.
            Put32(idx, uint32_t(movi.size() + 4)); // from the 'movi' code
            Put32(idx, uint32_t(data.size()));
            Chunk(movi, code, data);
        }
    }
    Bytes body;
    PutCode(body, "AVI ");
    Bytes h1 = list("hdrl", hdrl), m = list("movi", movi);
    body.insert(body.end(), h1.begin(), h1.end());
    body.insert(body.end(), m.begin(), m.end());
    Chunk(body, "idx1", idx);
    Bytes file;
    PutCode(file, "RIFF");
    Put32(file, uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());

    FILE* out = std::fopen(argv[6], "wb");
    // Buffered data may reach the disk only on closing, so the result of fclose counts as well.
    if (!out || std::fwrite(file.data(), 1, file.size(), out) != file.size() ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "make_movie: cannot write %s\n", argv[6]);
        return 1;
    }
    return 0;
}
