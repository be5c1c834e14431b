# Turns the report page's template into a C++ source file holding its bytes, so that
# tarquel-scan carries the page with it. Called with -DINPUT=<template> -DOUTPUT=<.cpp>.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}"
  "// Made by export/report/Embed.cmake from export/report/index.html; edit that file instead.\n"
  "#include <cstddef>\n\n"
  "namespace tarquel::exports {\n"
  "extern const unsigned char kReportTemplate[];\n"
  "extern const std::size_t kReportTemplateSize;\n"
  "const unsigned char kReportTemplate[] = {${bytes}0};\n"
  "const std::size_t kReportTemplateSize = sizeof kReportTemplate - 1;\n"
  "}  // namespace tarquel::exports\n")
