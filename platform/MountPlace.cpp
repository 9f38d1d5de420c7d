/*
 * Fills a MountPlace from one statx call on an entry named relative to a folder descriptor.
 */
#include "MountPlace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace kalvex::platform {

Result PlaceOf(int folder, const QByteArray& name, MountPlace& place) {
    struct statx st;
    if (::statx(folder, name.constData(), AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_INO | STATX_MNT_ID, &st) != 0) {
        return Result::FromErrno();
    }
    place.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    // Without a reported mount id, both sides hold 0, so mounts are told apart by device alone.
    place.mount = (st.stx_mask & STATX_MNT_ID) != 0 ? st.stx_mnt_id : 0;
    place.inode = st.stx_ino;
    return Result::Ok();
}

}  // namespace kalvex::platform
