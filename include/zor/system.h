// ZORSystem: start-up and shut-down, the application name, the configuration file
// (tyr.ini), search paths, plug-in file names, error codes, recovery point and hooks.
#pragma once
#include <csetjmp>
#include <cstdint>
#include <zor/export.h>
#include <zor/handles.h>

class IZORRegistry;
class ZORFile;

// Every member is static, so there is one set of this state per module that defines it and no
// object is needed to use it.
class ZOR_MEM_API ZORSystem {
  public:
    // System state.
    static char AppName[80];
    static char AppendPath[1024];
    static bool AppendPathSet;
    static bool IsNT;
    static bool JumpSet;
    static int JumpCount;
    // A longjmp here is defined only after setjmp has filled the buffer and while the function
    // that called setjmp is still running.
    static jmp_buf JumpBuf;
    static uint64_t ApplSettings;
    static unsigned EngineErrors;
    // Valid indexes are 0 to 10, and each text holds at most 79 characters plus its NUL.
    static char EngineErrorCodeStrings[11][80];

    // Start-up and shut-down.
    static void InitSystem(const char* name);
    static void DeinitSystem();
    static void SetApplicationName(const char* name);
    static void SetApplicationNameFromArg0(const char* programPath);

    // Configuration.
    static HClass<IZORRegistry> GetRegistry(const char* file);
    static unsigned GetRegistryString(const char* section, const char* key, const char* def,
                                      char* buf, int len, const char* file);
    static int GetRegistryInt(const char* section, const char* key, int def, const char* file);
    static unsigned WriteRegistryString(const char* section, const char* key, const char* value,
                                        const char* file);
    // Overloads differ in argument count: four here, six when section and file are named.
    static unsigned GetRegistryString(const char* key, const char* def, char* buf, int len);
    static int GetRegistryInt(const char* key, int def);
    static unsigned WriteRegistryString(const char* key, const char* value);

    // Paths.
    static char* SearchPath(char* dst, const char* path);
    // No size is passed for dst, so the caller must provide room for the whole result.
    static char* AsDeviceName(char* dst, const char* name);
    static char* ExpandEnvironment(char* dst, const char* text);
    static bool _FindSection(const char*, ZORFile&);
    static char* _FindKey(const char*, ZORFile&);

    // Clean-up hooks (called under memory pressure) and exit hooks (called by DeinitSystem).
    static bool AddCleanUpHook(void (*hook)(unsigned));
    // Hooks are plain function pointers without a context argument, so a capturing lambda cannot
    // be one; keep the function's address to remove it.
    static bool RemoveCleanUpHook(void (*hook)(unsigned));
    static bool ContainsCleanUpHook(void (*hook)(unsigned));
    static bool IsMallocRequestDone();
    static bool AddExitHook(void (*hook)(bool));
    static bool RemoveExitHook(void (*hook)(bool));
    static bool ContainsExitHook(void (*hook)(bool));
};
