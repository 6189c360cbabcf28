// A stand-in for the kit's timer in the sequencer tests: 16 events, each due one period
// after it was registered or last called, called in time order when the test advances the
// clock; and a sink that records the messages.
#pragma once
#include <cstdint>
#include <tuple>
#include <vector>

#include "../../sound/kit/midi.h"

class ManualTimer : public zor_kit::MidiTimer {
  public:
    struct Event {
        void (*fn)() = nullptr;
        unsigned rate = 0;
        uint64_t due = 0;
        unsigned calls = 0;
    };
    Event events[16];
    uint64_t clock = 1000000000; // nanoseconds
    unsigned setRateCalls = 0;

    int registerEvent(void (*fn)(), unsigned rate, unsigned& handle) override {
        for (unsigned i = 0; i < 16; ++i) {
            if (events[i].fn) continue;
            events[i] = Event{fn, rate, clock + Period(rate), 0};
            handle = i;
            return 0;
        }
        return 11;
    }
    int unregisterEvent(unsigned handle) override {
        if (handle >= 16 || !events[handle].fn) return 10;
        events[handle].fn = nullptr;
        return 0;
    }
    int setRate(unsigned handle, unsigned rate) override {
        if (handle >= 16 || !events[handle].fn) return 10;
        ++setRateCalls;
        // As the kit's timer: the schedule starts afresh from now.
        events[handle].due = clock + Period(rate);
        events[handle].rate = rate;
        return 0;
    }
    uint64_t now() override { return clock; }

    // Calls every event due up to `to`, in time order, with the clock at its due time.
    void advanceTo(uint64_t to) {
        for (;;) {
            int best = -1;
            for (int i = 0; i < 16; ++i)
                if (events[i].fn && events[i].due <= to &&
                    (best < 0 || events[i].due < events[best].due))
                    best = i;
            if (best < 0) break;
            Event& e = events[best];
            clock = e.due;
            e.due += Period(e.rate);
            ++e.calls;
            e.fn();
        }
        clock = to;
    }
    void advance(uint64_t ns) { advanceTo(clock + ns); }
    int used() const {
        int n = 0;
        for (const Event& e : events)
            n += e.fn != nullptr;
        return n;
    }
    static uint64_t Period(unsigned rate) { return 1000000000ull / rate; }
};

struct SentMessage {
    uint64_t time;
    uint8_t status, data1, data2;
    bool operator==(const SentMessage& o) const {
        return std::tie(time, status, data1, data2) == std::tie(o.time, o.status, o.data1, o.data2);
    }
};

class RecordingSink : public zor_kit::MidiSink {
  public:
    std::vector<SentMessage> sent;
    void send(uint64_t t, uint8_t s, uint8_t d1, uint8_t d2) override {
        sent.push_back({t, s, d1, d2});
    }
    // The messages with this status (channel included) and first data byte (-1: any).
    std::vector<SentMessage> with(int status, int data1 = -1) const {
        std::vector<SentMessage> out;
        for (const SentMessage& m : sent)
            if (m.status == status && (data1 < 0 || m.data1 == data1)) out.push_back(m);
        return out;
    }
};
