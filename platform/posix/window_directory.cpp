#include "platform/posix/window_directory.h"

#include "base/private_namespace.h"
#include "platform/posix/window_leftovers.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quenby::platform::posix {

// Reads the directory to its end. A block's descriptor may have been read
// to its end before, by an earlier broadcast or by a child forked with it
// (which shares the read position): a first read that finds nothing, not
// even "." and "..", starts again from the top, so a fresh descriptor pays
// nothing for it. The offset does not matter to the paths made through
// the descriptor later. Raw getdents64 spares the stream's own set-up
// calls, and its file types let leftovers that are no sockets be removed
// without a try.
void ListWindows(int dirFd, std::vector<WindowHandle>* live, std::vector<WindowHandle>* hung) {
    std::vector<WindowHandle> marked;
    alignas(8) char buffer[8192];
    bool readAny = false, rewound = false;
    for (;;) {
        long n = syscall(SYS_getdents64, dirFd, buffer, sizeof buffer);
        if (n == 0 && !readAny && !rewound) {
            rewound = lseek(dirFd, 0, SEEK_SET) == 0;
            if (rewound) continue;
        }
        if (n <= 0) break;
        readAny = true;
        for (long offset = 0; offset < n;) {
            auto* entry = reinterpret_cast<dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            WindowHandle handle = 0;
            if (base::posix::ParseHungLeaf(entry->d_name, &handle)) {
                marked.push_back(handle);
            } else if (base::posix::ParseWindowLeaf(entry->d_name, &handle)) {
                if (entry->d_type == DT_SOCK || entry->d_type == DT_UNKNOWN) {
                    live->push_back(handle);
                } else if (entry->d_type == DT_REG) {
                    unlinkat(dirFd, entry->d_name, 0);  // no window ever was a plain file
                }
            }
        }
    }
    for (WindowHandle handle : marked) {
        bool found = false;
        for (std::size_t i = 0; i < live->size() && !found; ++i) {
            if ((*live)[i] != handle) continue;
            found = true;
            hung->push_back(handle);
            (*live)[i] = live->back();
            live->pop_back();
        }
        // A window that closed as a sender gave up on it: nobody is left
        // to clear its mark. A new window clears a stale mark itself.
        if (!found) ClearHungMark(dirFd, handle);
    }
}

}  // namespace quenby::platform::posix
