// The file routines on Windows, behind the same POSIX-shaped interface as on Linux:
// descriptors are C runtime descriptors over Win32 handles, errors are errno values
// mapped from GetLastError, and paths are UTF-8, converted for the wide Win32 calls (in
// the "\\?\" form where they are long: files/win/WidePath.h).
//
// The rules the program keeps here:
// - the source is opened for reading, shared for reading and for deletion: a file another
//   program holds open for writing (or without read sharing) is refused, and nobody may
//   write to it while it is being read, but it can still be deleted or renamed, as on
//   Linux. What Windows still refuses is a rename onto its name while it is open here
//   (MoveFileExW answers ERROR_ACCESS_DENIED for a target open anywhere, whatever its
//   sharing): kOpenFilesCanBeReplaced stays false, and the job holds the file open only
//   while no run of ours may rename onto it (job/ProcessFile.cpp);
// - the marked image is created with CREATE_NEW, shared with nobody, and flushed with
//   FlushFileBuffers;
// - the backup name comes from CreateHardLinkW, or, where links are refused, the job
//   copies the original and names the copy with MoveFileExW without
//   MOVEFILE_REPLACE_EXISTING; the marked image takes the path with
//   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, which returns only once the move
//   is on the disk;
// - the read-only attribute stands for a missing owner write bit; as on Linux, it does
//   not keep a file from being deleted or replaced by the program;
// - two names cannot be exchanged in one step (no --restore);
// - there are no unnamed files (the job names its partial file from the start) and no
//   extended attributes to carry (a new file takes its folder's inherited security); a
//   partial file is shared with nobody while it is open (but for its deletion, which an
//   interrupt needs), so another run that finds it, unable to open it, knows it for a
//   live run's and leaves it (kOpenFilesKeptFromOthers);
// - the folder lock is a named mutex per folder, which binds every run of this program
//   on the machine, as flock binds every run on Linux. Each lock is held by a thread of
//   its own, so that any thread of the run may let it go (see LockDirectory).

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "files/FileSystem.h"
#include "files/win/Utf16.h"
#include "files/win/WidePath.h"

