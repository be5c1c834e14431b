#pragma once
// The page GET / serves: one self-contained HTML file (serve/page/index.html, compiled in) with
// its style and script inline, and the Content-Security-Policy that allows exactly those two
// (by their SHA-256), the service's own routes and the overlay's blob: URL, nothing else.

#include <string>

namespace tarquel::serve {

const std::string& PageHtml();
const std::string& PageContentSecurityPolicy();

}  // namespace tarquel::serve
