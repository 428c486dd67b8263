// The lock and recovery policy of a run: which lock files guard which
// files, in which order they are taken, and how the files a stopped run
// left half replaced are put back before anything is read.
#pragma once

#include <string>

namespace rk {

struct repo;

// The host file's name in its directory.
extern const std::string host_file_name;

// Whether the repository's paths are longer than the tool accepts.
bool repo_files_too_long(const repo& r);

// Takes the locks a changing run needs, before anything is read, and puts
// back what a stopped run left: 0, or -1 (reported) when it cannot. Looks
// at the host file once, as the registration will follow it.
int lock_files(repo& r);
// Puts back what a stopped run left where nobody holds the lock, for a run
// that only reads: 0, or -1 when that fails. Looks at the host file once
// too.
int recover_for_reading(repo& r);
// Lets other runs at the host file once this run's change to it is in
// place: a commit through CVS that follows does not hold them up.
void release_host_lock(repo& r);
// Whether every lock of the run still keeps other runs out: reported when
// not.
bool locks_still_held(const repo& r);

}  // namespace rk
