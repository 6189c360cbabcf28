// The configuration interface: IZORRegistry (a tyr.ini file held in memory) and
// ZORRegistrySection (one section of it). Virtual slots keep their fixed order.
#pragma once
#include <zor/export.h>
#include <zor/handles.h>
#include <zor/heap.h>
#include <zor/objects.h>

class ZORRegistrySection;

class ZOR_MEM_API IZORRegistry : public ZORHeapObject {
  public:
    // Writes the file back when it has been changed.
    virtual ~IZORRegistry();
    // [AppName], then [System].
    virtual float GetReal(const char* key, float def) = 0;
    virtual int GetInt(const char* key, int def) = 0;
    virtual unsigned GetString(const char* key, const char* def, char* buf, int len) = 0;
    // In [AppName].
    virtual int WriteReal(const char* key, float value) = 0;
    virtual int WriteInt(const char* key, long value) = 0;
    virtual int WriteString(const char* key, const char* value) = 0;
    virtual int Remove(const char* key) = 0;
    virtual HClass<ZORRegistrySection> GetSection(const char* section) = 0;
    // In a named section.
    virtual float GetReal(const char* section, const char* key, float def) = 0;
    virtual int GetInt(const char* section, const char* key, int def) = 0;
    virtual unsigned GetString(const char* section, const char* key, const char* def, char* buf,
                               int len) = 0;
    virtual int WriteReal(const char* section, const char* key, float value) = 0;
    virtual int WriteInt(const char* section, const char* key, long value) = 0;
    virtual int WriteString(const char* section, const char* key, const char* value) = 0;
    virtual int Remove(const char* section, const char* key) = 0;
};

// One section of a registry: every operation calls the registry's named-section form
// with the stored section name. The registry must outlive its sections.
class ZOR_MEM_API ZORRegistrySection : public ZORHeapObject {
  public:
    ZORRegistrySection(const char* section, unsigned short registry);
    virtual ~ZORRegistrySection();
    virtual float GetReal(const char* key, float def);
    virtual int GetInt(const char* key, int def);
    virtual unsigned GetString(const char* key, const char* def, char* buf, int len);
    virtual int WriteReal(const char* key, float value);
    virtual int WriteInt(const char* key, long value);
    virtual int WriteString(const char* key, const char* value);
    virtual int Remove(const char* key);

    String name;
    HClass<IZORRegistry> registry;
};
