// The editor's page files, built into the executable.
//
// A build step (embed_page.cmake) turns every file of tools/web/page/ into bytes of a generated
// source file, so the server never reads its page from disk and runs from any working folder.
#pragma once

#include <string_view>
#include <vector>

namespace strokecut::web {

struct EmbeddedFile {
    std::string_view path;  // the URL path, "/index.html", "/editor.js", ...
    std::string_view content_type;
    std::string_view bytes;
};

const std::vector<EmbeddedFile>& embedded_page_files();

}  // namespace strokecut::web
