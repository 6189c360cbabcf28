# Doxygen input filter: the headers carry plain // comments; this turns them into
# documentation as Doxygen reads it. A file's leading comment block documents the file, a
# comment block above a declaration documents it, a comment after a declaration on the
# same line documents that member. Line numbers are kept.
BEGIN { lead = 1 }
{
    line = $0
    if (lead && line ~ /^\/\//) {
        name = FILENAME
        sub(/.*\//, "", name)
        if (FNR == 1) sub(/^\/\//, "/// \\file " name, line)
        else sub(/^\/\//, "///", line)
        print line
        next
    }
    lead = 0
    if (line ~ /^[ \t]*\/\/ ---/) {
        # a section heading inside the file stays a plain comment
    } else if (line ~ /^[ \t]*\/\/[^\/!]/ || line ~ /^[ \t]*\/\/$/) {
        sub(/\/\//, "///", line)
    } else if ((line ~ /[;,{][ \t]*\/\/ / || line ~ /^#define .*[ \t]\/\/ /) &&
               line !~ /"[^"]*\/\/[^"]*"/) {
        sub(/[ \t]*\/\/ /, " ///< ", line)
    }
    print line
}
