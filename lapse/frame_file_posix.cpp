// Filing frames holds no code of this system's own any more: the system's
// part (claiming a name, the link or copy beside it, telling a regular file)
// is the programs' shared one, common/publish_file_posix.cpp.
#include "lapse/frame_file.h"
