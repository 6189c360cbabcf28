// Obj, the root object class, and ObjList, the owning list of objects held by handle.
#include <zor/objects.h>

#include <ostream>

// Gives objects their default identity, comparison and printing, and keeps a list that resolves
// its elements from handles when it needs them. isDeletable decides ownership: the list's
// destructor deletes only elements that answer true, and clrRef empties the slots of those that
// answer false. Both walk the raw slots between begin and end, which pin the buffer. storeTabs is
// the nesting depth shared by nested storeOn calls, so each call must leave it as it found it.
int storeTabs = 0;

// ---- Obj ----

Obj::~Obj() {}
bool Obj::isEqual(const Obj& other) const {
    return classId() == other.classId();
}
bool Obj::isDeletable() const {
    return true;
}
bool Obj::isKindOf(int id) const {
    return id == 0;
}
int Obj::classId() const {
    return 0;
}
const char* Obj::className() const {
    return "Obj";
}
void Obj::printOn(std::ostream& s) const {
    s << "an " << className();
}
void Obj::storeOn(std::ostream& s, const char*) const {
    s << className() << "::Add()";
}
bool Obj::writeTo(ZORFile&) const {
    return false;
}
bool Obj::readFrom(ZORFile&) {
    return false;
}
void Obj::clrRef() {}
void Obj::printOnArg(std::ostream& s, ObjList&) const {
    printOn(s);
}

// ---- ObjList ----

namespace {
unsigned short SlotHandle(ObjList::Slot slot) {
    return static_cast<unsigned short>(slot & 0xFFFF);
}

void Indent(std::ostream& s) {
    for (int i = 0; i < storeTabs; ++i)
        s << "   ";
}
} // namespace

// The deletable elements are destroyed (their handles emptied, then released); the
// others are left to whoever else holds them.
ObjList::~ObjList() {
    elements.begin();
    for (int i = 0; i < elements.size(); ++i) {
        unsigned short h = SlotHandle(elements.data()[i]);
        Obj* o = static_cast<Obj*>(ZORMemHandles::GetPtr(h));
        if (!o || !o->isDeletable()) continue;
        // Emptied before the delete, so code that resolves this handle while the destructor runs
        // finds null, not a half-destroyed object. The handle itself is released only afterwards.
        ZORMemHandles::SetPtr(h, nullptr);
        delete o;
        ZORMemHandles::RemoveHandle(h);
    }
    elements.end();
}

bool ObjList::isEqual(const Obj& other) const {
    if (other.classId() != classId()) return false;
    const ObjList* o = dynamic_cast<const ObjList*>(&other);
    if (!o || o->size() != size()) return false;
    for (int i = 0; i < size(); ++i) {
        const Obj* a = at(i).getPtr();
        const Obj* b = o->at(i).getPtr();
        // Two empty slots in the same position count as equal; one empty slot against an object
        // does not.
        if (!a && !b) continue;
        if (!a || !b || !a->isEqual(*b)) return false;
    }
    return true;
}

bool ObjList::isKindOf(int id) const {
    return id == 0 || id == 1;
}
int ObjList::classId() const {
    return 1;
}
const char* ObjList::className() const {
    return "ObjList";
}

void ObjList::printOn(std::ostream& s) const {
    for (int i = 0; i < size(); ++i) {
        if (i > 0) s << "\n";
        if (const Obj* o = at(i).getPtr()) o->printOn(s);
    }
}

// Elements are written one level deeper, at three spaces a level. The depth drops again before the
// closing line, which therefore aligns with the list's own level.
void ObjList::storeOn(std::ostream& s, const char* name) const {
    s << "( new " << className() << "( " << size() << ", ";
    ++storeTabs;
    for (int i = 0; i < size(); ++i) {
        s << "\n";
        Indent(s);
        if (const Obj* o = at(i).getPtr()) o->storeOn(s, name);
        if (i + 1 < size()) s << ", ";
    }
    --storeTabs;
    s << "\n";
    Indent(s);
    s << "))->asNewHandle()";
}

// Forgets the elements it does not own, then passes clrRef on to every element.
void ObjList::clrRef() {
    elements.begin();
    for (int i = 0; i < elements.size(); ++i) {
        unsigned short h = SlotHandle(elements.data()[i]);
        Obj* o = static_cast<Obj*>(ZORMemHandles::GetPtr(h));
        if (!o) continue;
        // An emptied slot keeps the destructor away from an object the list does not own. The
        // pointer was fetched beforehand, so the clrRef call below still reaches it.
        if (!o->isDeletable()) elements.data()[i] = ZORMemHandles::Null;
        o->clrRef();
    }
    elements.end();
}

HClass<Obj> ObjList::get(const void* key, Compare cmp) const {
    ObjList* self = const_cast<ObjList*>(this); // pinning changes only the buffer's flags
    self->elements.begin();
    HClass<Obj> found;
    for (int i = 0; i < size(); ++i) {
        HClass<Obj> e = at(i);
        if (cmp(key, e) == 0) {
            found = e;
            // Leaves the loop instead of returning, so that the pin is released below.
            break;
        }
    }
    self->elements.end();
    return found;
}

// Returns the index of the first match, in which case h is not stored and stays with the caller;
// otherwise returns what add gives.
int ObjList::addUnique(HClass<Obj> h, Compare cmp) {
    const void* key = h.getPtr();
    elements.begin();
    int found = -1;
    for (int i = 0; i < size(); ++i) {
        if (cmp(key, at(i)) == 0) {
            found = i;
            break;
        }
    }
    elements.end();
    return found >= 0 ? found : add(h);
}
