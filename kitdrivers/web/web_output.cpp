// "HMIDRV.386" in the browser: the kit's digital output on WebAudio, linked into the
// program. A ScriptProcessorNode pulls the mix: its audioprocess handler, on the page's
// one thread, calls the kit's render function through a small exported trampoline and
// widens the 16-bit frames into the node's float channels. (An AudioWorklet runs on
// another thread and cannot call into this program's memory without threads.)
//
// The AudioContext is created at open at the kit's rate; browsers keep it suspended until
// the first key or click, on which it is resumed. While suspended nothing is pulled, so
// the mix waits, as with a paused SDL device.
#include <emscripten.h>

#include <cstdio>
#include <new>
#include <vector>

#include "kit_plugin.h"
#include "zor_platform.h"

namespace {

struct Device {
    int id = 0; // the page's record of the context and node
    ZorKitRenderFn render = nullptr;
    void* user = nullptr;
    uint32_t channels = 2;
    std::vector<int16_t> frames;
};

// The node's buffer: a power of two from 256 to 16384 frames, the nearest at or above the
// wanted one.
uint32_t NodeFrames(uint32_t wanted) {
    uint32_t n = 256;
    while (n < wanted && n < 16384)
        n *= 2;
    return n;
}

} // namespace

// Renders `frames` frames of the device into its buffer and returns the buffer (null for
// no device). Called by the node's audioprocess handler only.
extern "C" EMSCRIPTEN_KEEPALIVE int16_t* zor_web_output_pull(void* device, uint32_t frames) {
    Device* d = static_cast<Device*>(device);
    if (!d || frames == 0) return nullptr;
    const size_t samples = size_t(frames) * d->channels;
    if (d->frames.size() < samples) d->frames.resize(samples);
    d->render(d->user, d->frames.data(), frames);
    return d->frames.data();
}

namespace {

// Creates the context at `rate` and the node pulling `device`; the record's id, or 0 with
// the browser's words in `error`. The record stays reachable as Module.zorWebAudio so
// that the page can see the output (and resume it from its own controls).
int CreateNode(Device* d, uint32_t rate, uint32_t nodeFrames, char* error, uint32_t errorSize) {
    return EM_ASM_INT(
        {
            const A = globalThis.AudioContext || globalThis.webkitAudioContext;
            const fail = function(text) {
                if ($4 > 0) stringToUTF8(String(text), $3, $4);
                return 0;
            };
            if (!A) return fail("WebAudio is not available");
            let context;
            try {
                context = new A({sampleRate : $1, latencyHint : "interactive"});
            } catch (e) {
                return fail(e && e.message ? e.message : e);
            }
            if (context.sampleRate != $1) {
                context.close();
                return fail("the audio context runs at " + context.sampleRate + " Hz");
            }
            const node = context.createScriptProcessor($2, 0, 2);
            const rec = {};
            rec.context = context;
            rec.node = node;
            rec.device = $0;
            rec.channels = $5;
            rec.pulls = 0;
            rec.closed = false;
            node.onaudioprocess = function(ev) {
                const out = ev.outputBuffer;
                const left = out.getChannelData(0);
                const right = out.getChannelData(1);
                const n = out.length;
                const p = rec.closed ? 0 : Module["_zor_web_output_pull"](rec.device, n);
                if (!p) {
                    left.fill(0);
                    right.fill(0);
                    return;
                }
                ++rec.pulls;
                const s = HEAP16.subarray(p >> 1, (p >> 1) + n * rec.channels);
                if (rec.channels == 1) {
                    for (let i = 0; i < n; ++i)
                        left[i] = right[i] = s[i] / 32768;
                } else {
                    for (let i = 0; i < n; ++i) {
                        left[i] = s[2 * i] / 32768;
                        right[i] = s[2 * i + 1] / 32768;
                    }
                }
            };
            node.connect(context.destination);
            rec.resume = function() {
                // A context closed before the resume completes refuses it: nothing to do.
                if (context.state == "suspended") context.resume().catch(function(){});
            };
            for (const t of["keydown", "mousedown", "pointerdown", "touchstart"])
                globalThis.addEventListener(t, rec.resume, true);
            const list = Module.zorWebAudioOutputs = Module.zorWebAudioOutputs || {};
            rec.id = (Module.zorWebAudioLastId = (Module.zorWebAudioLastId || 0) + 1);
            list[rec.id] = rec;
            Module.zorWebAudio = rec;
            return rec.id;
        },
        d, rate, nodeFrames, error, errorSize, d->channels);
}

// Stops the node (no pull after this) and closes the context.
void DestroyNode(int id) {
    EM_ASM(
        {
            const list = Module.zorWebAudioOutputs || {};
            const rec = list[$0];
            if (!rec) return;
            delete list[$0];
            rec.closed = true;
            rec.node.onaudioprocess = null;
            rec.node.disconnect();
            for (const t of["keydown", "mousedown", "pointerdown", "touchstart"])
                globalThis.removeEventListener(t, rec.resume, true);
            rec.context.close();
            if (Module.zorWebAudio == rec) Module.zorWebAudio = null;
        },
        id);
}

int Open(const ZorKitOutputFormat* wanted, ZorKitOutputFormat* obtained, ZorKitRenderFn render,
         void* user, void** device, char* error, uint32_t errorSize) {
    if (!wanted || !obtained || !render || !device) return 2;
    Device* d = new (std::nothrow) Device;
    if (!d) return 3;
    d->render = render;
    d->user = user;
    d->channels = wanted->channels == 1 ? 1 : 2;
    const uint32_t nodeFrames = NodeFrames(wanted->bufferFrames);
    char why[200] = "";
    d->id = CreateNode(d, wanted->rate, nodeFrames, why, sizeof why);
    if (d->id == 0) {
        if (error && errorSize) std::snprintf(error, errorSize, "WebAudio: %s", why);
        delete d;
        return 1;
    }
    *obtained = *wanted;
    obtained->channels = d->channels;
    obtained->bufferFrames = nodeFrames;
    *device = d;
    return 0;
}

void Close(void* device) {
    Device* d = static_cast<Device*>(device);
    if (!d) return;
    DestroyNode(d->id);
    delete d;
}

const ZorKitOutputDriver Driver = {ZOR_KIT_PLUGIN_VERSION, "WebAudio output", Open, Close};

const ZorKitOutputDriver* DriverTable() {
    return &Driver;
}

const zor_platform::BuiltinSymbol kSymbols[] = {
    {"ZorKitGetOutputDriver", reinterpret_cast<void*>(&DriverTable)}};
const zor_platform::BuiltinPlugin kRegistered("HMIDRV.386", kSymbols, 1);

} // namespace
