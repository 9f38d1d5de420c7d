#pragma once

#include "FileIo.h"

#include <QByteArray>

#include <cstdint>

#include <sys/types.h>

namespace kalvex::platform {

// Where an entry is reached: the mount it is on, and its inode there. Two mounts of one file
// system (a bind mount, as containers and some distributions set up) share the device number,
// yet no rename crosses from one to the other: what a rename must reach is told by mount.
struct MountPlace {
    dev_t device = 0;
    std::uint64_t mount = 0;  // the mount's id; 0 where the kernel does not tell (before 5.8)
    std::uint64_t inode = 0;

    bool SameMount(const MountPlace& other) const {
        return device == other.device && mount == other.mount;
    }
    bool SameEntry(const MountPlace& other) const {
        return SameMount(other) && inode == other.inode;
    }
};

// The place of the entry `name` of the open folder (or O_PATH descriptor) `folder`, or of the
// folder itself for an empty name. A link at the end of `name` is not followed, unless `name`
// ends in '/'.
Result PlaceOf(int folder, const QByteArray& name, MountPlace& place);

}  // namespace kalvex::platform
