// The movie player ZORAVI: loading, the timed steps with the first-frame fade-in and the
// palette comparison, the sound chunks through the raw-data play, the event handler with
// stopping and its fade-out, and unloading.
#define ZOR_SOURCE_NAME "zoravifi"
#include <zor/avi.h>

#include <cstdio>
#include <cstring>

#include <zor/draw.h>
#include <zor/error.h>
#include <zor/platform.h>
#include <zor/sound.h>
#include <zor/video.h>

#include "zoravifi.h"

namespace {

// Looks the movie up again through the stored handle on each call. A pointer kept across an
// allocation, a fade or the callback may be stale, so callers fetch it again and test for null.
ZORAVIFile* Movie() {
    return static_cast<ZORAVIFile*>(ZORMemHandles::GetPtr(AviState().movie));
}

// Milliseconds on the movie's clock: 64-bit, without overflow for any run time.
uint64_t Elapsed(const ZORAVIFile& m) {
    const uint64_t d = zor_platform::Counter() - m.startCount;
    const uint64_t f = m.frequency ? m.frequency : 1;
    // Whole seconds and the remainder are scaled apart, so the full tick count is not multiplied
    // by 1000: 4500000 ticks at 3000000 a second give 1000 + 500 = 1500.
    return d / f * 1000 + d % f * 1000 / f;
}

// Copies the registers into the last-sent copy and clears "palette not yet sent".
void RecordSent(const ZORAVIFile& m) {
    AVIState& st = AviState();
    st.paletteNotSent = false;
    std::memset(st.lastSent, 0, sizeof st.lastSent);
    if (const uint16_t* reg = m.registers())
        std::memcpy(st.lastSent, reg, size_t(m.colourCount()) * 8);
}

// Fades in or out to the movie palette through an alias handle.
void Fade(const ZORAVIFile& m, bool in) {
    uint8_t palette[768];
    RecordSent(m);
    m.buildPalette(palette);
    // The alias lends the stack array a handle for the fade, so it has to be removed before the
    // array goes out of scope.
    unsigned short alias = ZORMemHandles::CreateAlias(palette);
    HSimple<unsigned char> h(alias);
    if (in)
        ZORVideo::FadeIn(500, h, nullptr);
    else
        ZORVideo::FadeOut(500, h, nullptr);
    ZORMemHandles::RemoveAlias(alias);
}

void Stop() {
    ZORSound::StopAll();
    // While firstFrame is set no picture has been faded in, so there is none to fade out. The
    // movie stays loaded; Deinit frees it.
    if (ZORAVIFile* m = Movie())
        if (!m->firstFrame) Fade(*m, false);
    if (AviState().callback) AviState().callback(0);
}

} // namespace

signed char ZORAVI::Init(char* name, void (*callback)(signed char)) {
    AVIState& st = AviState();
    st.callback = callback;
    std::snprintf(st.name, sizeof st.name, "%s", name ? name : "");
    st.movie = ZORMemHandles::Null;
    ZORAVIFile* m = ZORAVIFile::Create(st.name);
    if (!m) return 0;
    st.movie = ZORMemHandles::AddPtr(m);
    if (st.movie == ZORMemHandles::Null) {
        delete m;
        return 0;
    }
    return (signed char)255;
}

signed char ZORAVI::NextState() {
    ZORAVIFile* m = Movie();
    if (!m) return 0;
    if (m->video.compression != AviRle8Code) {
        char message[64];
        std::snprintf(message, sizeof message, "avi.compression = x%x\n",
                      unsigned(m->video.compression));
        ZOR_REPORT(ZOR_NOT_IMPLEMENTED, message);
        return 0;
    }
    const uint64_t elapsed = Elapsed(*m);
    if (elapsed < m->nextFrameTime) return 0;
    m->nextFrameTime += uint64_t(uint32_t(m->video.msPerFrame));
    bool last = false;
    unsigned short data = m->fetch(last);
    m = Movie(); // fetching allocates
    AVIState& st = AviState();
    if (m->firstFrame) {
        clrScreen(1);
    } else {
        const uint16_t* reg = m->registers();
        const size_t bytes = size_t(m->colourCount()) * 8;
        const bool same = reg && std::memcmp(reg, st.lastSent, bytes) == 0;
        if (st.paletteNotSent || !same) {
            uint8_t palette[768];
            RecordSent(*m);
            m->buildPalette(palette);
            if (setPalette) setPalette(0, 256, palette);
        }
    }
    if (const auto* p = static_cast<const uint8_t*>(ZORMemHandles::GetPtr(data)))
        m->decode(p, m->shownSize());
    if (ZORMemHandles::IsValid(data)) {
        ZORMemHandles::FreePtr(data);
        ZORMemHandles::RemoveHandle(data);
    }
    if (m->firstFrame) {
        m->firstFrame = 0;
        Fade(*m, true);
        m = Movie();
        if (st.callback) st.callback(-1);
        m = Movie();
        if (!m) return 0; // the callback unloaded the movie
        m->startCount = zor_platform::Counter();
    }
    if (m->audioCursor < m->audio.size()) {
        const AVIAudioChunk ch = m->audio[m->audioCursor];
        if (ch.start <= uint32_t(elapsed)) {
            if (m->audioCursor == 0 && ZORMemHandles::IsValid(m->joinedSound)) {
                // The whole sound by one voice: chunks handed over one a frame would start
                // late by up to a frame and leave a silence before each.
                ZORSound::Play(HSimple<unsigned char>(m->joinedSound), m->joinedSize, -1, 0x7FFF, 0,
                               0x10001);
                m->audioCursor = m->audio.size();
            } else {
                ZORSound::Play(HSimple<unsigned char>(ch.data), ch.size, -1, 0x7FFF, 0, 0x10001);
                ++m->audioCursor;
            }
        }
    }
    return last ? 1 : 0;
}

signed char ZORAVI::Events(unsigned code, unsigned, unsigned) {
    // Even codes in this range stop the movie, odd ones do not: 0x1001C stops it, 0x1001B passes
    // through.
    const bool press = code >= 0x10000 && code <= 0x1FFFF && (code & 1) == 0;
    if (press || code == 0x20002 || code == 0x20004) {
        Stop();
        return 0;
    }
    if (code == 0x80000026u) {
        if (NextState()) {
            Stop();
            return 0;
        }
        return (signed char)255;
    }
    return (signed char)255;
}

const char* ZORAVI::LoadError() {
    return AviState().error;
}

const char* ZORAVI::LoadWarnings() {
    return AviState().warnings;
}

void ZORAVI::Deinit() {
    AVIState& st = AviState();
    if (ZORAVIFile* m = Movie()) {
        delete m;
        ZORMemHandles::RemoveHandle(st.movie);
    }
    // With the handle reset, a later NextState or second Deinit does not reach the deleted movie.
    st.movie = ZORMemHandles::Null;
}
