// Arbitrary bytes as a song: the reader must neither crash nor hang nor read past the
// block (truncated tracks, huge lengths, endless running status), must give its events in
// time order ending with the end mark, and every song it accepts must survive being
// written as type 0 and read again with the same events. The sequencer then plays the
// first ticks of it on a stand-in timer.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "midi.h"
#include "smf.h"

namespace {

class NullTimer : public zor_kit::MidiTimer {
  public:
    int registerEvent(void (*)(), unsigned, unsigned& handle) override {
        handle = 0;
        return 0;
    }
    int unregisterEvent(unsigned) override { return 0; }
    int setRate(unsigned, unsigned) override { return 0; }
    uint64_t now() override { return clock += 1000; }
    uint64_t clock = 0;
};

class NullSink : public zor_kit::MidiSink {
  public:
    void send(uint64_t, uint8_t status, uint8_t d1, uint8_t d2) override {
        if (status < 0x80 || status > 0xEF || d1 > 0x7F || d2 > 0x7F) std::abort();
    }
};

void Check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact copy, so that a read past the end is caught.
    std::vector<uint8_t> bytes(data, data + size);
    zor_kit::SmfSong song;
    std::string error;
    if (!zor_kit::ReadSmf(bytes.data(), bytes.size(), song, error)) {
        Check(!error.empty());
        return 0;
    }
    Check(!song.events.empty());
    Check(song.events.back().kind == zor_kit::SmfEvent::End);
    Check(song.events.back().tick == song.length);
    Check(song.events.size() <= size); // every event takes at least one byte
    for (size_t i = 1; i < song.events.size(); ++i)
        Check(song.events[i - 1].tick <= song.events[i].tick);

    std::vector<uint8_t> written = zor_kit::WriteSmfType0(song);
    zor_kit::SmfSong again;
    Check(zor_kit::ReadSmf(written.data(), written.size(), again, error));
    Check(again.length == song.length);
    Check(again.events.size() == song.events.size());
    for (size_t i = 0; i < song.events.size(); ++i) {
        Check(again.events[i].tick == song.events[i].tick);
        Check(again.events[i].kind == song.events[i].kind);
        Check(again.events[i].status == song.events[i].status);
    }

    // The first ticks through the sequencer, with stealing on, against a second song.
    static NullTimer timer;
    static NullSink sink;
    zor_kit::MidiSystem& midi = zor_kit::Midi();
    midi.connect(&timer, &sink);
    midi.setChannelStealing(size & 1);
    unsigned a, b;
    Check(midi.initSong(bytes.data(), bytes.size(), nullptr, a) == zor_kit::MidiOk);
    Check(midi.initSong(written.data(), written.size(), nullptr, b) == zor_kit::MidiOk);
    midi.startSong(a);
    midi.startSong(b);
    midi.alterTempo(b, 150);
    for (int i = 0; i < 2000 && (midi.songPlaying(a) || midi.songPlaying(b)); ++i) {
        midi.tick(a);
        midi.tick(b);
        if (i == 500) midi.pauseSong(a, 1);
        if (i == 700) midi.resumeSong(a);
    }
    midi.reset();
    return 0;
}
