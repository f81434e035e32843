#pragma once

// The SQLite backend: one store file on the local disk, shared by every
// process that opens the same path.

#include <cstdint>
#include <string>

#include "backend.h"
#include "constants.h"

namespace orv::store::internal {

// The backend of the store file at `path`, holding every root. `file` sets
// the permissions of the file and of the folders created for it. One
// backend is kept per path for the life of the process; a file removed or
// replaced on disk is opened afresh. nullptr when the store cannot be used.
Backend* SqliteBackendAt(const std::string& path, StoreFile file);

// A write batch of the calling thread (store::WriteBatch): writes after
// Begin share one transaction per store file. End commits when the
// outermost batch ends, or at once with `commit_only`; kFailure when
// anything written in the batch was lost.
void BeginWriteBatch();
Status EndWriteBatch(bool commit_only);

// How often a connection of this process slept in SQLite's busy handler
// (another writer held the file's write lock).
std::uint64_t BusySleeps();

}  // namespace orv::store::internal
