// Event scripts: RecordFile, PlayFile and StopFile, the recorder (one frame record per
// frame with device events, the file opened and closed for each) and the player (frame
// records injected frame by frame, both end lines on the debug channel).
//
// A script is a sequence of frame records, little-endian, no header:
//   4 skip (empty frames before this one), 4 n, 12 * n events (type, a, b).
#include <zor/events.h>
#include <zor/file.h>
#include <zor/system.h>

#include <cstdio>
#include <cstring>

#include "events_internal.h"
#include "file_open.h"
#include "zor_platform.h"

namespace zor_evt {

namespace {

bool Recordable(unsigned type) {
    return IsDeviceClass(type) && type != StopScript;
}

void PutWord(unsigned char* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t GetWord(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Reads one 4-byte number: 1 read, 0 nothing left, -1 cut short.
int ReadWord(FILE* f, uint32_t& v) {
    unsigned char b[4];
    size_t n = std::fread(b, 1, 4, f);
    if (n == 4) {
        v = GetWord(b);
        return 1;
    }
    return n == 0 ? 0 : -1;
}

void ClosePlayback() {
    State& s = S();
    if (s.playback) std::fclose(s.playback);
    s.playback = nullptr;
    s.playing.store(false, std::memory_order_release);
}

void ResetPlayer() {
    State& s = S();
    s.waiting = false;
    s.frameCounter = 0;
    s.pending = 0;
}

void EndPlayback(bool corrupt) {
    State& s = S();
    char line[sizeof ZORSystem::AppName + sizeof s.scriptName + 80];
    std::snprintf(line, sizeof line,
                  corrupt ? "*** '%s' has finished playing CORRUPT script file '%s' ***\n"
                          : "*** '%s' has finished playing script file '%s' ***\n",
                  ZORSystem::AppName, s.scriptName);
    zor_platform::DebugOutput(line);
    ClosePlayback();
    s.scriptName[0] = '\0';
}

// Copies a name that fits the script-name buffer; longer names are refused rather than cut
// (a cut name would open or create another file).
bool StoreName(const char* name) {
    State& s = S();
    if (std::strlen(name) >= sizeof s.scriptName) return false;
    std::strcpy(s.scriptName, name);
    return true;
}

} // namespace

bool Recording() {
    State& s = S();
    return s.scriptName[0] != '\0' && !s.playback;
}

void RunRecorder(const Event* events, int count) {
    State& s = S();
    uint32_t n = 0;
    for (int i = 0; i < count; ++i)
        if (Recordable(events[i].type)) ++n;
    if (n == 0) {
        ++s.frameCounter;
        return;
    }
    ZORDiskFile file;
    if (!file.open(s.scriptName, 3)) return; // this frame is lost, the counter stays
    unsigned char record[8 + 12 * BufferEvents];
    PutWord(record, s.frameCounter);
    PutWord(record + 4, n);
    unsigned char* p = record + 8;
    for (int i = 0; i < count; ++i) {
        if (!Recordable(events[i].type)) continue;
        PutWord(p, events[i].type);
        PutWord(p + 4, events[i].a);
        PutWord(p + 8, events[i].b);
        p += 12;
    }
    file.write(record, 1, int(p - record));
    file.close();
    s.frameCounter = 0;
}

void RunPlayer(Event* events, int& count) {
    State& s = S();
    FILE* f = s.playback;
    if (s.waiting) {
        if (--s.frameCounter != 0) return;
        s.waiting = false;
    } else {
        uint32_t skip = 0, n = 0;
        int got = ReadWord(f, skip);
        if (got == 0) return EndPlayback(false);
        if (got < 0 || ReadWord(f, n) != 1) return EndPlayback(true);
        s.pending = n;
        if (skip != 0) {
            s.frameCounter = skip;
            s.waiting = true;
            return;
        }
    }
    // The frame's events; what does not fit the buffer is read and dropped.
    for (uint32_t i = 0; i < s.pending; ++i) {
        unsigned char b[12];
        if (std::fread(b, 1, 12, f) != 12) {
            s.pending = 0;
            return EndPlayback(true);
        }
        if (count < BufferEvents)
            events[count++] = Event{GetWord(b), GetWord(b + 4), GetWord(b + 8)};
    }
    s.pending = 0;
}

void StopScriptEvent() {
    State& s = S();
    if (s.playback) ClosePlayback();
    s.scriptName[0] = '\0';
}

} // namespace zor_evt

using namespace zor_evt;

signed char ZOREvent::PlayFile(const char* name) {
    if (!name) return ZOR_FALSE;
    State& s = S();
    ClosePlayback();
    ResetPlayer();
    if (!StoreName(name)) {
        s.scriptName[0] = '\0';
        return ZOR_FALSE;
    }
    FILE* f = zor_file_detail::OpenByMode(s.scriptName, 1, nullptr);
    if (!f) {
        s.scriptName[0] = '\0';
        return ZOR_FALSE;
    }
    s.playback = f;
    s.playing.store(true, std::memory_order_release);
    return ZOR_TRUE;
}

signed char ZOREvent::RecordFile(const char* name) {
    if (!name) return ZOR_FALSE;
    State& s = S();
    if (!StoreName(name)) return ZOR_FALSE;
    s.frameCounter = 0;
    FILE* f = zor_platform::OpenFile(s.scriptName, "wb");
    if (!f) {
        char found[sizeof ZORSystem::AppendPath + sizeof s.scriptName + 2];
        if (ZORSystem::SearchPath(found, s.scriptName)) f = zor_platform::OpenFile(found, "wb");
    }
    if (!f) return ZOR_FALSE;
    std::fclose(f);
    return ZOR_TRUE;
}

void ZOREvent::StopFile() {
    ClosePlayback();
    S().scriptName[0] = '\0';
}
