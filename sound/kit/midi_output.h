// The synthesizer output of the kit's MIDI system: the MIDI driver file loaded as a
// plug-in, and the queue of timed messages it plays. Whoever pulls the sound (the audio
// output's thread, or a test) calls render; every message is applied at the frame its
// time falls on, so the synthesizer hears the songs in their own timing however the
// output is pulled.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "kit_midi_driver.h"
#include "midi.h"

namespace zor_kit {

class MidiOutput : public MidiSink {
  public:
    MidiOutput() = default;
    ~MidiOutput() override;
    MidiOutput(const MidiOutput&) = delete;
    MidiOutput& operator=(const MidiOutput&) = delete;

    // Loads the driver file at `driverPath` and opens its synthesizer. Kit codes;
    // `error` tells more on failure.
    int open(const char* driverPath, unsigned sampleRate, const char* soundFont,
             std::string& error);
    void close();
    bool isOpen() const { return synth_ != nullptr; }
    unsigned sampleRate() const { return rate_; }

    void send(uint64_t timeNs, uint8_t status, uint8_t data1, uint8_t data2) override;

    // The time base is taken from the platform clock at open: that moment plays at the
    // first frame plus `latencyNs`. With a latency (a live device), the base is taken
    // again when the output falls more than a quarter second out of step with the clock.
    void setLatency(uint64_t latencyNs);
    // Without a device: every message plays this many frames after its time, so that one
    // sent at its due time still reaches the synthesizer block boundary nearest to it
    // (the output is mixed up to the clock, and the block holding that moment is already
    // rendered then).
    void setDelay(unsigned frames);
    unsigned delay() const { return delayFrames_; }
    // The frame a clock time plays at (the base must be taken).
    uint64_t frameAt(uint64_t timeNs);
    uint64_t framesRendered();
    // The synthesizer's block (frames it starts notes at multiples of).
    unsigned blockFrames() const;
    size_t pending();

    // Renders the next `frames` stereo frames into `out` (interleaved), adding to what is
    // there when `add` is set.
    void render(float* out, unsigned frames, bool add);

  private:
    struct Message {
        uint64_t timeNs;
        uint8_t status, data1, data2;
    };
    void* library_ = nullptr;
    const ZorKitMidiDriver* driver_ = nullptr;
    void* synth_ = nullptr;
    unsigned rate_ = 44100;
    std::mutex lock_;
    std::vector<Message> queue_; // sorted by time
    bool based_ = false;
    bool live_ = false;
    uint64_t latencyNs_ = 0;
    unsigned delayFrames_ = 0;
    uint64_t baseNs_ = 0;
    uint64_t baseFrame_ = 0;
    uint64_t cursor_ = 0; // frames rendered
    std::vector<Message> due_;
    std::vector<float> scratch_;

    uint64_t frameAtLocked(uint64_t timeNs) const;
};

} // namespace zor_kit
