// The video file of a headless run (--video FILE): the driver's frames, converted from
// palette indices to YUV 4:2:0, and the run's sound, encoded with libavcodec and written
// with libavformat. H.264 (libx264) when the library has it, else MPEG-4 part 2; the sound
// as 16-bit PCM where the container takes it (.mov, .mkv, .avi), else AAC (.mp4).
#include "gemrun.h"

#include <cstdio>
#include <string>
#include <vector>

#ifdef GEMRUN_VIDEO
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}
#endif

namespace gemrun {

#ifdef GEMRUN_VIDEO
namespace {

// Turns a libav error code into text. The local buffer is copied into the returned string, so the
// result outlives the call.
std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Open sets up container, encoders and file. Frame and Audio then build libav frames, and Encode
// takes each through its encoder into the muxer. Close drains both encoders, writes the trailer
// and frees everything. The first failure sets failed_, after which Frame and Audio do nothing and
// Close returns false.
class LibavWriter final : public VideoWriter {
  public:
    LibavWriter(std::string path, int width, int height)
        : path_(std::move(path)), width_(width), height_(height) {}
    ~LibavWriter() override { Free(); }
    // The object owns raw libav pointers, so a copy would free them a second time.
    LibavWriter(const LibavWriter&) = delete;
    LibavWriter& operator=(const LibavWriter&) = delete;

    // The order matters: the container comes first because the sound codec and the header flag
    // depend on it, and each encoder is opened before its parameters are copied to its stream. On
    // failure it returns at once and leaves what was allocated to the destructor.
    bool Open(int fps, int rate) {
        av_log_set_level(AV_LOG_ERROR); // the encoders' statistics are not the game's report
        int rc = avformat_alloc_output_context2(&fmt_, nullptr, nullptr, path_.c_str());
        if (rc < 0 || !fmt_) return Fail("no container for this file name", rc);
        const AVCodec* vcodec = avcodec_find_encoder_by_name("libx264");
        if (!vcodec) vcodec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        // Only a clear yes (1) selects PCM; a 0 or a negative "unknown" answer falls back to AAC.
        pcm_ =
            avformat_query_codec(fmt_->oformat, AV_CODEC_ID_PCM_S16LE, FF_COMPLIANCE_NORMAL) == 1;
        const AVCodec* acodec =
            avcodec_find_encoder(pcm_ ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_AAC);
        if (!vcodec || !acodec) return Fail("no encoder", AVERROR_ENCODER_NOT_FOUND);
        const bool globalHeader = (fmt_->oformat->flags & AVFMT_GLOBALHEADER) != 0;

        vs_ = avformat_new_stream(fmt_, nullptr);
        venc_ = avcodec_alloc_context3(vcodec);
        if (!vs_ || !venc_) return Fail("out of memory", AVERROR(ENOMEM));
        venc_->width = width_;
        venc_->height = height_;
        // One tick is one picture, so a frame's pts is simply its number.
        venc_->time_base = AVRational{1, fps};
        venc_->framerate = AVRational{fps, 1};
        venc_->pix_fmt = AV_PIX_FMT_YUV420P;
        // At most one second between key frames, which keeps seeking quick.
        venc_->gop_size = fps;
        venc_->max_b_frames = 0; // pictures in showing order: no delay, no edit list
        if (vcodec->id == AV_CODEC_ID_H264) {
            av_opt_set(venc_->priv_data, "preset", "veryfast", 0);
            av_opt_set(venc_->priv_data, "crf", "18", 0);
        } else {
            venc_->bit_rate = 4000000;
        }
        // Such containers keep the codec headers once in the stream's parameters, not in the
        // packets. The encoder must know this before avcodec_open2.
        if (globalHeader) venc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if ((rc = avcodec_open2(venc_, vcodec, nullptr)) < 0) return Fail("video encoder", rc);
        if ((rc = avcodec_parameters_from_context(vs_->codecpar, venc_)) < 0)
            return Fail("video stream", rc);
        // Only a wish: avformat_write_header may choose another time base, which is why Encode
        // rescales each packet.
        vs_->time_base = venc_->time_base;

        as_ = avformat_new_stream(fmt_, nullptr);
        aenc_ = avcodec_alloc_context3(acodec);
        if (!as_ || !aenc_) return Fail("out of memory", AVERROR(ENOMEM));
        aenc_->sample_rate = rate;
        aenc_->sample_fmt = pcm_ ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&aenc_->ch_layout, 2);
        aenc_->time_base = AVRational{1, rate};
        if (!pcm_) aenc_->bit_rate = 192000;
        if (globalHeader) aenc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if ((rc = avcodec_open2(aenc_, acodec, nullptr)) < 0) return Fail("audio encoder", rc);
        if ((rc = avcodec_parameters_from_context(as_->codecpar, aenc_)) < 0)
            return Fail("audio stream", rc);
        as_->time_base = aenc_->time_base;
        // AAC wants a fixed number of sample frames per call. PCM reports 0, meaning any size, and
        // gets 1024.
        audioChunk_ = aenc_->frame_size > 0 ? aenc_->frame_size : 1024;

