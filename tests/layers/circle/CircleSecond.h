#pragma once
// A fixture of the include-circle scan, never compiled (CircleFirst.h).
