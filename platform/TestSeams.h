#pragma once
// Seams for the tests of the decoding worker, compiled in only where the tests are built
// (TARQUEL_TEST_SEAMS, on with TARQUEL_BUILD_TESTS; the package and any build without the tests
// have none: ArmDecoderCrashSeam then does nothing and no input is treated specially).
//
// Once armed (by the decoding worker of a test build, engine/Worker.h, and nothing else), a
// JPEG carrying a comment segment of exactly kDecoderCrashComment makes the JPEG decoder write
// through a null pointer just before its first row: a crash inside the decoder, as a flaw in
// libjpeg would make one.

namespace tarquel {

inline constexpr char kDecoderCrashComment[] = "tarquel test seam: crash the decoder";

// True in a build with the seams.
bool TestSeamsCompiled();

// Arms the crash seam in this process (a no-op without the seams).
void ArmDecoderCrashSeam();

}  // namespace tarquel
