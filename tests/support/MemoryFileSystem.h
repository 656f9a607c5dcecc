#pragma once
// A file system of one folder, held in memory, for tests that stop the per-file job at
// any call and look at what a process crash or a power cut at that instant would leave,
// or make one call fail and look at what the job's own handling of that failure leaves.
//
// Every call is recorded. From call `stopAt` on (counted from 0) the file system is
// frozen: that call and every later one change nothing and fail with EIO, so whatever the
// job runs after it (its error paths, destructors, clean-up) leaves no trace, as after a
// kill. Call `failAt` alone fails instead, with the error a real file system gives for
// that call (FailureFor), and the job goes on. From call `failFrom` on, every call fails
// so (a disk that went read-only or away), and the job goes on. Nothing else touches a
// file but the other actor: just before call `actAt`, `actor` runs once, as another
// program or another run would between two steps of the job; its own calls are not
// counted and never fail. An actor that takes the folder's lock (`actorLocks`, another
// run of ours) waits, where the job holds the lock then, until the job lets it go.
//
// Next to the files as a running process sees them, it keeps what is on the disk:
// - each file's content as of its last Fsync ("durable"), beside its current content;
// - the folder's names as of its last FsyncDirectory, and the changes made since (create,
//   link, naming an unnamed file, unlink, rename, exchange) in order.
// A power cut keeps a prefix of those changes, and of each file whose content changed
// since its last Fsync, either that flushed content or the new one cut to some length.

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files/FileSystem.h"

namespace tramelka::test {

class MemoryFileSystem final : public FileSystem {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using Files = std::map<std::string, Bytes>;  // name in the folder -> content

  // A folder `dir` (an absolute path without a trailing '/') holding `files`, all on the disk.
  explicit MemoryFileSystem(std::string dir, const Files& files = {}) : dir_(std::move(dir)) {
    for (const auto& [name, content] : files) {
      const std::uint64_t ino = NewInode(0644);
      inodes_[ino].data = inodes_[ino].durable = content;
      names_[name] = ino;
    }
    durableNames_ = names_;
  }

  bool unnamedFiles = true;      // O_TMPFILE; CreateUnnamed fails with EOPNOTSUPP when false
  bool hardLinks = true;         // Link fails with EPERM when false (naming an unnamed file still works)
  bool noReplaceRename = true;   // RenameNoReplace fails with EINVAL when false (FAT, exFAT through FUSE)
  bool exchange = true;          // RenameExchange fails with EINVAL when false (FAT, exFAT; Windows has none)
  std::size_t nameMax = 255;     // longer names fail with ENAMETOOLONG
  // Windows' sharing: a file made here (CreateExclusive, CreateUnnamed) is kept from every
  // other open while it is open; OpenRead of it fails with EBUSY.
  bool madeFilesKeptOpen = kOpenFilesKeptFromOthers;
  // Who runs the job: new files are theirs; only root (0) gives files away, and a group
  // is given only by its members (and root).
  std::uint32_t uid = 0, gid = 0;
  std::set<std::uint32_t> groups;
  std::optional<std::size_t> stopAt;
  std::optional<std::size_t> failAt;
  std::optional<std::size_t> failFrom;
  // Chosen calls fail: the errno it answers for a call ("Name arguments"), 0 to let it be.
  std::function<int(const std::string& call)> fault;
  std::optional<std::size_t> actAt;
  std::function<void()> actor;
  bool actorLocks = false;
  // Another run holds the folder's lock between two of its steps: the job's next request
  // for the lock waits for it, which here runs `lockHolder` (the rest of that run) once
  // before the lock is given. A test runs what is left of it after the job.
  std::function<void()> lockHolder;
  bool Acted() const { return acted_; }

