# Writes OUTPUT, a C++ source that holds each of FILES (paths between |) as a byte
# array and defines WebPage::Files() over them, so the hub serves its page
# with no files at run time.  cmake -DOUTPUT=... -DFILES=... -P EmbedWebFiles.cmake
string(REPLACE "|" ";" FILES "${FILES}")
set(arrays "")
set(table "")
set(index 0)
foreach(path IN LISTS FILES)
    get_filename_component(name "${path}" NAME)
    file(READ "${path}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND arrays "constexpr unsigned char kFile${index}[] = {${bytes}};\n")
    string(APPEND table "    {\"/${name}\", {reinterpret_cast<const char*>(kFile${index}), sizeof kFile${index}}},\n")
    math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new"
"// Made by hub/web/EmbedWebFiles.cmake from the files in hub/web; not to be edited.
#include \"WebPage.h\"

namespace {

${arrays}
const WebPage::File kFiles[] = {
${table}};

}  // namespace

std::span<const WebPage::File> WebPage::Files()
{
    return kFiles;
}
")
# Rewritten only when it changed, so an unchanged page compiles nothing again.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
