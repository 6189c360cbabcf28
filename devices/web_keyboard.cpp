// The browser's keyboard device (KEYBKT7W.DLL, ID ZOR_DEVICE_KEYBOARD), built into the web
// program: the page's key events as class-1 events in the engine's key numbering
// (<zor/keys.h>), keys named by their place (KeyboardEvent.code, as SDL's scancode), the
// typed character of KeyboardEvent.key (layout and shift applied) in `a` of down events.
// The keys it numbers do not reach the page (no scrolling, no browser action), except
// letters with Control or Meta held, which stay the browser's shortcuts. When the page
// loses the focus, the keys still held are released.
#include <emscripten/html5.h>

#include <cstring>

#include <zor/file.h>

#include "web_common.h"
#include "web_keys.h"

namespace {

using zor_web::KeyChar;
using zor_web::KeyOf;
using zor_web::ModifierBit;

// A DOM event as the keyboard keeps it until the next poll.
struct KeyRecord {
    enum Kind : unsigned char { Down, Up, Blur } kind;
    unsigned key;
    unsigned modifier; // ModifierBit of the place
    int c;             // the typed character of a down event, -1 for none
};

class Keyboard : public IZORDevice {
  public:
    signed char Install() override {
        queue_.Clear();
        held_ = 0;
        std::memset(down_, 0, sizeof down_);
        const auto doc = EMSCRIPTEN_EVENT_TARGET_DOCUMENT;
        if (emscripten_set_keydown_callback(doc, this, EM_FALSE, OnKey) !=
                EMSCRIPTEN_RESULT_SUCCESS ||
            emscripten_set_keyup_callback(doc, this, EM_FALSE, OnKey) !=
                EMSCRIPTEN_RESULT_SUCCESS) {
            Deinstall();
            return ZOR_FALSE;
        }
        emscripten_set_blur_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, EM_FALSE, OnBlur);
        installed_ = true;
        return ZOR_TRUE;
    }
    void Deinstall() override {
        const auto doc = EMSCRIPTEN_EVENT_TARGET_DOCUMENT;
        emscripten_set_keydown_callback(doc, nullptr, EM_FALSE, nullptr);
        emscripten_set_keyup_callback(doc, nullptr, EM_FALSE, nullptr);
        emscripten_set_blur_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, nullptr);
        queue_.Clear();
        installed_ = false;
    }
    signed char Cmd(unsigned, unsigned, unsigned) override { return 0; }
    signed char WinEvent(unsigned, unsigned, unsigned, unsigned) override { return 0; }

    void Poll() override {
        if (!installed_) return;
        queue_.Drain([this](const KeyRecord& r) { Take(r); });
    }
    void Show() override {}
    void Hide() override {}
    unsigned GetDeviceID() override { return ZOR_DEVICE_KEYBOARD; }
    const char* GetDeviceName() override { return "Web Keyboard"; }
    const char* GetVersion() override { return "1.0"; }
    // The keyboard keeps no state worth saving.
    void StoreOn(ZORFile&) override {}
    void RestoreFrom(ZORFile&) override {}

  private:
    static EM_BOOL OnKey(int type, const EmscriptenKeyboardEvent* e, void* self) {
        const unsigned key = KeyOf(e->code);
        if (!key) return EM_FALSE;
        const bool down = type == EMSCRIPTEN_EVENT_KEYDOWN;
        static_cast<Keyboard*>(self)->queue_.Push(KeyRecord{down ? KeyRecord::Down : KeyRecord::Up,
                                                            key, ModifierBit(e->code),
                                                            down ? KeyChar(e->key) : -1});
        // Letters with Control or Meta stay the browser's (reload, new tab, copy, ...).
        const bool letter = key >= ZOR_KEY_A && key < ZOR_KEY_A + 26;
        return (letter && (e->ctrlKey || e->metaKey)) ? EM_FALSE : EM_TRUE;
    }
    static EM_BOOL OnBlur(int, const EmscriptenFocusEvent*, void* self) {
        static_cast<Keyboard*>(self)->queue_.Push(KeyRecord{KeyRecord::Blur, 0, 0, -1});
        return EM_FALSE;
    }

    bool Held(unsigned key) const { return (down_[key >> 5] >> (key & 31)) & 1u; }
    void SetHeld(unsigned key, bool on) {
        if (on)
            down_[key >> 5] |= 1u << (key & 31);
        else
            down_[key >> 5] &= ~(1u << (key & 31));
    }

    void Take(const KeyRecord& r) {
        if (r.kind == KeyRecord::Blur) {
            // The page lost the focus: the keys held will not report their release.
            for (unsigned key = 0; key < 256; ++key)
                if (Held(key)) {
                    SetHeld(key, false);
                    ZOREvent::Trigger(ZOR_KEY_UP(key), ZOR_NO_CHAR, 0);
                }
            return;
        }
        const bool down = r.kind == KeyRecord::Down;
        if (r.modifier) {
            // Left and right count as one key: down with the first, up with the last.
            const unsigned bit = r.modifier;
            const unsigned pair = (bit & 0x15) ? bit | bit << 1 : bit | bit >> 1;
            const bool before = (held_ & pair) != 0;
            held_ = down ? held_ | bit : held_ & ~bit;
            const bool after = (held_ & pair) != 0;
            SetHeld(r.key, after);
            if (before != after)
                ZOREvent::Trigger(after ? ZOR_KEY_DOWN(r.key) : ZOR_KEY_UP(r.key), ZOR_NO_CHAR, 0);
            return;
        }
        if (!down) {
            // A release only for a key seen going down.
            if (!Held(r.key)) return;
            SetHeld(r.key, false);
            ZOREvent::Trigger(ZOR_KEY_UP(r.key), ZOR_NO_CHAR, 0);
            return;
        }
        SetHeld(r.key, true);
        ZOREvent::Trigger(ZOR_KEY_DOWN(r.key), r.c < 0 ? ZOR_NO_CHAR : unsigned(r.c), 0);
    }

    bool installed_ = false;
    zor_web::EventRing<KeyRecord, 256> queue_;
    unsigned held_ = 0;     // modifier keys held, left and right apart
    uint32_t down_[8] = {}; // the engine keys held
};

} // namespace

ZOR_WEB_DEVICE_MODULE(Keyboard, "KEYBKT7W.DLL")
