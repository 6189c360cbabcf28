// Image paths and the names an image can store (ufs_tool.h).
#include <string>
#include <vector>

#include "ufs_tool.h"

namespace ufs_tool {

// Splits, joins and vets image paths and names as plain text, without touching image or disk.
// Splitting drops empty parts, so that joining the result gives one normal form: "a//b\" becomes
// "/a/b"; "." and ".." are kept as ordinary parts.
std::vector<std::string> SplitImagePath(const std::string& path) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

// Joins at most the first n parts: {"a", "b"} with n = 1 gives "/a", with n = 0 "/"; size_t(-1)
// takes them all.
std::string JoinImagePath(const std::vector<std::string>& parts, size_t n) {
    std::string out;
    for (size_t i = 0; i < n && i < parts.size(); ++i)
        out += "/" + parts[i];
    return out.empty() ? "/" : out;
}

// Trailing separators are dropped first, so "x/y/" gives "y"; "/" alone gives "".
std::string BaseName(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && (p.back() == '/' || p.back() == '\\'))
        p.pop_back();
    size_t slash = p.find_last_of("/\\");
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The text returned completes the sentence CheckStoredName begins; length counts bytes, not
// characters.
std::string NameProblem(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return "cannot be stored under that name";
    if (name.size() > MaxName)
        return "is longer than " + std::to_string(MaxName) + " bytes, the most an image can hold";
    if (name.find_first_of("/\\") != std::string::npos)
        return "cannot be stored: a stored name cannot contain '/' or '\\'";
    return "";
}

void CheckStoredName(const std::string& name, const std::string& from) {
    std::string problem = NameProblem(name);
    if (!problem.empty()) Fail("'" + from + "': the name '" + name + "' " + problem);
}

std::string Folded(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return out;
}

// Extraction appends the name to a target folder, which ".." or a separator could lead out of.
bool SafeDiskName(const char* name) {
    return *name && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
           !std::strchr(name, '/') && !std::strchr(name, '\\');
}

} // namespace ufs_tool
