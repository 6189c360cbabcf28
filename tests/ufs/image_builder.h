// Builds UFS library images byte by byte for the tests and the benchmark, independently
// of the library's writer: the same depth-first layout (every table followed by the
// contents of its children in table order), little-endian fields, names padded with a
// chosen filler byte after their NUL.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ufs_test {

struct Item {
    enum Kind { File, Dir, Link } kind = File;
    std::string name;
    std::string data;           // File
    std::vector<Item> children; // Dir
};

inline Item File(const std::string& name, const std::string& data) {
    return Item{Item::File, name, data, {}};
}
// A directory; with `link` a ".." record comes first, as a directory made in memory has.
inline Item Dir(const std::string& name, std::vector<Item> children, bool link = true) {
    Item d{Item::Dir, name, "", {}};
    if (link) d.children.push_back(Item{Item::Link, "..", "", {}});
    for (auto& c : children)
        d.children.push_back(std::move(c));
    return d;
}

inline void PutU32(std::string& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = char((v >> (8 * i)) & 0xFF);
}
inline std::string U32(uint32_t v) {
    std::string s(4, '\0');
    PutU32(s, 0, v);
    return s;
}
inline uint32_t GetU32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(uint8_t(s[at + i])) << (8 * i);
    return v;
}

// One 24-byte record: size, position, 14 name bytes (NUL, then `filler`), access 0, type.
inline std::string Record(uint32_t size, uint32_t position, const std::string& name, uint8_t type,
                          char filler = '\0') {
    std::string r = U32(size) + U32(position);
    std::string field(14, filler);
    for (size_t i = 0; i < name.size() && i < 13; ++i)
        field[i] = name[i];
    field[name.size() < 13 ? name.size() : 13] = '\0';
    return r + field + char(0) + char(type);
}

class ImageBuilder {
  public:
    // `filler` pads the names of files and directories, `linkFiller` those of ".." links.
    explicit ImageBuilder(char filler = '\0', char linkFiller = '\0')
        : filler_(filler), linkFiller_(linkFiller) {}

    // The whole image for a root holding `children`.
    std::string build(const std::vector<Item>& children) {
        out_ = U32(uint32_t(children.size() * 24));
        writeDir(children);
        return out_;
    }

  private:
    // Writes a table at the current end and then the contents; returns the table's offset.
    uint32_t writeDir(const std::vector<Item>& children) {
        const size_t table = out_.size();
        out_.append(children.size() * 24, '\0');
        std::vector<std::string> records;
        for (const Item& c : children) {
            const uint32_t here = uint32_t(out_.size());
            if (c.kind == Item::File) {
                if (c.data.empty()) {
                    records.push_back(Record(0, 0xFFFFFFFFu, c.name, 0, filler_));
                } else {
                    out_ += c.data;
                    records.push_back(Record(uint32_t(c.data.size()), here, c.name, 0, filler_));
                }
            } else if (c.kind == Item::Dir) {
                uint32_t at = writeDir(c.children);
                records.push_back(Record(uint32_t(c.children.size() * 24), at, c.name, 1, filler_));
            } else {
                records.push_back(Record(0, here, "..", 2, linkFiller_));
            }
        }
        for (size_t i = 0; i < records.size(); ++i)
            out_.replace(table + i * 24, 24, records[i]);
        return uint32_t(table);
    }

    std::string out_;
    char filler_;
    char linkFiller_;
};

inline std::string BuildImage(const std::vector<Item>& children, char filler = '\0') {
    return ImageBuilder(filler, filler).build(children);
}

// Bytes of a test payload: deterministic, different for each seed.
inline std::string Payload(size_t size, uint32_t seed) {
    std::string s(size, '\0');
    uint32_t r = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        r ^= r << 13;
        r ^= r >> 17;
        r ^= r << 5;
        s[i] = char(r & 0xFF);
    }
    return s;
}

} // namespace ufs_test