namespace tramelka {

const bool kOpenFilesCanBeReplaced = false;
const bool kFilesWithoutNames = false;
const bool kOpenFilesKeptFromOthers = true;


namespace {

// The type bits of FileIdentity::mode, as on Linux.
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kTypeRegular = 0100000;
constexpr std::uint32_t kTypeDirectory = 0040000;
constexpr std::uint32_t kTypeLink = 0120000;  // a reparse point: a symbolic link or junction
constexpr std::uint32_t kOwnerWrite = 0200;

// 100 ns ticks from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000;

void SetErrnoFrom(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_NAME:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_LOCK_VIOLATION:
      errno = EACCES;
      break;
    case ERROR_SHARING_VIOLATION:  // open elsewhere, and not shared for this use
      errno = EBUSY;
      break;
    case ERROR_WRITE_PROTECT:
      errno = EROFS;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_NOT_SAME_DEVICE:
      errno = EXDEV;
      break;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
      errno = EOPNOTSUPP;
      break;
    case ERROR_TOO_MANY_LINKS:
      errno = EMLINK;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      errno = ENAMETOOLONG;
      break;
    case ERROR_DIRECTORY:
      errno = ENOTDIR;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      errno = ENOMEM;
      break;
    case ERROR_INVALID_HANDLE:
      errno = EBADF;
      break;
    case ERROR_NO_UNICODE_TRANSLATION:
      errno = EILSEQ;
      break;
    default:
      errno = EIO;
  }
}

int Fail() {
  SetErrnoFrom(::GetLastError());
  return -1;
}

// A folder's lock: a named mutex, which Windows gives to a thread, not to a process. Only
// the thread that took it can let it go, and it is abandoned, free for the next run, when
// that thread ends, which a kill of the process does too (as flock's lock goes with its
// process on Linux). A run lets go of a lock on another thread than the one that took it
// (the pipelined batch hands a file prepared under the lock to the thread that puts it in
// place), so each lock is taken and held by a thread of its own, which lets it go when
// told. Two locks of one folder in one process then wait for each other as in two
// processes, which a mutex taken twice by one thread would not.
struct HeldLock {
  HANDLE mutex = nullptr;
  HANDLE release = nullptr;  // an event: set to let the lock go
  HANDLE thread = nullptr;
  DWORD waited = WAIT_FAILED;
  DWORD error = 0;
  HANDLE taken = nullptr;  // an event: set once the mutex is held, or could not be
};

DWORD WINAPI HoldLock(void* arg) {
  HeldLock& lock = *static_cast<HeldLock*>(arg);
  lock.waited = ::WaitForSingleObject(lock.mutex, INFINITE);
  lock.error = ::GetLastError();
  const bool held = lock.waited == WAIT_OBJECT_0 || lock.waited == WAIT_ABANDONED;
  ::SetEvent(lock.taken);
  if (held) {
    ::WaitForSingleObject(lock.release, INFINITE);
    ::ReleaseMutex(lock.mutex);
  }
  return 0;
}

void FreeLock(HeldLock* lock) {
  if (lock->thread != nullptr) {
    ::SetEvent(lock->release);
    ::WaitForSingleObject(lock->thread, INFINITE);
    ::CloseHandle(lock->thread);
  }
  for (HANDLE h : {lock->mutex, lock->release, lock->taken})
    if (h != nullptr) ::CloseHandle(h);
  delete lock;
}

// Descriptors are indices into this table of handles: the interface speaks in ints, and a
// folder lock (a mutex held by a thread, which the C runtime's descriptors cannot hold)
// must fit in one too.
class HandleTable {
 public:
  int Add(HANDLE h, HeldLock* lock) {
    const std::lock_guard<std::mutex> guard(m_);
    for (std::size_t i = 0; i < slots_.size(); ++i)
      if (slots_[i].handle == nullptr) {
        slots_[i] = {h, lock};
        return static_cast<int>(i);
      }
    slots_.push_back({h, lock});
    return static_cast<int>(slots_.size() - 1);
  }
  HANDLE Get(int fd) {
    const std::lock_guard<std::mutex> guard(m_);
    if (fd < 0 || static_cast<std::size_t>(fd) >= slots_.size() || slots_[static_cast<std::size_t>(fd)].handle == nullptr)
      return INVALID_HANDLE_VALUE;
    return slots_[static_cast<std::size_t>(fd)].handle;
  }
  // Frees the slot; false when there was nothing in it.
  bool Take(int fd, HANDLE& h, HeldLock*& lock) {
    const std::lock_guard<std::mutex> guard(m_);
    if (fd < 0 || static_cast<std::size_t>(fd) >= slots_.size() || slots_[static_cast<std::size_t>(fd)].handle == nullptr)
      return false;
    Slot& slot = slots_[static_cast<std::size_t>(fd)];
    h = slot.handle;
    lock = slot.lock;
    slot = {};
    return true;
  }

 private:
  struct Slot {
    HANDLE handle = nullptr;  // for a lock, its mutex
    HeldLock* lock = nullptr;
  };
  std::mutex m_;
  std::vector<Slot> slots_;
};

HandleTable& Handles() {
  static HandleTable table;
  return table;
}

HANDLE HandleOf(int fd) { return Handles().Get(fd); }

// Gives a fresh file handle a descriptor; -1 when the handle is invalid.
int Adopt(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE) return Fail();
  return Handles().Add(h, nullptr);
}

// A reparse point is a link to us only when it is a symbolic link or a junction; others
// (cloud placeholders, deduplicated files) are ordinary files to their programs.
void Fill(const BY_HANDLE_FILE_INFORMATION& info, bool link, FileIdentity& out) {
  out.device = info.dwVolumeSerialNumber;
  out.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  out.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  const std::int64_t ticks =
      static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime);
  out.modifiedNs = (ticks - kUnixEpochTicks) * 100;
  const DWORD a = info.dwFileAttributes;
  const std::uint32_t type = link                                  ? kTypeLink
                             : (a & FILE_ATTRIBUTE_DIRECTORY) != 0 ? kTypeDirectory
                                                                   : kTypeRegular;
  out.mode = type | ((a & FILE_ATTRIBUTE_READONLY) != 0 ? 0444u : 0666u);
  out.owner = 0;
  out.group = 0;
  out.links = info.nNumberOfLinks;
}

int StatHandle(HANDLE h, FileIdentity& out) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return Fail();
  bool link = false;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    link = ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
           (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
  }
  Fill(info, link, out);
  return 0;
}