        vframe_ = av_frame_alloc();
        aframe_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!vframe_ || !aframe_ || !packet_) return Fail("out of memory", AVERROR(ENOMEM));
        vframe_->format = venc_->pix_fmt;
        vframe_->width = width_;
        vframe_->height = height_;
        if ((rc = av_frame_get_buffer(vframe_, 0)) < 0) return Fail("video frame", rc);

        // Formats flagged AVFMT_NOFILE do their own output and have no pb to open; Free makes the
        // same test before closing.
        if (!(fmt_->oformat->flags & AVFMT_NOFILE) &&
            (rc = avio_open(&fmt_->pb, path_.c_str(), AVIO_FLAG_WRITE)) < 0)
            return Fail("cannot open", rc);
        if ((rc = avformat_write_header(fmt_, nullptr)) < 0) return Fail("header", rc);
        headerWritten_ = true;
        return true;
    }

    void Frame(const uint8_t* pixels, const uint8_t* palette) override {
        if (failed_) return;
        // The palette's colours in BT.601 studio range, then one chroma sample per 2 x 2.
        int y[256], u[256], v[256];
        // The top bits are repeated at the bottom, so 6 bits fill the 8-bit range: 63 gives 252 |
        // 3 = 255 and 32 gives 128 | 2 = 130. White then has y = (220 * 255 + 128 >> 8) + 16 =
        // 235, and black 16.
        for (int i = 0; i < 256; ++i) {
            const int r = (palette[i * 3] & 63) << 2 | (palette[i * 3] & 63) >> 4;
            const int g = (palette[i * 3 + 1] & 63) << 2 | (palette[i * 3 + 1] & 63) >> 4;
            const int b = (palette[i * 3 + 2] & 63) << 2 | (palette[i * 3 + 2] & 63) >> 4;
            y[i] = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
            u[i] = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
            v[i] = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
        }
        // The encoder may still hold a reference to the last picture's buffer; this gives the
        // frame a buffer of its own before it is overwritten.
        int rc = av_frame_make_writable(vframe_);
        if (rc < 0) {
            Fail("video frame", rc);
            return;
        }
        for (int row = 0; row < height_; ++row) {
            const uint8_t* src = pixels + size_t(row) * size_t(width_);
            // linesize can be larger than the width because libav pads rows, so each row starts
            // from it.
            uint8_t* dst = vframe_->data[0] + size_t(row) * size_t(vframe_->linesize[0]);
            for (int x = 0; x < width_; ++x)
                dst[x] = uint8_t(y[src[x]]);
        }
        // With an odd width or height the last column or row is paired with itself: at width 5, x
        // = 2 reads column 4 twice. The + 2 rounds the average of four.
        for (int row = 0; row < (height_ + 1) / 2; ++row) {
            const uint8_t* a = pixels + size_t(2 * row) * size_t(width_);
            const uint8_t* b = 2 * row + 1 < height_ ? a + width_ : a;
            uint8_t* du = vframe_->data[1] + size_t(row) * size_t(vframe_->linesize[1]);
            uint8_t* dv = vframe_->data[2] + size_t(row) * size_t(vframe_->linesize[2]);
            for (int x = 0; x < (width_ + 1) / 2; ++x) {
                const int x0 = 2 * x, x1 = 2 * x + 1 < width_ ? 2 * x + 1 : 2 * x;
                du[x] = uint8_t((u[a[x0]] + u[a[x1]] + u[b[x0]] + u[b[x1]] + 2) >> 2);
                dv[x] = uint8_t((v[a[x0]] + v[a[x1]] + v[b[x0]] + v[b[x1]] + 2) >> 2);
            }
        }
        vframe_->pts = videoPts_++;
        Encode(venc_, vs_, vframe_);
    }

    void Audio(const int16_t* samples, unsigned frames) override {
        if (failed_) return;
        pending_.insert(pending_.end(), samples, samples + size_t(frames) * 2);
        // Sound arrives in pieces that need not match the encoder's chunk. With chunks of 1024, a
        // first call of 735 sample frames sends nothing; a second makes 1470, sends 1024 and keeps
        // 446.
        while (pending_.size() >= size_t(audioChunk_) * 2)
            SendAudio(audioChunk_);
    }

    bool Close() override {
        if (!failed_ && headerWritten_) {
            // The last piece of sound as a shorter frame, then what the encoders hold.
            if (!pending_.empty()) SendAudio(int(pending_.size() / 2));
            // A null frame starts draining, after which an encoder takes no more input, so the
            // leftover sound has to go first.
            Encode(venc_, vs_, nullptr);
            Encode(aenc_, as_, nullptr);
            const int rc = av_write_trailer(fmt_);
            if (rc < 0) Fail("trailer", rc);
        }
        // Free nulls the pointers, so the destructor's later call finds nothing left to free.
        Free();
        return !failed_;
    }

  private:
    // Reports only the first failure, since later ones tend to follow from it. Returns false so
    // that Open can return the call itself.
    bool Fail(const char* what, int code) {
        if (!failed_)
            std::fprintf(stderr, "GEM RUN: video %s: %s: %s\n", path_.c_str(), what,
                         AvError(code).c_str());
        failed_ = true;
        return false;
    }

