// The kit's synthesizer output: loading the MIDI driver file, the timed message queue and
// rendering with every message at its own frame.
#include "midi_output.h"

#include <algorithm>
#include <cstring>

#include "zor_platform.h"

namespace zor_kit {

MidiOutput::~MidiOutput() {
    close();
}

int MidiOutput::open(const char* driverPath, unsigned sampleRate, const char* soundFont,
                     std::string& error) {
    close();
    zor_platform::BoundPlugin plugin;
    std::string why;
    const auto bound =
        zor_platform::BindPlugin(driverPath, ZOR_KIT_MIDI_ENTRY, ZOR_KIT_MIDI_ABI, plugin, why);
    if (bound == zor_platform::PluginBinding::NotLoaded) {
        error = std::string("cannot load ") + driverPath;
        return MidiNoDriverFile;
    }
    library_ = plugin.library;
    driver_ = static_cast<const ZorKitMidiDriver*>(plugin.table);
    if (bound != zor_platform::PluginBinding::Table) {
        error = std::string(driverPath) + " is not a MIDI driver file";
        if (library_) zor_platform::FreeLibrary(library_);
        library_ = nullptr;
        driver_ = nullptr;
        return MidiBadDriverFile;
    }
    char text[512] = {};
    int code = MidiSynthFailed;
    synth_ = driver_->open(sampleRate, soundFont, &code, text, sizeof text);
    if (!synth_) {
        error = text;
        library_ = nullptr; // stays loaded (see close)
        driver_ = nullptr;
        return code ? code : MidiSynthFailed;
    }
    rate_ = sampleRate;
    std::lock_guard<std::mutex> g(lock_);
    queue_.clear();
    delayFrames_ = 0;
    latencyNs_ = 0;
    live_ = false;
    based_ = true;
    baseNs_ = zor_platform::Counter();
    baseFrame_ = 0;
    cursor_ = 0;
    return MidiOk;
}

void MidiOutput::close() {
    if (synth_) driver_->close(synth_);
    synth_ = nullptr;
    // The driver file stays loaded: what the synthesizer library brings with it (GLib
    // types, an OpenMP thread pool) cannot be unloaded and loaded again safely. Loading
    // it again gives the same library.
    library_ = nullptr;
    driver_ = nullptr;
    std::lock_guard<std::mutex> g(lock_);
    queue_.clear();
}

void MidiOutput::send(uint64_t timeNs, uint8_t status, uint8_t data1, uint8_t data2) {
    std::lock_guard<std::mutex> g(lock_);
    if (!synth_) return;
    Message m{timeNs, status, data1, data2};
    auto at =
        std::upper_bound(queue_.begin(), queue_.end(), m,
                         [](const Message& a, const Message& b) { return a.timeNs < b.timeNs; });
    queue_.insert(at, m);
}

void MidiOutput::setLatency(uint64_t latencyNs) {
    std::lock_guard<std::mutex> g(lock_);
    latencyNs_ = latencyNs;
    live_ = latencyNs != 0;
    // A device starts pulling some time after it opened: its first pull sets the base.
    if (live_) based_ = false;
}

void MidiOutput::setDelay(unsigned frames) {
    std::lock_guard<std::mutex> g(lock_);
    delayFrames_ = frames;
}

uint64_t MidiOutput::frameAtLocked(uint64_t timeNs) const {
    uint64_t t = timeNs + latencyNs_;
    if (t <= baseNs_) return baseFrame_ + delayFrames_;
    uint64_t d = t - baseNs_;
    // Whole seconds and the rest apart, so that the product cannot overflow.
    return baseFrame_ + delayFrames_ + d / 1000000000u * rate_ +
           d % 1000000000u * rate_ / 1000000000u;
}

uint64_t MidiOutput::frameAt(uint64_t timeNs) {
    std::lock_guard<std::mutex> g(lock_);
    return frameAtLocked(timeNs);
}

unsigned MidiOutput::blockFrames() const {
    return driver_ && driver_->blockFrames ? driver_->blockFrames : 1;
}

uint64_t MidiOutput::framesRendered() {
    std::lock_guard<std::mutex> g(lock_);
    return cursor_;
}

size_t MidiOutput::pending() {
    std::lock_guard<std::mutex> g(lock_);
    return queue_.size();
}

void MidiOutput::render(float* out, unsigned frames, bool add) {
    if (!synth_) {
        if (!add) std::memset(out, 0, sizeof(float) * 2 * frames);
        return;
    }
    uint64_t start;
    {
        std::lock_guard<std::mutex> g(lock_);
        uint64_t now = zor_platform::Counter();
        if (!based_) {
            based_ = true;
            baseNs_ = now;
            baseFrame_ = cursor_;
        } else if (live_) {
            uint64_t expected =
                frameAtLocked(now) - delayFrames_ - latencyNs_ * rate_ / 1000000000u;
            uint64_t drift = expected > cursor_ ? expected - cursor_ : cursor_ - expected;
            if (drift > rate_ / 4) {
                baseNs_ = now;
                baseFrame_ = cursor_;
            }
        }
        start = cursor_;
        cursor_ += frames;
        // The messages due before the block ends, with their frames.
        due_.clear();
        size_t n = 0;
        while (n < queue_.size() && frameAtLocked(queue_[n].timeNs) < cursor_) {
            Message m = queue_[n++];
            m.timeNs = std::max(frameAtLocked(m.timeNs), start); // now a frame number
            due_.push_back(m);
        }
        queue_.erase(queue_.begin(), queue_.begin() + long(n));
    }
    float* target = out;
    if (add) {
        scratch_.resize(size_t(frames) * 2);
        target = scratch_.data();
    }
    uint64_t done = start;
    const uint64_t block = driver_->blockFrames ? driver_->blockFrames : 1;
    for (const Message& m : due_) {
        // The synthesizer's block boundary nearest to the message's frame, or the first
        // one still to come: the message is in effect from there.
        uint64_t at = std::min((m.timeNs + block / 2) / block * block, start + frames);
        if (at > done) {
            driver_->render(synth_, target + (done - start) * 2, unsigned(at - done));
            done = at;
        }
        driver_->message(synth_, m.status, m.data1, m.data2);
    }
    if (start + frames > done)
        driver_->render(synth_, target + (done - start) * 2, unsigned(start + frames - done));
    if (add)
        for (size_t i = 0; i < size_t(frames) * 2; ++i)
            out[i] += target[i];
}

} // namespace zor_kit
