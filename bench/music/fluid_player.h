// FluidSynth's own MIDI file player, rendering a whole song with fluid_synth_write_float.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class FluidPlayer {
  public:
    FluidPlayer(unsigned rate, const char* soundFont);
    ~FluidPlayer();
    FluidPlayer(const FluidPlayer&) = delete;
    FluidPlayer& operator=(const FluidPlayer&) = delete;
    bool ok() const { return ok_; }
    // Renders the song in blocks of `block`'s size until the player ends or `maxFrames`
    // are rendered; the frames rendered.
    size_t play(const std::vector<uint8_t>& song, std::vector<float>& block, size_t maxFrames);

  private:
    struct Impl;
    Impl* impl_;
    bool ok_ = false;
};
