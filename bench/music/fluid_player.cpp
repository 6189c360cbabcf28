// FluidSynth's own MIDI file player for the music benchmark, in a file of its own because
// fluidsynth.h brings feature macros.
#include "fluid_player.h"

#include <fluidsynth.h>

namespace {
// Renders whole MIDI songs into interleaved stereo floats through one FluidSynth synthesizer,
// built by the constructor and reused by each play call; callers check ok() first, since play uses
// the synthesizer without testing it.
void Quiet(int, const char*, void*) {}
} // namespace

struct FluidPlayer::Impl {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
};

FluidPlayer::FluidPlayer(unsigned rate, const char* soundFont) : impl_(new Impl) {
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
        fluid_set_log_function(level, Quiet, nullptr);
    impl_->settings = new_fluid_settings();
    fluid_settings_setnum(impl_->settings, "synth.sample-rate", double(rate));
    fluid_settings_setint(impl_->settings, "synth.cpu-cores", 1);
    impl_->synth = new_fluid_synth(impl_->settings);
    // Without a synthesizer the font is not loaded and ok_ stays false.
    ok_ = impl_->synth && fluid_synth_sfload(impl_->synth, soundFont, 1) != FLUID_FAILED;
}

FluidPlayer::~FluidPlayer() {
    // The synthesizer goes first because it was built on these settings.
    if (impl_->synth) delete_fluid_synth(impl_->synth);
    if (impl_->settings) delete_fluid_settings(impl_->settings);
    delete impl_;
}

size_t FluidPlayer::play(const std::vector<uint8_t>& song, std::vector<float>& block,
                         size_t maxFrames) {
    fluid_player_t* player = new_fluid_player(impl_->synth);
    fluid_player_add_mem(player, song.data(), song.size());
    fluid_player_play(player);
    size_t frames = 0;
    const int n = int(block.size() / 2);
    while (fluid_player_get_status(player) == FLUID_PLAYER_PLAYING && frames < maxFrames) {
        // Left and right share the block at offsets 0 and 1 with stride 2. Whole blocks are
        // rendered, so a limit of 1000 with n = 512 can return 1024.
        fluid_synth_write_float(impl_->synth, n, block.data(), 0, 2, block.data(), 1, 2);
        frames += size_t(n);
    }
    delete_fluid_player(player);
    fluid_synth_system_reset(impl_->synth);
    return frames;
}
