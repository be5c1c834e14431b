#pragma once
// Seams for the tests of the decoding worker, compiled in only where the tests are built
// (TARQUEL_TEST_SEAMS, on with TARQUEL_BUILD_TESTS; the package and any build without the tests
// have none: ArmDecoderCrashSeam then does nothing and no input is treated specially).
//
// Once armed (by the decoding worker of a test build, engine/Worker.h, and nothing else), a
// JPEG carrying a comment segment of exactly one of these texts makes the JPEG decoder, just
// before its first row, act as code an attacker took over would:
// - kDecoderCrashComment: write through a null pointer (a crash inside the decoder, as a flaw
//   in libjpeg would make one);
// - kDecoderOpenComment: open a file, and refuse the picture saying what came of it
//   ("test seam: open: Permission denied", or "test seam: open: a file was opened");
// - kDecoderSocketComment, kDecoderExecComment: open an Internet socket, run /bin/true, and
//   refuse the picture saying that it could ("test seam: a socket was opened", ...).

namespace tarquel {

inline constexpr char kDecoderCrashComment[] = "tarquel test seam: crash the decoder";
inline constexpr char kDecoderOpenComment[] = "tarquel test seam: open a file";
inline constexpr char kDecoderSocketComment[] = "tarquel test seam: open a socket";
inline constexpr char kDecoderExecComment[] = "tarquel test seam: run a program";

// True in a build with the seams.
bool TestSeamsCompiled();

// Arms the crash seam in this process (a no-op without the seams).
void ArmDecoderCrashSeam();

}  // namespace tarquel