int StatPath(const std::string& path, DWORD flags, FileIdentity& out) {
  std::wstring w;
  if (!WidePath(path, w)) return -1;
  // Attributes only, shared with everyone: looking at a file must not get in anyone's way.
  const HANDLE h = ::CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail();
  const int rc = StatHandle(h, out);
  const int saved = errno;
  ::CloseHandle(h);
  errno = saved;
  return rc;
}

DWORD Attributes(const std::wstring& w) { return ::GetFileAttributesW(w.c_str()); }

bool ReadOnly(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

}  // namespace

bool FileIdentity::IsRegular() const { return (mode & kTypeMask) == kTypeRegular; }
bool FileIdentity::IsDirectory() const { return (mode & kTypeMask) == kTypeDirectory; }
bool FileIdentity::IsSymlink() const { return (mode & kTypeMask) == kTypeLink; }

FileSystem& FileSystem::Default() {
  static FileSystem fs;
  return fs;
}

int FileSystem::OpenRead(const std::string& path) {
  std::wstring w;
  if (!WidePath(path, w)) return -1;
  return Adopt(::CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

int FileSystem::CreateExclusive(const std::string& path, std::uint32_t permissions) {
  std::wstring w;
  if (!WidePath(path, w)) return -1;
  // A missing owner write bit is the read-only attribute. The handle made here keeps its
  // right to write; the attribute binds later opens.
  const DWORD attributes = (permissions & kOwnerWrite) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  // Shared for deletion only, so that an interrupt can remove the partial file while it
  // is being written (see Interrupts).
  return Adopt(::CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             attributes, nullptr));
}

// No unnamed files on Windows: the job then names its partial file from the start.
int FileSystem::CreateUnnamed(const std::string&, std::uint32_t) {
  errno = EOPNOTSUPP;
  return -1;
}
int FileSystem::LinkUnnamed(int, const std::string&) {
  errno = EOPNOTSUPP;
  return -1;
}

long FileSystem::Read(int fd, void* dst, std::size_t n) {
  const DWORD ask = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!::ReadFile(HandleOf(fd), dst, ask, &got, nullptr)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    return Fail();
  }
  return static_cast<long>(got);
}

long FileSystem::Write(int fd, const void* src, std::size_t n) {
  const DWORD ask = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  DWORD put = 0;
  if (!::WriteFile(HandleOf(fd), src, ask, &put, nullptr)) return Fail();
  return static_cast<long>(put);
}

// ReadFile and WriteFile at an offset (an OVERLAPPED one on a handle opened for plain
// calls). They move the handle's file pointer as well, which pread and pwrite leave
// alone, so it is put back afterwards: Read and Write go on where they were.
namespace {
template <typename Call>
long AtOffset(HANDLE h, std::uint64_t offset, Call call) {
  LARGE_INTEGER zero{}, was{};
  if (!::SetFilePointerEx(h, zero, &was, FILE_CURRENT)) return Fail();
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD done = 0;
  const BOOL ok = call(&at, &done);
  const DWORD error = ::GetLastError();
  ::SetFilePointerEx(h, was, nullptr, FILE_BEGIN);
  if (!ok) {
    if (error == ERROR_HANDLE_EOF) return 0;
    ::SetLastError(error);
    return Fail();
  }
  return static_cast<long>(done);
}
}  // namespace

long FileSystem::PRead(int fd, void* dst, std::size_t n, std::uint64_t offset) {
  const DWORD ask = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  const HANDLE h = HandleOf(fd);
  return AtOffset(h, offset, [&](OVERLAPPED* at, DWORD* got) { return ::ReadFile(h, dst, ask, got, at); });
}

long FileSystem::PWrite(int fd, const void* src, std::size_t n, std::uint64_t offset) {
  const DWORD ask = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  const HANDLE h = HandleOf(fd);
  return AtOffset(h, offset, [&](OVERLAPPED* at, DWORD* put) { return ::WriteFile(h, src, ask, put, at); });
}

int FileSystem::Fsync(int fd) { return ::FlushFileBuffers(HandleOf(fd)) ? 0 : Fail(); }

// Windows has no call that starts writing a range without waiting for it; the flush does
// it all.
int FileSystem::StartWriteback(int, std::uint64_t, std::uint64_t) { return 0; }

int FileSystem::Fchmod(int fd, std::uint32_t permissions) {
  FILE_BASIC_INFO info{};
  const HANDLE h = HandleOf(fd);
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info)) return Fail();
  if ((permissions & kOwnerWrite) != 0)
    info.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  else
    info.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  // Zero times mean "leave as they are".
  info.CreationTime.QuadPart = info.LastAccessTime.QuadPart = info.LastWriteTime.QuadPart = info.ChangeTime.QuadPart = 0;
  return ::SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info) ? 0 : Fail();
}