    // Sends the first `frames` sample frames of pending_, which must hold at least that many. The
    // format fields are set each time because av_frame_unref at the end resets them.
    void SendAudio(int frames) {
        aframe_->nb_samples = frames;
        aframe_->format = aenc_->sample_fmt;
        aframe_->sample_rate = aenc_->sample_rate;
        av_channel_layout_copy(&aframe_->ch_layout, &aenc_->ch_layout);
        int rc = av_frame_get_buffer(aframe_, 0);
        if (rc < 0) {
            Fail("audio frame", rc);
            pending_.clear();
            return;
        }
        if (pcm_) {
            std::copy(pending_.begin(), pending_.begin() + size_t(frames) * 2,
                      reinterpret_cast<int16_t*>(aframe_->data[0]));
        } else {
            // AAC takes planar floats, one plane per channel, from -1.0 up to just below 1.0: a
            // sample of 16384 becomes 0.5.
            auto* left = reinterpret_cast<float*>(aframe_->data[0]);
            auto* right = reinterpret_cast<float*>(aframe_->data[1]);
            for (int i = 0; i < frames; ++i) {
                left[i] = float(pending_[size_t(i) * 2]) / 32768.0f;
                right[i] = float(pending_[size_t(i) * 2 + 1]) / 32768.0f;
            }
        }
        pending_.erase(pending_.begin(), pending_.begin() + size_t(frames) * 2);
        // The pts counts sample frames, matching the encoder's time base of 1/rate.
        aframe_->pts = audioPts_;
        audioPts_ += frames;
        Encode(aenc_, as_, aframe_);
        av_frame_unref(aframe_);
    }

    // One frame in may give no packet or several, so packets are read until the encoder has no
    // more. A null frame drains it.
    void Encode(AVCodecContext* enc, AVStream* stream, const AVFrame* frame) {
        if (failed_) return;
        int rc = avcodec_send_frame(enc, frame);
        if (rc < 0) {
            Fail("encoding", rc);
            return;
        }
        while ((rc = avcodec_receive_packet(enc, packet_)) >= 0) {
            // A picture lasts one frame; with it the last one counts in the stream's length.
            if (enc == venc_ && packet_->duration == 0) packet_->duration = 1;
            // From encoder ticks to the stream's: if the muxer chose 1/15360, picture 3 at 60 fps
            // moves from 3 to 768.
            av_packet_rescale_ts(packet_, enc->time_base, stream->time_base);
            packet_->stream_index = stream->index;
            // Takes over the packet's data and leaves packet_ blank for the next round. The muxer
            // orders sound and picture packets by time.
            rc = av_interleaved_write_frame(fmt_, packet_);
            if (rc < 0) {
                Fail("writing", rc);
                return;
            }
        }
        // EAGAIN means the encoder wants more input and EOF that it is drained; both are normal
        // ends of the loop.
        if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) Fail("encoding", rc);
    }

    // Works on a half-opened writer too, as the libav free calls accept null. The file is closed
    // before fmt_ goes, since pb is stored in it.
    void Free() {
        av_packet_free(&packet_);
        av_frame_free(&vframe_);
        av_frame_free(&aframe_);
        avcodec_free_context(&venc_);
        avcodec_free_context(&aenc_);
        if (fmt_ && !(fmt_->oformat->flags & AVFMT_NOFILE)) avio_closep(&fmt_->pb);
        avformat_free_context(fmt_);
        fmt_ = nullptr;
    }

    std::string path_;
    int width_, height_;
    AVFormatContext* fmt_ = nullptr;
    AVCodecContext* venc_ = nullptr;
    AVCodecContext* aenc_ = nullptr;
    // Both streams belong to fmt_ and are freed with it.
    AVStream* vs_ = nullptr;
    AVStream* as_ = nullptr;
    AVFrame* vframe_ = nullptr;
    AVFrame* aframe_ = nullptr;
    AVPacket* packet_ = nullptr;
    bool pcm_ = false;
    bool failed_ = false;
    // av_write_trailer is allowed only after a successful header, so Close checks this.
    bool headerWritten_ = false;
    int audioChunk_ = 1024;
    int64_t videoPts_ = 0;
    int64_t audioPts_ = 0;
    // Interleaved stereo samples not yet sent, two values per sample frame.
    std::vector<int16_t> pending_;
};

} // namespace

// The caller owns the returned writer and deletes it. On failure Open has already printed the
// reason.
VideoWriter* OpenVideo(const std::string& path, int width, int height, int fps, int rate) {
    auto* w = new LibavWriter(path, width, height);
    if (w->Open(fps, rate)) return w;
    delete w;
    return nullptr;
}
#else
// Without libavformat a run with --video stops here: Main gets null, shuts down and returns 1.
VideoWriter* OpenVideo(const std::string& path, int, int, int, int) {
    std::fprintf(stderr, "GEM RUN: video %s: this build has no libavformat\n", path.c_str());
    return nullptr;
}
#endif

} // namespace gemrun
