# The files an export hands to pandoc (the Word reference document and the print stylesheet)
# are built into the server, so that a running server never depends on where its sources are.
set(_sorvel_export_dir "${CMAKE_CURRENT_LIST_DIR}")
set(_sorvel_export_out "${CMAKE_CURRENT_BINARY_DIR}/export_resources.cpp")

function(_sorvel_export_bytes var file)
    file(READ "${file}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
    set(${var} "${hex}" PARENT_SCOPE)
endfunction()

_sorvel_export_bytes(_sorvel_docx "${_sorvel_export_dir}/reference.docx")
_sorvel_export_bytes(_sorvel_css "${_sorvel_export_dir}/print.css")
file(WRITE "${_sorvel_export_out}.new"
"// Generated from server/export/reference.docx and print.css by resources.cmake.
#include \"export/export_resources.h\"

namespace sorvel::server {
namespace {
const unsigned char kReferenceDocx[] = {${_sorvel_docx}};
const unsigned char kPrintStylesheet[] = {${_sorvel_css}};
} // namespace

std::string_view referenceDocx() {
    return {reinterpret_cast<const char*>(kReferenceDocx), sizeof kReferenceDocx};
}

std::string_view printStylesheet() {
    return {reinterpret_cast<const char*>(kPrintStylesheet), sizeof kPrintStylesheet};
}
} // namespace sorvel::server
")
file(COPY_FILE "${_sorvel_export_out}.new" "${_sorvel_export_out}" ONLY_IF_DIFFERENT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${_sorvel_export_dir}/reference.docx" "${_sorvel_export_dir}/print.css")
target_sources(sorvel_server_core PRIVATE "${_sorvel_export_out}")
