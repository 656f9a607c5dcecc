// The path rules on POSIX systems.

#include "files/CodePage.h"

namespace tramelka {

// The kernel splits a path at every '/' byte, whatever the locale's character set: in a
// Shift-JIS locale the second byte of a character may be 0x2F or 0x2E and is still a
// separator or a full stop to the kernel. The job must split where the kernel does, or it
// would put a backup, a lock or a partial file in another folder than the picture's. So
// no byte of a path is taken for the second byte of a character here, under any locale,
// and the window and the command line name the same files for the same path.
CodePage PathCodePage() { return CodePage::SingleByte; }

PathStyle HostPathStyle() { return PathStyle::Posix; }

}  // namespace tramelka
