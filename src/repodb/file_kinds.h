// The kinds of file the registry reads and writes: the repository's passwd
// and users, and the host-wide file. Each reads its file whole into the
// repository's user list, and writes the list back as a new version staged
// in the write-back's batch; the formats turn text into users and back.
#pragma once

#include "repodb/hfile.h"

namespace rk {

struct repo;
class write_batch;

int passwd_read(hfile& file);
int passwd_write(const hfile& file, write_batch& batch);
int users_read(hfile& file);
int users_write(const hfile& file, write_batch& batch);
int sys_passwd_read(hfile& file);
int sys_passwd_write(const hfile& file, write_batch& batch);

}  // namespace rk
