// The root object class Obj, the owning object list ObjList and the handle-held text
// String. The out-of-line members live in the core library; construction, copy,
// assignment, destruction and reading of a String are inline so that every library
// compiles them into its own body.
#pragma once
#include <cstring>
#include <iosfwd>
#include <zor/array.h>
#include <zor/export.h>
#include <zor/handles.h>
#include <zor/heap.h>
#include <zor/mem.h>

class ZORFile;
class ObjList;

// Identity (class number and name), equality, printing, storing as source text and
// saving to a file. Objects live on the engine heap.
class ZOR_MEM_API Obj : public ZORHeapObject {
  public:
    Obj() = default;
    Obj(const Obj&) = default;
    Obj& operator=(const Obj&) = default;

    virtual ~Obj();                                                // 0
    virtual bool isEqual(const Obj& other) const;                  // 1
    virtual bool isDeletable() const;                              // 2
    virtual bool isKindOf(int id) const;                           // 3
    virtual int classId() const;                                   // 4
    virtual const char* className() const;                         // 5
    virtual void printOn(std::ostream& s) const;                   // 6
    virtual void storeOn(std::ostream& s, const char* name) const; // 7
    virtual bool writeTo(ZORFile& f) const;                        // 8
    virtual bool readFrom(ZORFile& f);                             // 9
    virtual void clrRef();                                         // 10
    virtual void printOnArg(std::ostream& s, ObjList& list) const; // 11
};

// Indentation depth of storeOn output (three blanks per level).
extern ZOR_MEM_API int storeTabs;

// A list of objects held through handles. It owns the elements whose isDeletable() is
// true: they are destroyed with the list.
class ZOR_MEM_API ObjList : public Obj {
  public:
    // One slot per element: the HClass<Obj> handle in the low 16 bits.
    using Slot = unsigned;
    using Compare = int (*)(const void* key, HClass<Obj> element);

    ObjList() = default;
    ObjList(const ObjList&) = delete;
    ObjList& operator=(const ObjList&) = delete;
    ~ObjList() override;

    bool isEqual(const Obj& other) const override;
    bool isKindOf(int id) const override;
    int classId() const override;
    const char* className() const override;
    void printOn(std::ostream& s) const override;
    void storeOn(std::ostream& s, const char* name) const override;
    void clrRef() override;

    // The first element for which cmp(key, element) is 0, or the null handle.
    HClass<Obj> get(const void* key, Compare cmp) const;
    // Index of the first element equal to h's object by cmp; otherwise h is appended
    // (the list grows by two slots when full) and its new index returned.
    int addUnique(HClass<Obj> h, Compare cmp);

    // Appends h; returns its index, -1 if the list could not grow.
    int add(HClass<Obj> h) {
        int i = elements.size();
        if (!elements.insert(i, 1)) return -1;
        elements.data()[i] = h.handle();
        return i;
    }
    int size() const { return elements.size(); }
    int capacity() const { return elements.capacity(); }
    HClass<Obj> at(int i) const {
        if (i < 0 || i >= elements.size()) return HClass<Obj>();
        return HClass<Obj>(static_cast<unsigned short>(elements.data()[i] & 0xFFFF));
    }

    ZORStepArray<Slot, 2> elements;
};

// A zero-terminated text in an engine-heap block held through a handle (0xFFFF for a
// null string). memUse counts the memory of all live strings: text length + 1 each, a
// null string counting 1.
class ZOR_MEM_API String : public Obj {
  public:
    unsigned short text = ZORMemHandles::Null;

    static int memUse;
    static char Fill; // pads inserts beyond either end of a text

    // A null string.
    String() { memUse += 1; }
    // A copy of s in a new block (a null source gives a null string).
    String(const char* s) { init(s); }
    String(const String& o) : Obj(o) { init(o.c_str()); }
    ~String() override { release(); }

    String& operator=(const String& o) {
        if (this != &o) assign(o.c_str());
        return *this;
    }
    String& operator=(const char* s) {
        assign(s);
        return *this;
    }

    // The text; null for a null string. Valid until the next allocation.
    const char* c_str() const { return static_cast<const char*>(ZORMemHandles::GetPtr(text)); }
    operator const char*() const { return c_str(); }
    bool isNull() const { return c_str() == nullptr; }
    int length() const {
        const char* p = c_str();
        return p ? int(std::strlen(p)) : 0;
    }

    bool isEqual(const Obj& other) const override;
    bool isKindOf(int id) const override;
    int classId() const override;
    const char* className() const override;
    void printOn(std::ostream& s) const override;
    void storeOn(std::ostream& s, const char* name) const override;
    bool writeTo(ZORFile& f) const override;
    bool readFrom(ZORFile& f) override;

    String& cat(const String& s);
    void cut(int pos, int n);
    void cutAll(char c);
    int countAll(char c);
    void insert(int pos, const String& s);

  private:
    // Makes this string a copy of s (counted in memUse); text must be free.
    void init(const char* s) {
        text = ZORMemHandles::Null;
        if (!s) {
            memUse += 1;
            return;
        }
        unsigned n = unsigned(std::strlen(s)) + 1;
        ZORMemHandles::MallocPtr(text, n);
        char* p = static_cast<char*>(ZORMemHandles::GetPtr(text));
        if (!p) {
            ZORMemHandles::RemoveHandle(text);
            memUse += 1;
            return;
        }
        std::memcpy(p, s, n);
        ZORMem::SetPtrData(p, "string");
        memUse += int(n);
    }
    // Frees the block, releases the handle and takes the string out of memUse.
    void release() {
        memUse -= length() + 1;
        if (ZORMemHandles::IsValid(text)) {
            ZORMemHandles::FreePtr(text);
            ZORMemHandles::RemoveHandle(text);
        }
        text = ZORMemHandles::Null;
    }
    // The copy is made before the old text goes, so s may point into it.
    void assign(const char* s) {
        unsigned short old = text;
        int oldLength = length();
        init(s);
        memUse -= oldLength + 1;
        if (ZORMemHandles::IsValid(old)) {
            ZORMemHandles::FreePtr(old);
            ZORMemHandles::RemoveHandle(old);
        }
    }
};

// Appends the text that o.printOn produces.
ZOR_MEM_API String& operator<<(String& s, const Obj& o);
ZOR_MEM_API String& operator<<(String& s, const Obj* o);
