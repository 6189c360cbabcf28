// A music test's world: the sound world (working folder with tyr.ini, an archive holding
// /CDDATA/SOUNDS, the kit driver folder on the search path, the timer in manual mode on a
// fake clock) with digital sound on the headless output, into which music mixes, and
// music shut down afterwards.
#pragma once
#include <zor/music.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kit_digital.h"
#include "kit_midi.h"
#include "smf_builder.h"
#include "sound_fixture.h"

#if defined(__SANITIZE_THREAD__)
// FluidSynth loads its SoundFont with OpenMP, whose runtime (libgomp) synchronises its
// pool in ways ThreadSanitizer cannot see: its reports about libgomp's own memory are
// left out. Everything of ours is still checked.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "race:libgomp.so.1\n"
           "called_from_lib:libgomp.so.1\n";
}
#endif

namespace music_test {

inline std::string Bytes(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

// A song of one note per listed channel, `seconds` long (division 100 at the default
// tempo: 200 ticks a second).
inline std::string Song(double seconds, std::vector<int> channels = {0}) {
    SmfTrack t;
    for (int c : channels)
        t.on(0, c, 60);
    uint32_t ticks = uint32_t(seconds * 200 + 0.5);
    bool first = true;
    for (int c : channels) {
        t.off(first ? ticks : 0, c, 60);
        first = false;
    }
    t.end();
    return Bytes(MakeSmf(0, 100, {t}));
}

class MusicWorld : public sound_test::SoundWorld {
  protected:
    // With digital sound off, music opens an output of its own: SDL's silent dummy
    // driver here.
    MusicWorld() { setenv("SDL_AUDIODRIVER", "dummy", 1); }
    ~MusicWorld() override {
        ZORMusic::Deinit();
        zor_kit::SetMidiSoundFont(nullptr);
        unsetenv("SDL_AUDIODRIVER");
    }

    static std::string Midi(const std::string& extra = "") {
        return "[MIDI]\n"
               "DeviceName  = Test synth\n"
               "DeviceID    = 0xA00A\n"
               "DevicePort  = 0x330\n" +
               extra;
    }
    // Digital sound on the headless output and music from tyr.ini.
    void StartBoth(const std::string& midi = Midi()) {
        Ini(Digital("Output=headless\n") + midi);
        ASSERT_EQ(ZORSound::Init(), -1);
        ASSERT_TRUE(zor_kit::DigiDriverOpen());
        start_ = sound_test::FakeNow();
        zor_test::StderrCapture quiet;
        ASSERT_EQ(ZORMusic::Init(), -1);
        ASSERT_EQ(ZORMusic::IsOn(), -1);
    }
    // Moves the clock in steps, mixing the output up to it and running the jukebox.
    void Run(double seconds, double step = 0.001) {
        const uint64_t total = uint64_t(seconds * 1e9 + 0.5), s = uint64_t(step * 1e9 + 0.5);
        for (uint64_t t = 0; t < total; t += s) {
            clock_.Advance(std::min(s, total - t));
            Mix();
            ZORMusicJukeBox::Process();
        }
    }
    // Mixes the headless output up to the clock.
    void Mix() {
        const uint64_t want = (sound_test::FakeNow() - start_) * 44100 / 1000000000u;
        while (mixed_ < want) {
            unsigned n = unsigned(std::min<uint64_t>(want - mixed_, 4096));
            size_t at = sound_.size();
            sound_.resize(at + 2 * size_t(n));
            zor_kit::HeadlessMix(n, sound_.data() + at);
            mixed_ += n;
        }
    }
    bool Playing(unsigned slot) { return zor_kit::MidiSongPlaying(slot); }

    uint64_t start_ = 0;
    uint64_t mixed_ = 0;
    std::vector<int16_t> sound_;
};

} // namespace music_test
