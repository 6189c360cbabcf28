// Binding a plug-in: a file name becomes a loaded library and its versioned table. Every
// kind of plug-in (display drivers, input devices, the sound kit's driver files) is bound
// here, so that another way of finding plug-ins (ones linked into the program) has one
// place to go.
#include <cstring>
#include <string>

#include "zor_platform.h"

namespace zor_platform {

PluginBinding BindPlugin(const char* name, const char* entry, uint32_t version, BoundPlugin& out,
                         std::string& why) {
    out = BoundPlugin();
    why.clear();
    void* library = LoadLibrary(name);
    if (!library) return PluginBinding::NotLoaded;
    using EntryFn = const void* (*)();
    auto get = entry ? reinterpret_cast<EntryFn>(GetProcAddress(library, entry)) : nullptr;
    if (!get) {
        out.library = library;
        return PluginBinding::Names;
    }
    const void* table = get();
    PluginBinding result = PluginBinding::Table;
    if (!table) {
        why = std::string(name) + ": " + entry + "() returned no table";
        result = PluginBinding::NoTable;
    } else {
        uint32_t found = 0;
        std::memcpy(&found, table, sizeof found);
        if (found != version) {
            why = std::string(name) + ": plug-in table version " + std::to_string(found) +
                  ", this engine reads version " + std::to_string(version);
            result = PluginBinding::WrongVersion;
        }
    }
    if (result != PluginBinding::Table) {
        FreeLibrary(library);
        Report(Channel::Debug, why + "\n");
        return result;
    }
    out.library = library;
    out.table = table;
    return result;
}

void* PluginSymbol(const BoundPlugin& plugin, const char* symbol) {
    return GetProcAddress(plugin.library, symbol);
}

} // namespace zor_platform
