// A kit driver file of a newer table version: it exports the entry of every kind (output,
// detection, MIDI synthesizer), each returning a table of version 2 that the kit must
// refuse before using any of its members (they are all null).
#include "kit_midi_driver.h"
#include "kit_plugin.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT const ZorKitOutputDriver* ZorKitGetOutputDriver() {
    static const ZorKitOutputDriver table = {ZOR_KIT_PLUGIN_VERSION + 1, "newer output", nullptr,
                                             nullptr};
    return &table;
}

EXPORT const ZorKitDetectDriver* ZorKitGetDetectDriver() {
    static const ZorKitDetectDriver table = {ZOR_KIT_PLUGIN_VERSION + 1, "newer detection", nullptr,
                                             nullptr};
    return &table;
}

EXPORT const ZorKitMidiDriver* ZorKitMidiDriverTable() {
    static const ZorKitMidiDriver table = {
        ZOR_KIT_MIDI_ABI + 1, "newer synthesizer", 64, nullptr, nullptr, nullptr, nullptr};
    return &table;
}
