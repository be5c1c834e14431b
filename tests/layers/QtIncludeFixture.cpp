// Not compiled: the source the Qt-include scan (cmake/NoQtIncludes.cmake) must catch.

#include <QString>