// Windows files have no POSIX owner: the marked image gets its folder's inherited
// security, as any new file there does.
int FileSystem::Fchown(int, std::uint32_t, std::uint32_t) { return 0; }

int FileSystem::Close(int fd) {
  HANDLE h = nullptr;
  HeldLock* lock = nullptr;
  if (!Handles().Take(fd, h, lock)) {
    errno = EBADF;
    return -1;
  }
  if (lock != nullptr) {
    FreeLock(lock);
    return 0;
  }
  return ::CloseHandle(h) ? 0 : Fail();
}

int FileSystem::Fstat(int fd, FileIdentity& out) { return StatHandle(HandleOf(fd), out); }

int FileSystem::Lstat(const std::string& path, FileIdentity& out) {
  return StatPath(path, FILE_FLAG_OPEN_REPARSE_POINT, out);
}

// Runs `step`, which removes or replaces the file `target`; where it fails only because
// that file is read-only (which unlink(2) and rename(2) would not mind), clears the
// attribute and runs it again, putting the attribute back if the file stays.
namespace {
template <class Step>
int PastReadOnly(const std::wstring& target, Step step) {
  if (step()) return 0;
  const DWORD error = ::GetLastError();
  const DWORD attributes = Attributes(target);
  if (error != ERROR_ACCESS_DENIED || !ReadOnly(attributes) || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    SetErrnoFrom(error);
    return -1;
  }
  if (!::SetFileAttributesW(target.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) return Fail();
  if (step()) return 0;
  const DWORD again = ::GetLastError();
  ::SetFileAttributesW(target.c_str(), attributes);
  SetErrnoFrom(again);
  return -1;
}
}  // namespace

int FileSystem::Unlink(const std::string& path) {
  std::wstring w;
  if (!WidePath(path, w)) return -1;
  return PastReadOnly(w, [&] { return ::DeleteFileW(w.c_str()) != 0; });
}

int FileSystem::Link(const std::string& from, const std::string& to) {
  std::wstring wfrom, wto;
  if (!WidePath(from, wfrom) || !WidePath(to, wto)) return -1;
  // A read-only file is not given a second name: replacing it at its first would mean
  // clearing the attribute, which a second name shares, and the backup would lose it.
  // Refused, the link leaves the caller to copy the file as its backup, attribute and all.
  if (ReadOnly(Attributes(wfrom))) {
    errno = EPERM;
    return -1;
  }
  return ::CreateHardLinkW(wto.c_str(), wfrom.c_str(), nullptr) ? 0 : Fail();
}

int FileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  std::wstring wfrom, wto;
  if (!WidePath(from, wfrom) || !WidePath(to, wto)) return -1;
  return ::MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_WRITE_THROUGH) ? 0 : Fail();
}

