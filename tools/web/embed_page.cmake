# Writes OUTPUT, a C++ source defining embedded_page_files() (embedded_page.h) with the bytes of
# every file in FILES (comma-separated, relative to PAGE_DIR). Run by the build whenever a page
# file changes.
string(REPLACE "," ";" FILES "${FILES}")
set(entries "")
set(arrays "")
set(index 0)
foreach(name ${FILES})
  file(READ "${PAGE_DIR}/${name}" hex HEX)
  file(SIZE "${PAGE_DIR}/${name}" size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  if(name MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(name MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(name MATCHES "\\.svg$")
    set(type "image/svg+xml")
  else()
    set(type "application/octet-stream")
  endif()
  string(APPEND arrays "const char file_${index}[] = {${bytes} 0};\n")
  string(APPEND entries "        {\"/${name}\", \"${type}\", std::string_view(file_${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from tools/web/page/ by embed_page.cmake; do not edit.\n"
  "#include \"tools/web/embedded_page.h\"\n\nnamespace strokecut::web {\n\nnamespace {\n\n"
  "${arrays}\n}  // namespace\n\n"
  "const std::vector<EmbeddedFile>& embedded_page_files() {\n"
  "    static const std::vector<EmbeddedFile> files = {\n${entries}    };\n"
  "    return files;\n}\n\n}  // namespace strokecut::web\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
