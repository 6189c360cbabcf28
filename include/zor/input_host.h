// The host of the input devices that read one shared system event queue (SDL's): at the
// start of every ZORDevice::Poll it pumps the queue once and drops the event types no
// device has claimed; each device then takes its own types in its Poll. A device claims
// its types in Install and releases them in Deinstall; no device knows about another.
#pragma once
#include <cstdint>

#include <zor/export.h>

// The queue's two services and its whole range of event types. Every claim names the
// same queue; the host calls the services of a claim still held.
struct ZORInputQueue {
    void (*pump)();                              // reads the system's input into the queue
    void (*drop)(uint32_t first, uint32_t last); // discards the queued events of [first, last]
    uint32_t first, last;
};

class ZOR_EVT_API ZORInputHost {
  public:
    // Claims the types [first, last] of `queue`: a token for Release, 0 when the list of
    // claims is full or the range is empty.
    static int Claim(const ZORInputQueue& queue, uint32_t first, uint32_t last);
    static void Release(int token);
    // Pumps the queue once and drops the types no claim covers; nothing without a claim.
    // ZORDevice::Poll calls it before the devices poll.
    static void Pump();
    // The number of claims held (a display driver pumps on its own when there is none).
    static int Claims();
};