  // The error a real file system gives where this call fails for reasons of its own: a
  // full disk for what writes or makes a file, an I/O error for what reads or flushes, a
  // refusal for what changes names (an immutable file, a bind mount, a sticky folder).
  static int FailureFor(const std::string& call) {
    const std::string name = call.substr(0, call.find(' '));
    if (name == "Write" || name == "PWrite" || name == "CreateExclusive" || name == "CreateUnnamed" ||
        name == "LinkUnnamed" || name == "SetAttribute")
      return ENOSPC;
    if (name == "Unlink" || name == "Rename" || name == "RenameNoReplace" || name == "Link" || name == "Fchown" ||
        name == "Fchmod")
      return EPERM;
    if (name == "OpenRead") return EACCES;
    if (name == "LockDirectory") return ENOLCK;
    return EIO;
  }
  // The owner and group of a file in the folder.
  void Own(const std::string& name, std::uint32_t owner, std::uint32_t group) {
    Inode& inode = inodes_.at(names_.at(name));
    inode.owner = owner;
    inode.group = group;
  }
  std::pair<std::uint32_t, std::uint32_t> OwnerOf(const std::string& name) const {
    const Inode& inode = inodes_.at(names_.at(name));
    return {inode.owner, inode.group};
  }
  std::uint32_t PermissionsOf(const std::string& name) const { return inodes_.at(names_.at(name)).permissions; }
  const std::map<std::string, std::string>& AttributesOf(const std::string& name) const {
    return inodes_.at(names_.at(name)).attributes;
  }
  // Another program's changes, through no descriptor: chmod(1), setfattr(1), a new file.
  void Chmod(const std::string& name, std::uint32_t permissions) {
    Inode& inode = inodes_.at(names_.at(name));
    inode.permissions = permissions;
    inode.changedNs = ++clock_;
  }
  void SetAttributeOf(const std::string& name, const std::string& attribute, const std::optional<std::string>& value) {
    Inode& inode = inodes_.at(names_.at(name));
    if (value)
      inode.attributes[attribute] = *value;
    else
      inode.attributes.erase(attribute);
    inode.changedNs = ++clock_;
  }
  void Put(const std::string& name, const Bytes& content) {
    const std::uint64_t ino = NewInode(0644);
    inodes_[ino].data = inodes_[ino].durable = content;
    Change({Op::Add, name, {}, ino});
  }

  // The calls made, stopped ones included, as "Name arguments".
  const std::vector<std::string>& Calls() const { return calls_; }
  // For each call, whether the interrupt signals were held off in the thread that made it
  // (always false where the system has no signal masks).
  const std::vector<bool>& InterruptsHeld() const { return held_; }
  bool Stopped() const { return stopAt && calls_.size() > *stopAt; }
  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

  // What a process crash leaves: every completed call stands (the kernel keeps the rest).
  Files CrashSurvivors() const {
    Files out;
    for (const auto& [name, ino] : names_) out[name] = inodes_.at(ino).data;
    return out;
  }

  // Every folder a power cut can leave, each once.
  std::set<Files> PowerCutSurvivors() const {
    std::set<Files> out;
    for (std::size_t kept = 0; kept <= log_.size(); ++kept) {
      std::map<std::string, std::uint64_t> names = durableNames_;
      for (std::size_t i = 0; i < kept; ++i) Apply(log_[i], names);
      // A file under two names has one content: choose per file, not per name.
      std::vector<std::uint64_t> files;
      for (const auto& [name, ino] : names)
        if (std::find(files.begin(), files.end(), ino) == files.end()) files.push_back(ino);
      std::vector<std::vector<Bytes>> choices;
      for (std::uint64_t ino : files) choices.push_back(ContentsAfterPowerCut(inodes_.at(ino)));
      std::vector<std::size_t> pick(files.size(), 0);
      for (;;) {
        Files state;
        for (const auto& [name, ino] : names) {
          const std::size_t at = static_cast<std::size_t>(std::find(files.begin(), files.end(), ino) - files.begin());
          state[name] = choices[at][pick[at]];
        }
        out.insert(std::move(state));
        std::size_t i = 0;
        while (i < pick.size() && ++pick[i] == choices[i].size()) pick[i++] = 0;
        if (i == pick.size()) break;
      }
    }
    return out;
  }