// Windows refuses a rename onto a file that is open anywhere (ERROR_ACCESS_DENIED, whatever
// the sharing). Another run of ours holds a picture open for a moment without the folder's
// lock (it reads the headers, looks whether the file is marked already, plans an indexed
// image's colours), so a rename refused onto a file that is there is tried again, every
// 10 ms for up to 2 s, before it fails.
int FileSystem::Rename(const std::string& from, const std::string& to) {
  std::wstring wfrom, wto;
  if (!WidePath(from, wfrom) || !WidePath(to, wto)) return -1;
  constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  const auto rename = [&] { return PastReadOnly(wto, [&] { return ::MoveFileExW(wfrom.c_str(), wto.c_str(), kFlags) != 0; }); };
  for (int tries = 0;; ++tries) {
    if (rename() == 0) return 0;
    const DWORD target = Attributes(wto);
    if (errno != EACCES || tries == 200 || target == INVALID_FILE_ATTRIBUTES || (target & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return -1;
    ::Sleep(10);
  }
}

// Windows has no exchange of two names in one step; the caller refuses rather than swap
// through a third name.
int FileSystem::RenameExchange(const std::string&, const std::string&) {
  errno = EOPNOTSUPP;
  return -1;
}

// A folder cannot be flushed by an ordinary program on Windows; MOVEFILE_WRITE_THROUGH
// has already waited for each move to reach the disk.
int FileSystem::FsyncDirectory(const std::string&) { return 0; }

int FileSystem::LockDirectory(const std::string& dir) {
  FileIdentity id;
  if (StatPath(dir, 0, id) != 0) return -1;
  if (!id.IsDirectory()) {
    errno = ENOTDIR;
    return -1;
  }
  // One mutex per folder, named by the volume and the folder's file index, so that every
  // spelling of the folder's path meets the same lock. The global name reaches runs in
  // other sessions; where it is refused, this session's runs still meet.
  wchar_t name[96];
  std::swprintf(name, sizeof name / sizeof name[0], L"Global\\tramelka-folder-%llx-%llx",
                static_cast<unsigned long long>(id.device), static_cast<unsigned long long>(id.inode));
  HANDLE m = ::CreateMutexW(nullptr, FALSE, name);
  if (m == nullptr && ::GetLastError() == ERROR_ACCESS_DENIED) {
    std::swprintf(name, sizeof name / sizeof name[0], L"Local\\tramelka-folder-%llx-%llx",
                  static_cast<unsigned long long>(id.device), static_cast<unsigned long long>(id.inode));
    m = ::CreateMutexW(nullptr, FALSE, name);
  }
  if (m == nullptr) return Fail();
  auto* lock = new HeldLock;
  lock->mutex = m;
  lock->release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  lock->taken = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (lock->release != nullptr && lock->taken != nullptr)
    lock->thread = ::CreateThread(nullptr, 64 * 1024, HoldLock, lock, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (lock->thread == nullptr) {
    const int rc = Fail();
    FreeLock(lock);
    return rc;
  }
  ::WaitForSingleObject(lock->taken, INFINITE);
  // Abandoned: the run that held it ended without letting go (a kill), as a lock is
  // dropped with its process on Linux. The lock is ours now all the same.
  if (lock->waited != WAIT_OBJECT_0 && lock->waited != WAIT_ABANDONED) {
    SetErrnoFrom(lock->error);
    const int saved = errno;
    FreeLock(lock);
    errno = saved;
    return -1;
  }
  return Handles().Add(m, lock);
}

int FileSystem::RealPath(const std::string& path, std::string& out) {
  std::wstring w;
  if (!WidePath(path, w)) return -1;
  const HANDLE h = ::CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail();
  std::wstring final(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
  if (n >= final.size()) {
    final.resize(n);
    n = ::GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
  }
  const DWORD error = ::GetLastError();
  ::CloseHandle(h);
  if (n == 0 || n >= final.size()) {
    SetErrnoFrom(error);
    return -1;
  }
  final.resize(n);
  // "\\?\C:\x" and "\\?\UNC\server\share\x" as a user writes them.
  if (final.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    final = L"\\\\" + final.substr(8);
  } else if (final.rfind(L"\\\\?\\", 0) == 0) {
    final = final.substr(4);
  }
  out = Utf8FromUtf16(final);
  return 0;
}

int FileSystem::ListDirectory(const std::string& dir, std::vector<std::string>& names) {
  // The pattern "<dir>\*" ("D:*" for the current folder of drive D) is made before the
  // long form, which it may need where the folder's path alone does not.
  std::string pattern = dir;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/' && pattern.back() != ':') pattern += '\\';
  pattern += '*';
  std::wstring w;
  if (!WidePath(pattern, w)) return -1;
  names.clear();
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileExW(w.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : Fail();
  do {
    const std::wstring_view n = found.cFileName;
    if (n != L"." && n != L"..") names.push_back(Utf8FromUtf16(n));
  } while (::FindNextFileW(search, &found));
  const DWORD error = ::GetLastError();
  ::FindClose(search);
  if (error != ERROR_NO_MORE_FILES) {
    SetErrnoFrom(error);
    return -1;
  }
  return 0;
}

// No extended attributes here; a new file takes its folder's inherited security.
int FileSystem::ListAttributes(int, std::vector<std::string>& names) {
  names.clear();
  return 0;
}
int FileSystem::GetAttribute(int, const std::string&, std::string&) {
  errno = EOPNOTSUPP;
  return -1;
}
int FileSystem::SetAttribute(int, const std::string&, const std::string&) {
  errno = EOPNOTSUPP;
  return -1;
}
int FileSystem::RemoveAttribute(int, const std::string&) {
  errno = EOPNOTSUPP;
  return -1;
}

}  // namespace tramelka
