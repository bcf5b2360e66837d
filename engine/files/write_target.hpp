#pragma once

// The write target: the one kind of folder through which the engine creates or
// writes, bound to the device of the volume that the volume policy accepted.
// FileEngine::openTarget makes it (write_target.cpp).

#include <string>
#include <string_view>

#include "engine/foundation/records.hpp"
#include "engine/foundation/safe_directory.hpp"

namespace usbmelodrift {

struct WriteTarget {
    SafeDirectory folder; // writeDevice is the device of the folder itself
    Drive drive;          // what the volume policy returned for the path
};

// A write-bound folder into which one operation creates many files. The folder is
// listed once, when this object is made; SafeDirectory::createFile lists it again
// for every file, which makes a copy of n files read n folders of up to n entries.
// Each creation here is refused, with the texts of SafeDirectory::createFile, when
// the new name's key (NFC, then full upper-case) equals the key of an entry found by
// that listing or of a file created through this object since. An entry that someone
// else adds after the listing is still never replaced: the file is created
// exclusively, and a name that turns out to exist (on a case-insensitive volume, in
// any letter case) fails with the same "already contains" text.
class KeyedOutputFolder {
public:
    // Lists the folder: the failures of SafeDirectory::list().
    explicit KeyedOutputFolder(SafeDirectory folder);

    const SafeDirectory& folder() const { return directory; }

    // A new empty file (0600, exclusive), open for reading and writing; flushes
    // nothing. "Write target was not validated." without a write device or for more
    // than one component; "Unsafe path."; "The destination already contains an
    // output name. Existing files will not be replaced."; "File access failed: ...";
    // "Cannot inspect the open file."; "usb_target:changed".
    SafeFD createFile(std::string_view name);

    // Removes the entry `name` if it still is `file`, a file created through this
    // object and still open (an open file keeps its inode number even where the
    // file system makes them up, as FAT does): an entry that another file has
    // taken since is left alone. False, with nothing removed, when the entry is
    // gone, is another file or cannot be removed (the device was pulled out).
    bool removeCreated(std::string_view name, const SafeFD& file);

private:
    SafeDirectory directory;
    FolderNameKeys keys;
};

} // namespace usbmelodrift
