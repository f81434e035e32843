// SQLite backend of the managed store.
//
// Layout: `keys` holds one row per key with its parent, its name as created,
// the folded name and the folded full path (unique, so a path resolves in
// one lookup and a subtree is one range); `vals` holds values keyed by
// (key, folded name) with `ord` giving the first-written order; `changes`
// is the change log that carries notifications to other processes. Every
// write commits its change rows in the same transaction and then hands them
// to the notifier, which tells this process's watches and the other
// processes (notifier.h).

#include "sqlite_backend.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "backend.h"
#include "constants.h"
#include "fold.h"
#include "notifier.h"
#include "watch_hub.h"

namespace orv::store::internal {
namespace {

using Clock = std::chrono::steady_clock;

// How long an operation waits for other writers before it gives up.
constexpr auto kBusyBound = std::chrono::seconds(20);
// The change log keeps at least this many rows and everything younger
// than kChangeLogAge seconds; every kPruneEvery changes up to 2048 of the
// oldest rows go, so the log shrinks faster than it grows.
constexpr std::int64_t kChangeLogKeep = 4096;
constexpr std::int64_t kChangeLogAge = 120;
constexpr std::int64_t kPruneEvery = 512;
// A write batch commits what it holds once it has held the write lock this
// long, so other writers wait no longer than that.
constexpr auto kBatchSlice = std::chrono::milliseconds(250);

// Permissions of the store file (and its SQLite and notifier companions)
// and of the folders created for it.
constexpr mode_t FileMode(StoreFile file) { return file == StoreFile::kMachine ? 0660 : 0640; }
constexpr mode_t FolderMode(StoreFile file) { return file == StoreFile::kMachine ? 0770 : 0750; }

enum StmtId {
  kLookup,
  kExists,
  kChild,
  kInsertKey,
  kListSubkeys,
  kListValues,
  kReadValue,
  kSubkeyInfo,
  kValueInfo,
  kUpsertValue,
  kDeleteValue,
  kHasChildren,
  kDeleteKeyValues,
  kDeleteKeyRow,
  kDeleteRangeValues,
  kDeleteRangeKeys,
  kInsertChange,
  kPrune,
  kMaxSeq,
  kChangesSince,
  kBeginRead,
  kBeginWrite,
  kCommit,
  kRollback,
  kSavepoint,
  kRelease,
  kRollbackTo,
  kStmtCount,
};

constexpr std::array<const char*, kStmtCount> kSql = {
    "SELECT id FROM keys WHERE fpath=?1",
    "SELECT 1 FROM keys WHERE id=?1",
    "SELECT id FROM keys WHERE parent=?1 AND folded=?2",
    "INSERT INTO keys(parent,name,folded,fpath) VALUES(?1,?2,?3,?4)",
    "SELECT name FROM keys WHERE parent=?1 ORDER BY folded",
    "SELECT name,type,data FROM vals WHERE key=?1 ORDER BY ord",
    "SELECT type,data FROM vals WHERE key=?1 AND folded=?2",
    "SELECT count(*),coalesce(max(length(name)),0) FROM keys WHERE parent=?1",
    "SELECT count(*),coalesce(max(length(name)),0),coalesce(max(length(data)),0) FROM vals "
    "WHERE key=?1",
    "INSERT INTO vals(key,folded,name,type,data,ord) VALUES(?1,?2,?3,?4,?5,?6) "
    "ON CONFLICT(key,folded) DO UPDATE SET type=excluded.type,data=excluded.data",
    "DELETE FROM vals WHERE key=?1 AND folded=?2",
    "SELECT 1 FROM keys WHERE parent=?1 LIMIT 1",
    "DELETE FROM vals WHERE key=?1",
    "DELETE FROM keys WHERE id=?1",
    "DELETE FROM vals WHERE key IN (SELECT id FROM keys WHERE fpath>?1 AND fpath<?2)",
    "DELETE FROM keys WHERE fpath>?1 AND fpath<?2",
    "INSERT INTO changes(fpath,kind,at) VALUES(?1,?2,?3)",
    // The oldest rows only: a scan up to ?1 would read every young row
    // again at each prune, and a busy log holds two minutes of them.
    "DELETE FROM changes WHERE seq IN (SELECT seq FROM changes WHERE seq<=?1 ORDER BY seq "
    "LIMIT 2048) AND at<?2",
    "SELECT coalesce(max(seq),0) FROM changes",
    "SELECT seq,fpath,kind FROM changes WHERE seq>?1 ORDER BY seq",
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "SAVEPOINT op",
    "RELEASE op",
    "ROLLBACK TO op",
};

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " folded BLOB NOT NULL,"
    " fpath BLOB NOT NULL UNIQUE);"
    "CREATE UNIQUE INDEX IF NOT EXISTS keys_child ON keys(parent,folded);"
    "CREATE TABLE IF NOT EXISTS vals("
    " key INTEGER NOT NULL,"
    " folded BLOB NOT NULL,"
    " name BLOB NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " ord INTEGER NOT NULL,"
    " PRIMARY KEY(key,folded)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS changes("
    " seq INTEGER PRIMARY KEY,"
    " fpath BLOB NOT NULL,"
    " kind INTEGER NOT NULL,"
    " at INTEGER NOT NULL);"
    "PRAGMA user_version=1;";

bool Retryable(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

struct Conn {
  sqlite3* db = nullptr;
  std::array<sqlite3_stmt*, kStmtCount> stmts{};
  Clock::time_point busy_start;
  // This thread's write batch on this file: the transaction is open, when
  // it began, the changes it holds back until it commits, and whether a
  // part of it was lost (SQLite rolled the whole transaction back).
  bool batch_open = false;
  Clock::time_point batch_start;
  std::vector<ChangeRecord> batch_changes;
  bool batch_lost = false;
  // The backend's turn for writers of this process, and whether this
  // connection has it (from BEGIN IMMEDIATE to the end of the transaction,
  // or of the batch).
  std::timed_mutex* writers = nullptr;
  bool holds_writers = false;

  Conn() = default;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn() {
    for (sqlite3_stmt* s : stmts) sqlite3_finalize(s);
    sqlite3_close_v2(db);
    // A thread that ends inside a batch: SQLite rolled it back above.
    if (holds_writers) writers->unlock();
  }

  // The prepared statement, or nullptr with *rc saying why.
  sqlite3_stmt* Get(StmtId id, int* rc) {
    *rc = SQLITE_OK;
    if (stmts[id] == nullptr) {
      *rc = sqlite3_prepare_v3(db, kSql[id], -1, SQLITE_PREPARE_PERSISTENT, &stmts[id], nullptr);
      if (*rc == SQLITE_OK && stmts[id] == nullptr) *rc = SQLITE_ERROR;
    }
    return stmts[id];
  }
};

std::atomic<std::uint64_t> g_busy_sleeps{0};

int BusyHandler(void* arg, int count) {
  auto* conn = static_cast<Conn*>(arg);
  g_busy_sleeps.fetch_add(1, std::memory_order_relaxed);
  const auto now = Clock::now();
  if (count == 0) conn->busy_start = now;
  if (now - conn->busy_start > kBusyBound) return 0;
  // Short sleeps first: commits are short, and latency matters more than
  // the few wake-ups.
  const int shift = std::min(count, 6);
  usleep(static_cast<useconds_t>(std::min(1000, 20 << shift)));
  return 1;
}

// A prepared statement, reset when it goes out of scope.
class Stmt {
 public:
  Stmt(Conn& c, StmtId id) : s_(c.Get(id, &prepare_rc_)) {}
  ~Stmt() {
    if (s_ != nullptr) {
      sqlite3_reset(s_);
      sqlite3_clear_bindings(s_);
    }
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  [[nodiscard]] bool ok() const { return s_ != nullptr; }
  void Int(int i, std::int64_t v) { sqlite3_bind_int64(s_, i, v); }
  // The bytes must outlive the step.
  void Blob(int i, std::string_view v) {
    sqlite3_bind_blob64(s_, i, v.empty() ? "" : v.data(), v.size(), SQLITE_STATIC);
  }
  int Step() { return s_ == nullptr ? prepare_rc_ : sqlite3_step(s_); }
  std::int64_t ColInt(int i) { return sqlite3_column_int64(s_, i); }
  std::string ColBlob(int i) {
    const void* p = sqlite3_column_blob(s_, i);
    const int n = sqlite3_column_bytes(s_, i);
    return p == nullptr ? std::string() : std::string(static_cast<const char*>(p), n);
  }
  std::size_t ColBytes(int i) { return static_cast<std::size_t>(sqlite3_column_bytes(s_, i)); }

 private:
  int prepare_rc_ = SQLITE_OK;
  sqlite3_stmt* s_;
};

// The result of one attempt: a status, plus the SQLite code that made it
// fail (SQLITE_OK when the status is the answer).
struct Outcome {
  Status status = Status::kOk;
  int rc = SQLITE_OK;
};
Outcome Ok() { return {}; }
Outcome Is(Status s) { return {s, SQLITE_OK}; }
Outcome Fail(int rc) { return {Status::kFailure, rc}; }

int Exec(Conn& c, StmtId id) {
  Stmt s(c, id);
  const int rc = s.Step();
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
}

// Depth of WriteBatch scopes on this thread.
thread_local int t_batch_depth = 0;

// Threads of one process take turns at the write lock here and wake as soon
// as it is free, instead of sleeping in SQLite's busy handler while another
// thread holds it. Bounded as that wait is: a writer that never finishes
// makes the others fail, not hang.
bool TakeWriters(Conn& c) {
  if (c.holds_writers) return true;
  if (!c.writers->try_lock_for(kBusyBound)) return false;
  c.holds_writers = true;
  return true;
}
// Gives the turn back unless a batch still holds the transaction open.
void ReleaseWriters(Conn& c) {
  if (c.holds_writers && !c.batch_open) {
    c.holds_writers = false;
    c.writers->unlock();
  }
}

// The connection's batch transaction ended without a COMMIT of ours (an
// I/O error makes SQLite roll back everything): its changes are gone.
void NoticeLostBatch(Conn& c) {
  if (c.batch_open && sqlite3_get_autocommit(c.db) != 0) {
    c.batch_open = false;
    c.batch_changes.clear();
    c.batch_lost = true;
  }
}

// A transaction that rolls back unless committed. Inside a write batch it
// is a savepoint of the batch's transaction (which a write opens), so a
// failed operation takes back only its own writes.
class Txn {
 public:
  explicit Txn(Conn& c) : c_(c) {}
  ~Txn() {
    if (open_) {
      if (savepoint_) {
        Exec(c_, kRollbackTo);
        Exec(c_, kRelease);
        NoticeLostBatch(c_);
      } else {
        Exec(c_, kRollback);
      }
    }
    ReleaseWriters(c_);
  }
  Txn(const Txn&) = delete;
  Txn& operator=(const Txn&) = delete;
  int Begin(bool write) {
    NoticeLostBatch(c_);
    if (write && !TakeWriters(c_)) return SQLITE_BUSY;
    if (!c_.batch_open && write && t_batch_depth > 0) {
      if (const int rc = Exec(c_, kBeginWrite); rc != SQLITE_OK) return rc;
      c_.batch_open = true;
      c_.batch_start = Clock::now();
    }
    savepoint_ = c_.batch_open;
    const int rc = Exec(c_, savepoint_ ? kSavepoint : write ? kBeginWrite : kBeginRead);
    open_ = rc == SQLITE_OK;
    return rc;
  }
  int Commit() {
    const int rc = Exec(c_, savepoint_ ? kRelease : kCommit);
    if (rc == SQLITE_OK) open_ = false;
    return rc;
  }

 private:
  Conn& c_;
  bool open_ = false;
  bool savepoint_ = false;
};

std::string ParentPath(std::string_view fpath) {
  const auto pos = fpath.rfind('\\');
  return std::string(pos == std::string_view::npos ? std::string_view() : fpath.substr(0, pos));
}

// Creates the missing folders of `path` with `mode`.
void MakeParents(const std::string& path, mode_t mode) {
  for (std::size_t pos = path.find('/', 1); pos != std::string::npos;
       pos = path.find('/', pos + 1)) {
    const std::string dir = path.substr(0, pos);
    if (mkdir(dir.c_str(), mode) == 0) chmod(dir.c_str(), mode);
  }
}

class SqliteBackend;

// Connections of this thread, one per backend.
struct ThreadConns {
  std::vector<std::pair<SqliteBackend*, std::unique_ptr<Conn>>> list;
};
thread_local ThreadConns t_conns;

class SqliteBackend final : public Backend, private ChangeLog {
 public:
  SqliteBackend(std::string path, StoreFile file) : path_(std::move(path)), file_(file) {}

  // Creates the files and the schema; false when the store cannot be used.
  bool Init() {
    // The schema is committed at once, even when a write batch is open.
    struct OutsideBatch {
      int depth = std::exchange(t_batch_depth, 0);
      ~OutsideBatch() { t_batch_depth = depth; }
    } outside;
    const mode_t file_mode = FileMode(file_);
    MakeParents(path_, FolderMode(file_));
    CreateFile(path_, file_mode);
    notifier_ = std::make_unique<ChangeNotifier>(path_ + "-notify", file_mode,
                                                 static_cast<ChangeLog*>(this));
    Conn* c = Connection();
    if (c == nullptr) return false;
    const Status st = Run([&](Conn& conn) -> Outcome {
      Txn txn(conn);
      if (int rc = txn.Begin(true); rc != SQLITE_OK) return Fail(rc);
      if (int rc = sqlite3_exec(conn.db, kSchema, nullptr, nullptr, nullptr); rc != SQLITE_OK) {
        return Fail(rc);
      }
      for (std::string_view name : kRootNames) {
        Stmt s(conn, kLookup);
        s.Blob(1, name);
        int rc = s.Step();
        if (rc == SQLITE_ROW) continue;
        if (rc != SQLITE_DONE) return Fail(rc);
        Stmt ins(conn, kInsertKey);
        ins.Int(1, 0);
        ins.Blob(2, name);
        ins.Blob(3, name);
        ins.Blob(4, name);
        if (rc = ins.Step(); rc != SQLITE_DONE) return Fail(rc);
      }
      if (int rc = txn.Commit(); rc != SQLITE_OK) return Fail(rc);
      return Ok();
    });
    if (st != Status::kOk) return false;
    for (std::size_t i = 0; i < kRootCount; ++i) {
      if (Lookup(kRootNames[i], &root_ids_[i]) != Status::kOk) return false;
    }
    return true;
  }

  [[nodiscard]] const std::string& path() const { return path_; }

  Status RootId(Root root, NodeId* id) override {
    const std::size_t i = RootIndex(root);
    const NodeId v = i < kRootCount ? root_ids_[i] : 0;
    if (v == 0) return Status::kFailure;
    *id = v;
    return Status::kOk;
  }

  Status Exists(NodeId id) override {
    return Run([&](Conn& c) -> Outcome { return ExistsIn(c, id); });
  }

  Status Lookup(std::string_view fpath, NodeId* id) override {
    return Run([&](Conn& c) -> Outcome {
      Stmt s(c, kLookup);
      s.Blob(1, fpath);
      const int rc = s.Step();
      if (rc == SQLITE_DONE) return Is(Status::kNotFound);
      if (rc != SQLITE_ROW) return Fail(rc);
      *id = s.ColInt(0);
      return Ok();
    });
  }

  Status CreatePath(NodeId parent, std::string_view parent_fpath,
                    std::span<const std::string_view> names, NodeId* id) override {
    return Write(parent, parent_fpath, names, {}, id);
  }

  Status ListSubkeys(NodeId id, std::vector<std::string>* names) override {
    return Run([&](Conn& c) -> Outcome {
      names->clear();
      Stmt s(c, kListSubkeys);
      s.Int(1, id);
      int rc = 0;
      while ((rc = s.Step()) == SQLITE_ROW) names->push_back(s.ColBlob(0));
      return rc == SQLITE_DONE ? Ok() : Fail(rc);
    });
  }

  Status ListValues(NodeId id, std::vector<ValueRecord>* values) override {
    return Run([&](Conn& c) -> Outcome {
      values->clear();
      Stmt s(c, kListValues);
      s.Int(1, id);
      int rc = 0;
      while ((rc = s.Step()) == SQLITE_ROW) {
        values->push_back(
            ValueRecord{s.ColBlob(0), static_cast<std::uint32_t>(s.ColInt(1)), s.ColBlob(2)});
      }
      return rc == SQLITE_DONE ? Ok() : Fail(rc);
    });
  }

  Status ReadValue(NodeId id, std::string_view name, std::size_t capacity, std::uint32_t* type,
                   std::string* data) override {
    const std::string folded = Fold(name);
    return Run([&](Conn& c) -> Outcome {
      Stmt s(c, kReadValue);
      s.Int(1, id);
      s.Blob(2, folded);
      const int rc = s.Step();
      if (rc == SQLITE_DONE) return Is(Status::kNotFound);
      if (rc != SQLITE_ROW) return Fail(rc);
      if (data != nullptr && s.ColBytes(1) > capacity) return Is(Status::kMoreData);
      if (type != nullptr) *type = static_cast<std::uint32_t>(s.ColInt(0));
      if (data != nullptr) *data = s.ColBlob(1);
      return Ok();
    });
  }

  Status QueryInfo(NodeId id, KeyInfo* info) override {
    return Run([&](Conn& c) -> Outcome {
      Txn txn(c);
      if (int rc = txn.Begin(false); rc != SQLITE_OK) return Fail(rc);
      if (Outcome o = ExistsIn(c, id); o.status != Status::kOk) return o;
      KeyInfo out;
      {
        Stmt s(c, kSubkeyInfo);
        s.Int(1, id);
        if (int rc = s.Step(); rc != SQLITE_ROW) return Fail(rc);
        out.subkeys = static_cast<std::uint32_t>(s.ColInt(0));
        out.max_subkey_name = static_cast<std::uint32_t>(s.ColInt(1));
      }
      {
        Stmt s(c, kValueInfo);
        s.Int(1, id);
        if (int rc = s.Step(); rc != SQLITE_ROW) return Fail(rc);
        out.values = static_cast<std::uint32_t>(s.ColInt(0));
        out.max_value_name = static_cast<std::uint32_t>(s.ColInt(1));
        out.max_value_data = static_cast<std::uint32_t>(s.ColInt(2));
      }
      if (int rc = txn.Commit(); rc != SQLITE_OK) return Fail(rc);
      *info = out;
      return Ok();
    });
  }

  Status WriteValues(NodeId id, std::string_view fpath, std::span<const std::string_view> names,
                     std::span<const ValueWrite> values) override {
    NodeId ignored = 0;
    return Write(id, fpath, names, values, &ignored);
  }

  Status DeleteValue(NodeId id, std::string_view fpath, std::string_view name) override {
    const std::string folded = Fold(name);
    std::vector<ChangeRecord> changes;
    const Status st = Run([&](Conn& c) -> Outcome {
      changes.clear();
      Txn txn(c);
      if (int rc = txn.Begin(true); rc != SQLITE_OK) return Fail(rc);
      Stmt s(c, kDeleteValue);
      s.Int(1, id);
      s.Blob(2, folded);
      if (int rc = s.Step(); rc != SQLITE_DONE) return Fail(rc);
      if (sqlite3_changes(c.db) == 0) return Is(Status::kNotFound);
      if (int rc = LogChange(c, fpath, kChangeLastSet, &changes); rc != SQLITE_OK) return Fail(rc);
      if (int rc = txn.Commit(); rc != SQLITE_OK) return Fail(rc);
      return Ok();
    });
    if (st == Status::kOk) Publish(changes);
    return st;
  }

  Status DeleteKey(std::string_view fpath, bool tree) override {
    const std::string lo = std::string(fpath) + "\\";
    const std::string hi = std::string(fpath) + "]";
    std::vector<ChangeRecord> changes;
    const Status st = Run([&](Conn& c) -> Outcome {
      changes.clear();
      Txn txn(c);
      if (int rc = txn.Begin(true); rc != SQLITE_OK) return Fail(rc);
      NodeId id = 0;
      {
        Stmt s(c, kLookup);
        s.Blob(1, fpath);
        const int rc = s.Step();
        if (rc == SQLITE_DONE) return Is(Status::kNotFound);
        if (rc != SQLITE_ROW) return Fail(rc);
        id = s.ColInt(0);
      }
      if (!tree) {
        Stmt s(c, kHasChildren);
        s.Int(1, id);
        const int rc = s.Step();
        if (rc == SQLITE_ROW) return Is(Status::kAccessDenied);
        if (rc != SQLITE_DONE) return Fail(rc);
      } else {
        if (int rc = DeleteRange(c, lo, hi); rc != SQLITE_OK) return Fail(rc);
      }
      {
        Stmt s(c, kDeleteKeyValues);
        s.Int(1, id);
        if (int rc = s.Step(); rc != SQLITE_DONE) return Fail(rc);
      }
      {
        Stmt s(c, kDeleteKeyRow);
        s.Int(1, id);
        if (int rc = s.Step(); rc != SQLITE_DONE) return Fail(rc);
      }
      if (int rc = LogChange(c, ParentPath(fpath), kChangeName, &changes); rc != SQLITE_OK) {
        return Fail(rc);
      }
      if (int rc = LogChange(c, fpath, kChangeRemoved, &changes); rc != SQLITE_OK) return Fail(rc);
      if (int rc = txn.Commit(); rc != SQLITE_OK) return Fail(rc);
      return Ok();
    });
    if (st == Status::kOk) Publish(changes);
    return st;
  }

  Status ClearKey(NodeId id, std::string_view fpath) override {
    const std::string lo = std::string(fpath) + "\\";
    const std::string hi = std::string(fpath) + "]";
    std::vector<ChangeRecord> changes;
    const Status st = Run([&](Conn& c) -> Outcome {
      changes.clear();
      Txn txn(c);
      if (int rc = txn.Begin(true); rc != SQLITE_OK) return Fail(rc);
      if (Outcome o = ExistsIn(c, id); o.status != Status::kOk) return o;
      if (int rc = DeleteRange(c, lo, hi); rc != SQLITE_OK) return Fail(rc);
      Stmt s(c, kDeleteKeyValues);
      s.Int(1, id);
      if (int rc = s.Step(); rc != SQLITE_DONE) return Fail(rc);
      if (int rc =
              LogChange(c, fpath, kChangeName | kChangeLastSet | kChangeRemovedBelow, &changes);
          rc != SQLITE_OK) {
        return Fail(rc);
      }
      if (int rc = txn.Commit(); rc != SQLITE_OK) return Fail(rc);
      return Ok();
    });
    if (st == Status::kOk) Publish(changes);
    return st;
  }

  std::uint64_t Generation() override { return notifier_->Generation(); }

  Status Watch(NodeId id, const WatchRequest& request) override {
    // The key's existence and the latest change are read in one
    // transaction: a deletion is either seen here or numbered after it.
    return notifier_->Arm(request, [&](std::int64_t* latest) {
      return Run([&](Conn& c) -> Outcome {
        Txn txn(c);
        if (int rc = txn.Begin(false); rc != SQLITE_OK) return Fail(rc);
        if (Outcome o = ExistsIn(c, id); o.status != Status::kOk) return o;
        Stmt s(c, kMaxSeq);
        if (int rc = s.Step(); rc != SQLITE_ROW) return Fail(rc);
        *latest = s.ColInt(0);
        return Ok();
      });
    });
  }

  void CancelWatches(std::uint64_t owner) override { notifier_->Cancel(owner); }

  // Commits this thread's write batch on this file, if one is open, and
  // notifies its changes; a failure marks the batch lost.
  void CommitBatch(Conn& c) {
    NoticeLostBatch(c);
    if (!c.batch_open) {
      ReleaseWriters(c);
      return;
    }
    c.batch_open = false;
    std::vector<ChangeRecord> changes = std::move(c.batch_changes);
    c.batch_changes.clear();
    const bool committed = Exec(c, kCommit) == SQLITE_OK;
    if (!committed) Exec(c, kRollback);
    ReleaseWriters(c);
    if (!committed) {
      notifier_->Invalidate();
      c.batch_lost = true;
      return;
    }
    notifier_->Committed(changes);
  }

  // This thread's connection, opened on first use; nullptr on failure.
  Conn* Connection() {
    for (auto& [backend, conn] : t_conns.list) {
      if (backend == this) return conn.get();
    }
    auto conn = std::make_unique<Conn>();
    int rc =
        sqlite3_open_v2(path_.c_str(), &conn->db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_close_v2(conn->db);
      conn->db = nullptr;
      rc = sqlite3_open_v2(path_.c_str(), &conn->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                           nullptr);
      if (rc != SQLITE_OK) return nullptr;
    }
    conn->writers = &writers_;
    sqlite3_busy_handler(conn->db, BusyHandler, conn.get());
    sqlite3_exec(conn->db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    // WAL with synchronous=NORMAL: a commit is in the log before the call
    // returns, so it survives the process being killed; only a power loss
    // can take the last commits (never the file's integrity).
    sqlite3_exec(conn->db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    Conn* raw = conn.get();
    t_conns.list.emplace_back(this, std::move(conn));
    return raw;
  }

 private:
  // Notifies the changes of a committed operation, or holds them back with
  // the batch they went into (this thread's listings are stale already).
  void Publish(std::vector<ChangeRecord>& changes) {
    Conn* c = Connection();
    if (c == nullptr || !c->batch_open) {
      notifier_->Committed(changes);
      return;
    }
    c->batch_changes.insert(c->batch_changes.end(), std::make_move_iterator(changes.begin()),
                            std::make_move_iterator(changes.end()));
    notifier_->Invalidate();
    if (Clock::now() - c->batch_start > kBatchSlice) CommitBatch(*c);
  }

  // Runs one attempt after another while SQLite says "busy", up to the bound.
  template <class F>
  Status Run(F&& attempt) {
    Conn* c = Connection();
    if (c == nullptr) return Status::kFailure;
    const auto start = Clock::now();
    for (;;) {
      const Outcome o = attempt(*c);
      if (!Retryable(o.rc)) return o.status;
      if (Clock::now() - start > kBusyBound) return Status::kFailure;
      usleep(500);
    }
  }

  static Outcome ExistsIn(Conn& c, NodeId id) {
    Stmt s(c, kExists);
    s.Int(1, id);
    const int rc = s.Step();
    if (rc == SQLITE_ROW) return Ok();
    if (rc == SQLITE_DONE) return Is(Status::kNotFound);
    return Fail(rc);
  }

  static int DeleteRange(Conn& c, const std::string& lo, const std::string& hi) {
    {
      Stmt s(c, kDeleteRangeValues);
      s.Blob(1, lo);
      s.Blob(2, hi);
      if (int rc = s.Step(); rc != SQLITE_DONE) return rc;
    }
    Stmt s(c, kDeleteRangeKeys);
    s.Blob(1, lo);
    s.Blob(2, hi);
    const int rc = s.Step();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  }

  // Adds a change row; prunes the log now and then.
  int LogChange(Conn& c, std::string_view fpath, std::uint32_t kind,
                std::vector<ChangeRecord>* changes) {
    const std::int64_t now = time(nullptr);
    Stmt s(c, kInsertChange);
    s.Blob(1, fpath);
    s.Int(2, kind);
    s.Int(3, now);
    if (int rc = s.Step(); rc != SQLITE_DONE) return rc;
    const std::int64_t seq = sqlite3_last_insert_rowid(c.db);
    changes->push_back(ChangeRecord{seq, std::string(fpath), kind});
    if (seq % kPruneEvery == 0) {
      Stmt p(c, kPrune);
      p.Int(1, seq - kChangeLogKeep);
      p.Int(2, now - kChangeLogAge);
      if (int rc = p.Step(); rc != SQLITE_DONE) return rc;
    }
    return SQLITE_OK;
  }

  // Finds or creates each of `names` below `parent`, inside a write
  // transaction.
  int CreateIn(Conn& c, NodeId parent, std::string fpath, std::span<const std::string_view> names,
               NodeId* id, std::vector<ChangeRecord>* changes) {
    NodeId cur = parent;
    for (std::string_view name : names) {
      const std::string folded = Fold(name);
      std::string child_path = fpath;
      child_path += '\\';
      child_path += folded;
      Stmt s(c, kChild);
      s.Int(1, cur);
      s.Blob(2, folded);
      int rc = s.Step();
      if (rc == SQLITE_ROW) {
        cur = s.ColInt(0);
      } else if (rc == SQLITE_DONE) {
        Stmt ins(c, kInsertKey);
        ins.Int(1, cur);
        ins.Blob(2, name);
        ins.Blob(3, folded);
        ins.Blob(4, child_path);
        if (rc = ins.Step(); rc != SQLITE_DONE) return rc;
        cur = sqlite3_last_insert_rowid(c.db);
        if (rc = LogChange(c, fpath, kChangeName, changes); rc != SQLITE_OK) return rc;
      } else {
        return rc;
      }
      fpath = child_path;
    }
    *id = cur;
    return SQLITE_OK;
  }

  Status Write(NodeId id, std::string_view fpath, std::span<const std::string_view> names,
               std::span<const ValueWrite> values, NodeId* out) {
    std::vector<ChangeRecord> changes;
    std::string target_path(fpath);
    for (std::string_view n : names) {
      target_path += '\\';
      target_path += Fold(n);
    }
    std::vector<std::string> folded;
    folded.reserve(values.size());
    for (const ValueWrite& v : values) folded.push_back(Fold(v.name));
    const Status st = Run([&](Conn& c) -> Outcome {
      changes.clear();
      Txn txn(c);
      if (int rc = txn.Begin(true); rc != SQLITE_OK) return Fail(rc);
      if (Outcome o = ExistsIn(c, id); o.status != Status::kOk) return o;
      NodeId target = id;
      if (int rc = CreateIn(c, id, std::string(fpath), names, &target, &changes); rc != SQLITE_OK) {
        return Fail(rc);
      }
      if (!values.empty()) {
        if (int rc = LogChange(c, target_path, kChangeLastSet, &changes); rc != SQLITE_OK) {
          return Fail(rc);
        }
        // Order numbers: the change's sequence number, then the position.
        const std::int64_t base = changes.back().seq << kValueOrderBits;
        for (std::size_t i = 0; i < values.size(); ++i) {
          Stmt s(c, kUpsertValue);
          s.Int(1, target);
          s.Blob(2, folded[i]);
          s.Blob(3, values[i].name);
          s.Int(4, values[i].type);
          s.Blob(5, values[i].data);
          s.Int(6, base + static_cast<std::int64_t>(i));
          if (int rc = s.Step(); rc != SQLITE_DONE) return Fail(rc);
        }
      }
      if (int rc = txn.Commit(); rc != SQLITE_OK) return Fail(rc);
      *out = target;
      return Ok();
    });
    if (st == Status::kOk) Publish(changes);
    return st;
  }

  static void CreateFile(const std::string& path, mode_t mode) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      fchmod(fd, mode);  // whatever the umask says
      close(fd);
    }
  }

  Status ChangesAfter(std::int64_t after, std::vector<ChangeRecord>* out) override {
    return Run([&](Conn& c) -> Outcome {
      out->clear();
      Stmt s(c, kChangesSince);
      s.Int(1, after);
      int rc = 0;
      while ((rc = s.Step()) == SQLITE_ROW) {
        out->push_back(
            ChangeRecord{s.ColInt(0), s.ColBlob(1), static_cast<std::uint32_t>(s.ColInt(2))});
      }
      return rc == SQLITE_DONE ? Ok() : Fail(rc);
    });
  }

  std::string path_;
  StoreFile file_;
  std::timed_mutex writers_;
  std::array<NodeId, kRootCount> root_ids_{};
  std::unique_ptr<ChangeNotifier> notifier_;  // set by Init
};

struct Registry {
  std::mutex mutex;
  // Backends live as long as the process: handles and thread connections
  // point at them. A store file replaced on disk gets a new backend.
  std::map<std::string, std::pair<SqliteBackend*, ino_t>> by_path;
  std::vector<std::unique_ptr<SqliteBackend>> failed;
};

Registry& TheRegistry() {
  static auto* r = new Registry;
  return *r;
}

}  // namespace

void BeginWriteBatch() { ++t_batch_depth; }

std::uint64_t BusySleeps() { return g_busy_sleeps.load(std::memory_order_relaxed); }

Status EndWriteBatch(bool commit_only) {
  if (!commit_only && --t_batch_depth > 0) return Status::kOk;
  Status st = Status::kOk;
  for (auto& [backend, conn] : t_conns.list) {
    backend->CommitBatch(*conn);
    if (std::exchange(conn->batch_lost, false)) st = Status::kFailure;
  }
  return st;
}

Backend* SqliteBackendAt(const std::string& path, StoreFile file) {
  if (path.empty()) return nullptr;
  Registry& reg = TheRegistry();
  std::lock_guard lock(reg.mutex);
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
  auto it = reg.by_path.find(path);
  if (it != reg.by_path.end() && exists && it->second.second == st.st_ino) return it->second.first;
  auto* backend = new SqliteBackend(path, file);
  // Kept even when it fails: this thread's connection list may point at it.
  if (!backend->Init()) {
    reg.failed.emplace_back(backend);
    return nullptr;
  }
  if (stat(path.c_str(), &st) != 0) st.st_ino = 0;
  reg.by_path[path] = {backend, st.st_ino};
  return backend;
}

}  // namespace orv::store::internal