  int OpenRead(const std::string& path) override {
    if (!Enter("OpenRead " + path)) return -1;
    if (path == dir_) return NewFd(0);
    const auto ino = Lookup(path);
    if (!ino) return -1;
    if (madeFilesKeptOpen)
      for (const auto& [fd, open] : fds_)
        if (open.inode == *ino && open.made) return Fail(EBUSY);
    return NewFd(*ino);
  }
  int CreateExclusive(const std::string& path, std::uint32_t permissions) override {
    if (!Enter("CreateExclusive " + path)) return -1;
    const auto name = NameIn(path);
    if (!name) return -1;
    if (names_.count(*name)) return Fail(EEXIST);
    const std::uint64_t ino = NewInode(permissions);
    AddName(*name, ino);
    return NewFd(ino, true);
  }
  int CreateUnnamed(const std::string& dir, std::uint32_t permissions) override {
    if (!Enter("CreateUnnamed " + dir)) return -1;
    if (dir != dir_) return Fail(ENOENT);
    if (!unnamedFiles) return Fail(EOPNOTSUPP);
    return NewFd(NewInode(permissions), true);
  }
  int LinkUnnamed(int fd, const std::string& to) override {
    if (!Enter("LinkUnnamed " + to)) return -1;
    const auto ino = FileOf(fd);
    const auto name = NameIn(to);
    if (!ino || !name) return -1;
    if (names_.count(*name)) return Fail(EEXIST);
    AddName(*name, *ino);
    return 0;
  }
  long Read(int fd, void* dst, std::size_t n) override {
    if (!Enter("Read")) return -1;
    const auto ino = FileOf(fd);
    if (!ino) return -1;
    const Bytes& data = inodes_[*ino].data;
    std::size_t& at = fds_[fd].offset;
    const std::size_t got = at >= data.size() ? 0 : std::min(n, data.size() - at);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), got, static_cast<std::uint8_t*>(dst));
    at += got;
    return static_cast<long>(got);
  }
  long Write(int fd, const void* src, std::size_t n) override {
    if (!Enter("Write " + std::to_string(n))) return -1;
    const auto ino = FileOf(fd);
    if (!ino) return -1;
    Bytes& data = Touch(inodes_[*ino]).data;
    std::size_t& at = fds_[fd].offset;
    if (data.size() < at + n) data.resize(at + n);
    std::copy_n(static_cast<const std::uint8_t*>(src), n, data.begin() + static_cast<std::ptrdiff_t>(at));
    at += n;
    return static_cast<long>(n);
  }
  long PRead(int fd, void* dst, std::size_t n, std::uint64_t offset) override {
    if (!Enter("PRead")) return -1;
    const auto ino = FileOf(fd);
    if (!ino) return -1;
    const Bytes& data = inodes_[*ino].data;
    if (offset >= data.size()) return 0;
    const auto at = static_cast<std::size_t>(offset);
    const std::size_t got = std::min(n, data.size() - at);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), got, static_cast<std::uint8_t*>(dst));
    return static_cast<long>(got);
  }
  long PWrite(int fd, const void* src, std::size_t n, std::uint64_t offset) override {
    if (!Enter("PWrite " + std::to_string(n))) return -1;
    const auto ino = FileOf(fd);
    if (!ino) return -1;
    Bytes& data = Touch(inodes_[*ino]).data;
    const auto at = static_cast<std::size_t>(offset);
    if (data.size() < at + n) data.resize(at + n);
    std::copy_n(static_cast<const std::uint8_t*>(src), n, data.begin() + static_cast<std::ptrdiff_t>(at));
    return static_cast<long>(n);
  }
  int Fsync(int fd) override {
    if (!Enter("Fsync")) return -1;
    const auto ino = FileOf(fd);
    if (!ino) return -1;
    inodes_[*ino].durable = inodes_[*ino].data;
    return 0;
  }
  // Nothing reaches the disk before an Fsync here, which is what a power cut can leave too.
  int StartWriteback(int, std::uint64_t, std::uint64_t) override { return 0; }
  int Fchmod(int fd, std::uint32_t permissions) override {
    if (!Enter("Fchmod")) return -1;
    const auto ino = FileOf(fd);
    if (!ino) return -1;
    if (uid != 0 && inodes_[*ino].owner != uid) return Fail(EPERM);
    inodes_[*ino].permissions = permissions;
    inodes_[*ino].changedNs = ++clock_;
    return 0;
  }
  int Fchown(int fd, std::uint32_t owner, std::uint32_t group) override {
    if (!Enter("Fchown")) return -1;
    const auto ino = FileOf(fd);
    if (!ino) return -1;
    Inode& inode = inodes_[*ino];
    constexpr std::uint32_t kKeep = 0xFFFFFFFFu;
    const bool giveAway = owner != kKeep && owner != inode.owner;
    const bool regroup = group != kKeep && group != inode.group;
    if (uid != 0 && (giveAway || inode.owner != uid || (regroup && group != gid && !groups.count(group))))
      return Fail(EPERM);
    if (owner != kKeep) inode.owner = owner;
    if (group != kKeep) inode.group = group;
    if (giveAway) inode.permissions &= ~06000u;  // a change of owner clears set-id bits
    inode.changedNs = ++clock_;
    return 0;
  }
  int Close(int fd) override {
    locks_.erase(fd);  // close(2) lets the descriptor go even when it fails
    if (!Enter("Close")) return -1;
    const bool open = fds_.erase(fd) != 0;
    if (locks_.empty() && actorWaits_) Act();  // it waited for the lock
    return open ? 0 : Fail(EBADF);
  }
  int Fstat(int fd, FileIdentity& out) override {
    if (!Enter("Fstat")) return -1;
    const auto it = fds_.find(fd);
    if (it == fds_.end()) return Fail(EBADF);
    out = Identity(it->second.inode);
    return 0;
  }
  int Lstat(const std::string& path, FileIdentity& out) override {
    if (!Enter("Lstat " + path)) return -1;
    return StatPath(path, out);
  }
  int Unlink(const std::string& path) override {
    if (!Enter("Unlink " + path)) return -1;
    const auto name = NameIn(path);
    if (!name) return -1;
    if (!names_.count(*name)) return Fail(ENOENT);
    Change({Op::Remove, *name, {}, 0});
    return 0;
  }
  int Link(const std::string& from, const std::string& to) override {
    if (!Enter("Link " + from + " " + to)) return -1;
    const auto ino = Lookup(from);
    const auto name = NameIn(to);
    if (!ino || !name) return -1;
    if (!hardLinks) return Fail(EPERM);
    if (names_.count(*name)) return Fail(EEXIST);
    AddName(*name, *ino);
    return 0;
  }
  int RenameNoReplace(const std::string& from, const std::string& to) override {
    if (!Enter("RenameNoReplace " + from + " " + to)) return -1;
    if (!noReplaceRename) return Fail(EINVAL);
    return Move(from, to, false);
  }
  int Rename(const std::string& from, const std::string& to) override {
    if (!Enter("Rename " + from + " " + to)) return -1;
    return Move(from, to, true);
  }
  int RenameExchange(const std::string& a, const std::string& b) override {
    if (!Enter("RenameExchange " + a + " " + b)) return -1;
    if (!exchange) return Fail(EINVAL);
    const auto inoA = Lookup(a), inoB = Lookup(b);
    if (!inoA || !inoB) return -1;
    Change({Op::Swap, *NameIn(a), *NameIn(b), *inoA});
    return 0;
  }
  int FsyncDirectory(const std::string& dir) override {
    if (!Enter("FsyncDirectory " + dir)) return -1;
    if (dir != dir_) return Fail(ENOENT);
    durableNames_ = names_;
    log_.clear();
    return 0;
  }
  // flock binds open files, not processes: a second lock of the folder while one is held
  // waits for ever (in one thread) or until the first is let go (in another). Either way
  // the job must not ask for it, so it is a test failure here.
  int LockDirectory(const std::string& dir) override {
    if (!acting_ && lockHolder) {
      const std::function<void()> rest = std::move(lockHolder);
      lockHolder = nullptr;
      acting_ = true;
      rest();
      acting_ = false;
    }
    if (!Enter("LockDirectory " + dir)) return -1;
    if (dir != dir_) return Fail(ENOENT);
    if (!locks_.empty()) {
      ADD_FAILURE() << "the folder's lock asked for while it is held";
      return Fail(EDEADLK);
    }
    const int fd = NewFd(0);
    locks_.insert(fd);
    return fd;
  }
  int RealPath(const std::string& path, std::string& out) override {
    if (!Enter("RealPath " + path)) return -1;
    FileIdentity unused;
    if (StatPath(path, unused) != 0) return -1;
    out = path;
    return 0;
  }
  int ListDirectory(const std::string& dir, std::vector<std::string>& out) override {
    if (!Enter("ListDirectory " + dir)) return -1;
    if (dir != dir_) return Fail(ENOENT);
    out.clear();
    for (const auto& [name, ino] : names_) out.push_back(name);
    return 0;
  }
  int ListAttributes(int fd, std::vector<std::string>& out) override {
    if (!Enter("ListAttributes")) return -1;
    const auto ino = FileOf(fd);
    if (!ino) return -1;
    out.clear();
    for (const auto& [name, value] : inodes_[*ino].attributes) out.push_back(name);
    return 0;
  }
  int GetAttribute(int fd, const std::string& name, std::string& value) override {
    if (!Enter("GetAttribute " + name)) return -1;
    const auto ino = FileOf(fd);
    if (!ino) return -1;
    const auto& attributes = inodes_[*ino].attributes;
    const auto it = attributes.find(name);
    if (it == attributes.end()) return Fail(ENODATA);
    value = it->second;
    return 0;
  }
  int SetAttribute(int fd, const std::string& name, const std::string& value) override {
    if (!Enter("SetAttribute " + name)) return -1;
    const auto ino = FileOf(fd);
    if (!ino) return -1;
    inodes_[*ino].attributes[name] = value;
    inodes_[*ino].changedNs = ++clock_;
    return 0;
  }
  int RemoveAttribute(int fd, const std::string& name) override {
    if (!Enter("RemoveAttribute " + name)) return -1;
    const auto ino = FileOf(fd);
    if (!ino) return -1;
    if (inodes_[*ino].attributes.erase(name) == 0) return Fail(ENODATA);
    inodes_[*ino].changedNs = ++clock_;
    return 0;
  }

 private:
  struct Inode {
    Bytes data, durable;
    std::uint32_t permissions = 0644;
    std::uint32_t owner = 0, group = 0;
    std::int64_t modifiedNs = 0, changedNs = 0;
    std::map<std::string, std::string> attributes;
  };
  struct Open {
    std::uint64_t inode = 0;  // 0: the folder
    std::size_t offset = 0;
    bool made = false;  // by CreateExclusive or CreateUnnamed
  };
  // A change to the folder's names, replayed in order on the flushed names after a power cut.
  struct Op {
    enum Kind { Add, Remove, Move, Swap } kind;
    std::string name, to;
    std::uint64_t inode;
  };

  static void Apply(const Op& op, std::map<std::string, std::uint64_t>& names) {
    switch (op.kind) {
      case Op::Add: names[op.name] = op.inode; break;
      case Op::Remove: names.erase(op.name); break;
      case Op::Move: {
        const std::uint64_t ino = names.at(op.name);
        names.erase(op.name);
        names[op.to] = ino;
        break;
      }
      case Op::Swap: std::swap(names.at(op.name), names.at(op.to)); break;
    }
  }

  // The flushed content, or the new one cut anywhere: at its ends and in the middle.
  static std::vector<Bytes> ContentsAfterPowerCut(const Inode& inode) {
    if (inode.data == inode.durable) return {inode.durable};
    std::set<Bytes> out{inode.durable};
    const std::size_t n = inode.data.size();
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, n / 2, n > 0 ? n - 1 : 0, n})
      out.insert(Bytes(inode.data.begin(), inode.data.begin() + static_cast<std::ptrdiff_t>(std::min(length, n))));
    return {out.begin(), out.end()};
  }

  static bool InterruptsHeldHere() {
#ifdef _WIN32
    return false;
#else
    sigset_t now;
    return pthread_sigmask(SIG_BLOCK, nullptr, &now) == 0 && sigismember(&now, SIGINT) == 1;
#endif
  }
  // The other actor's turn, once.
  void Act() {
    actorWaits_ = false;
    acted_ = true;
    acting_ = true;
    actor();
    acting_ = false;
  }
  bool Enter(std::string call) {
    if (acting_) return true;
    if (actor && !acted_ && !actorWaits_ && actAt && calls_.size() == *actAt) {
      if (actorLocks && !locks_.empty())
        actorWaits_ = true;
      else
        Act();
    }
    calls_.push_back(std::move(call));
    held_.push_back(InterruptsHeldHere());
    if (stopAt && calls_.size() > *stopAt) {
      errno = EIO;
      return false;
    }
    if ((failAt && calls_.size() == *failAt + 1) || (failFrom && calls_.size() > *failFrom)) {
      errno = FailureFor(calls_.back());
      return false;
    }
    if (fault)
      if (const int error = fault(calls_.back()); error != 0) {
        errno = error;
        return false;
      }
    return true;
  }
  static int Fail(int error) {
    errno = error;
    return -1;
  }

  std::uint64_t NewInode(std::uint32_t permissions) {
    const std::uint64_t ino = nextInode_++;
    inodes_[ino].permissions = permissions;
    inodes_[ino].owner = uid;
    inodes_[ino].group = gid;
    Touch(inodes_[ino]);
    return ino;
  }
  Inode& Touch(Inode& inode) {
    inode.modifiedNs = inode.changedNs = ++clock_;
    return inode;
  }
  int NewFd(std::uint64_t ino, bool made = false) {
    const int fd = nextFd_++;
    fds_[fd] = Open{ino, 0, made};
    return fd;
  }
  std::optional<std::uint64_t> FileOf(int fd) {
    const auto it = fds_.find(fd);
    if (it == fds_.end() || it->second.inode == 0) {
      errno = it == fds_.end() ? EBADF : EISDIR;
      return std::nullopt;
    }
    return it->second.inode;
  }
  // The name a path gives in the folder; ENOENT for a path elsewhere.
  std::optional<std::string> NameIn(const std::string& path) const {
    const std::string prefix = dir_ + "/";
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0 ||
        path.find('/', prefix.size()) != std::string::npos) {
      errno = ENOENT;
      return std::nullopt;
    }
    if (path.size() - prefix.size() > nameMax) {
      errno = ENAMETOOLONG;
      return std::nullopt;
    }
    return path.substr(prefix.size());
  }
  std::optional<std::uint64_t> Lookup(const std::string& path) const {
    const auto name = NameIn(path);
    if (!name) return std::nullopt;
    const auto it = names_.find(*name);
    if (it == names_.end()) {
      errno = ENOENT;
      return std::nullopt;
    }
    return it->second;
  }
  FileIdentity Identity(std::uint64_t ino) const {
    FileIdentity id;
    id.device = 1;
    id.inode = ino;
    if (ino == 0) {
      id.mode = S_IFDIR | 0755;
      id.links = 2;
      return id;
    }
    const Inode& inode = inodes_.at(ino);
    id.size = inode.data.size();
    id.modifiedNs = inode.modifiedNs;
    id.changedNs = inode.changedNs;
    id.mode = S_IFREG | inode.permissions;
    id.owner = inode.owner;
    id.group = inode.group;
    for (const auto& [name, other] : names_) id.links += other == ino ? 1 : 0;
    return id;
  }
  int StatPath(const std::string& path, FileIdentity& out) const {
    if (path == dir_ || path == dir_ + "/.") {
      out = Identity(0);
      return 0;
    }
    const auto ino = Lookup(path);
    if (!ino) return -1;
    out = Identity(*ino);
    return 0;
  }
  void AddName(const std::string& name, std::uint64_t ino) { Change({Op::Add, name, {}, ino}); }
  // A name added, removed or moved changes its file's status time too, as link(2),
  // unlink(2) and rename(2) do.
  void Change(const Op& op) {
    const auto it = names_.find(op.name);
    const std::uint64_t ino = op.kind == Op::Add ? op.inode : it != names_.end() ? it->second : 0;
    Apply(op, names_);
    log_.push_back(op);
    if (const auto inode = inodes_.find(ino); inode != inodes_.end()) inode->second.changedNs = ++clock_;
  }
  int Move(const std::string& from, const std::string& to, bool replace) {
    const auto ino = Lookup(from);
    const auto name = NameIn(to);
    if (!ino || !name) return -1;
    const auto there = names_.find(*name);
    if (there != names_.end() && !replace) return Fail(EEXIST);
    if (there != names_.end() && there->second == *ino) return 0;  // two names of one file: rename(2) does nothing
    Change({Op::Move, *NameIn(from), *name, *ino});
    return 0;
  }

  std::string dir_;
  std::map<std::uint64_t, Inode> inodes_;
  std::map<std::string, std::uint64_t> names_, durableNames_;
  std::vector<Op> log_;
  std::map<int, Open> fds_;
  std::set<int> locks_;  // descriptors holding the folder's lock
  std::vector<std::string> calls_;
  std::vector<bool> held_;
  std::uint64_t nextInode_ = 1;
  int nextFd_ = 3;
  std::int64_t clock_ = 0;
  bool acting_ = false, acted_ = false, actorWaits_ = false;
};

}  // namespace tramelka::test
