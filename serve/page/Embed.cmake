# Turns the page into a C++ source file holding its bytes, so that tarquel-serve carries the
# page with it. Called with -DINPUT=<page> -DOUTPUT=<.cpp>.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}"
  "// Made by serve/page/Embed.cmake from serve/page/index.html; edit that file instead.\n"
  "#include <cstddef>\n\n"
  "namespace tarquel::serve {\n"
  "extern const unsigned char kPageBytes[];\n"
  "extern const std::size_t kPageSize;\n"
  "const unsigned char kPageBytes[] = {${bytes}0};\n"
  "const std::size_t kPageSize = sizeof kPageBytes - 1;\n"
  "}  // namespace tarquel::serve\n")
