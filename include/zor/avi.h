// The movie player: one RLE8 AVI movie at a time, full-screen, decoded straight into the
// frame, with its palette, a fade-in at the start and a fade-out when stopped, and its
// PCM sound through the raw-data play. A game registers ZORAVI::Events as an event
// handler or calls ZORAVI::NextState from its own loop.
#pragma once
#include <zor/export.h>

class ZOR_AVI_API ZORAVI {
  public:
    // Loads the movie (from its cache file when there is one): 255 on success, 0 on
    // failure (the reader has said why). A movie still loaded is not freed: call Deinit.
    // `callback` receives -1 once the first frame has faded in and 0 when the movie stops.
    static signed char Init(char* name, void (*callback)(signed char));
    // Shows the next frame when it is due: 1 when the frame just shown was the last one.
    static signed char NextState();
    // Event handler: a key press or button stops the movie, the frame-start event advances
    // it; 0 when the movie was stopped or finished (the event is taken), else 255.
    static signed char Events(unsigned code, unsigned a, unsigned b);
    // Why the last Init failed, naming the chunk, its offset and the field ("" after a
    // success), and what the last load found wrong but played (a cut file, stream ids
    // swapped), one line each ("" when nothing). For tools that report them.
    static const char* LoadError();
    static const char* LoadWarnings();
    // Unloads the movie; sound and palette are left as they are.
    static void Deinit();
};
